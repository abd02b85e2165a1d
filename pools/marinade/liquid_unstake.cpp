/*
 * Quotes Marinade's liquid unstake. mSOL is priced against the lamports under control less
 * circulating tickets. The fee tier comes from what the SOL leg would keep after paying the gross
 * value. The payout is the price of the mSOL left after the fee, so quote_liquid_unstake calls
 * lamports_for_msol twice, gross then net.
 */
#include "pools/marinade/liquid_unstake.h"

#include <limits>
#include <string_view>

namespace kestrom::pools::marinade {
namespace {

using u128 = unsigned __int128;

// Viewed as bytes without copying; the literal's static storage keeps that span valid.
constexpr std::string_view LIQ_SOL_SEED = "liq_sol";

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Pubkey liq_pool_sol_leg_address(const Pubkey& state) {
  return Pubkey::find_program_address({state.as_span(), bytes(LIQ_SOL_SEED)}, MARINADE_PROGRAM_ID)
      .first;
}

Result<std::uint64_t> lamports_for_msol(const MarinadeStateAccount& state, std::uint64_t msol) {
  MarinadeStakePool pool;
  pool.state = state;
  // Read before the zero-supply shortcut, so its errors surface even with no supply.
  const std::uint64_t total = KESTROM_TRY(pool.total_lamports_under_control());
  if (state.msol_supply == 0) return msol;
  const std::uint64_t virtual_balance =
      total > state.circulating_ticket_balance ? total - state.circulating_ticket_balance : 0;
  // Two 64-bit factors fit in 128 bits; only the quotient can exceed 64 bits, as with a supply of
  // 1.
  const u128 lamports = u128{msol} * virtual_balance / state.msol_supply;
  if (lamports > std::numeric_limits<std::uint64_t>::max())
    return fail("Marinade CommonError CalculationFailure");
  return static_cast<std::uint64_t>(lamports);
}

std::uint32_t linear_fee_bps(const MarinadeStateAccount& state, std::uint64_t lamports_left) {
  if (lamports_left >= state.lp_liquidity_target) return state.lp_min_fee;
  // A minimum above the maximum gives delta 0, keeping the maximum below the target.
  const std::uint32_t delta =
      state.lp_max_fee > state.lp_min_fee ? state.lp_max_fee - state.lp_min_fee : 0;
  // lamports_left < target here, so the quotient is below delta.
  const u128 drop = u128{delta} * lamports_left / state.lp_liquidity_target;
  return state.lp_max_fee - static_cast<std::uint32_t>(drop);
}

std::uint32_t unstake_now_fee_bps(const MarinadeStateAccount& state,
                                  std::uint64_t lamports_available,
                                  std::uint64_t lamports_to_obtain) {
  if (lamports_to_obtain >= lamports_available) return state.lp_max_fee;
  return linear_fee_bps(state, lamports_available - lamports_to_obtain);
}

Result<LiquidUnstakeQuote> quote_liquid_unstake(const MarinadeStateAccount& state,
                                                std::uint64_t sol_leg_lamports,
                                                std::uint64_t msol) {
  const std::uint64_t rent = state.rent_exempt_for_token_acc;
  // Rent stays reserved, so only lamports above it count as available.
  const std::uint64_t available = sol_leg_lamports > rent ? sol_leg_lamports - rent : 0;
  const std::uint64_t gross = KESTROM_TRY(lamports_for_msol(state, msol));
  const std::uint32_t fee_bps = unstake_now_fee_bps(state, available, gross);
  // A fee in mSOL, e.g. 1,000,000,000 x 166 / 10,000 = 16,600,000.
  const u128 fee = u128{msol} * fee_bps / 10'000;
  if (fee > std::numeric_limits<std::uint64_t>::max())
    return fail("Marinade CommonError CalculationFailure");
  const auto msol_fee = static_cast<std::uint64_t>(fee);
  const std::uint64_t out =
      KESTROM_TRY(lamports_for_msol(state, msol > msol_fee ? msol - msol_fee : 0));
  // Summed in 128 bits so rent + out cannot wrap.
  if (u128{rent} + out > sol_leg_lamports) return fail("Insufficient liquidity");
  return LiquidUnstakeQuote{out, msol_fee, fee_bps};
}

}  // namespace kestrom::pools::marinade
