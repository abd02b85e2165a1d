/*
 * Decodes two Borsh account bodies, a treasury management state and a windowed circuit breaker
 * state. It derives the breaker's address from the treasury key and computes the treasury's curve
 * payout with Precise logarithm and exponential. It also checks a redemption amount against the
 * breaker's decaying window total and returns the window's new total and time when the amount
 * passes.
 */
#include "pools/helium_treasury/treasury.h"

#include <fmt/format.h>

#include "solana/borsh.h"

namespace kestrom::pools::helium_treasury {
namespace {

// Reads one u8 enum tag and rejects any index of count or more.
Result<std::uint8_t> variant_byte(solana::BorshReader& reader, std::uint8_t count) {
  const std::uint8_t value = KESTROM_TRY(reader.u8());
  if (value >= count) return failf("Unexpected variant index: {}", value);
  return value;
}

}  // namespace

// Seeds are the fixed text and the treasury key under the circuit breaker program; .first keeps
// the address and drops the bump.
Pubkey windowed_breaker_address(const Pubkey& treasury) {
  return Pubkey::find_program_address(
             {solana::seed_bytes("account_windowed_breaker"), treasury.as_span()},
             CIRCUIT_BREAKER_PROGRAM_ID)
      .first;
}

// Fields are read in account order, and any bytes after the bump are not read.
Result<TreasuryManagementState> decode_helium_treasury_state(std::span<const std::uint8_t> body) {
  solana::BorshReader reader(body);
  TreasuryManagementState state;
  state.reserve_mint = KESTROM_TRY(reader.pubkey());
  state.supply_mint = KESTROM_TRY(reader.pubkey());
  KESTROM_TRY(reader.skip(32));
  state.treasury = KESTROM_TRY(reader.pubkey());
  KESTROM_TRY(variant_byte(reader, 1));  // the curve: only the exponential one exists
  state.k = KESTROM_TRY(reader.u128_());
  state.freeze_unix_time = KESTROM_TRY(reader.i64());
  KESTROM_TRY(reader.u8());  // bump
  return state;
}

// Skips three 32-byte keys; limit_kind must be 0 or 1.
Result<WindowedBreakerState> decode_helium_secondary_state(std::span<const std::uint8_t> body) {
  solana::BorshReader reader(body);
  WindowedBreakerState state;
  KESTROM_TRY(reader.skip(3 * 32));
  state.window_length = KESTROM_TRY(reader.u64());
  state.limit_kind = KESTROM_TRY(variant_byte(reader, 2));
  state.limit_value = KESTROM_TRY(reader.u64());
  state.window_total = KESTROM_TRY(reader.u64());
  state.window_time = KESTROM_TRY(reader.i64());
  KESTROM_TRY(reader.u8());  // bump
  return state;
}

// Pays reserve·(1 − ((supply − amount)/supply)^(k+1)), with the power computed as exp(ln reserve +
// (k+1)·ln ratio). For example, with k = 1 and half the supply redeemed, left is reserve/4 and the
// payout is 3/4 of the reserve. An amount above supply, or a zero reserve, yields nothing.
std::optional<Precise> helium_treasury_curve(const Precise& k_scaled, const Precise& amount,
                                             const Precise& reserve, const Precise& supply) {
  const auto remaining = supply.value.checked_sub(amount.value);
  if (!remaining) return std::nullopt;
  const Precise exponent = KESTROM_TRY_OPT(precise_add(k_scaled, precise_new(1)));
  // Redeeming the whole supply pays out the whole reserve.
  if (remaining->is_zero()) return reserve;
  const Precise ratio = KESTROM_TRY_OPT(precise_div(Precise{*remaining}, supply));
  const SignedPrecise ln_reserve = KESTROM_TRY_OPT(precise_ln(reserve));
  const SignedPrecise ln_ratio = KESTROM_TRY_OPT(precise_ln(ratio));
  const SignedPrecise scaled = KESTROM_TRY_OPT(signed_mul({exponent, false}, ln_ratio));
  const SignedPrecise power = KESTROM_TRY_OPT(signed_add(ln_reserve, scaled));
  const Precise left = KESTROM_TRY_OPT(precise_exp(power));
  const SignedPrecise paid = KESTROM_TRY_OPT(signed_add({left, false}, {reserve, true}));
  // Only the magnitude of left − reserve is returned.
  return paid.magnitude;
}

Result<BreakerWindow> helium_windowed_breaker_check(const WindowedBreakerState& breaker,
                                                    std::uint64_t amount, std::uint64_t balance,
                                                    std::int64_t now) {
  using u128 = unsigned __int128;
  // Kind 0 treats limit_value as a fraction of balance over UINT64_MAX, computed in 128 bits; any
  // other kind uses it as an absolute amount.
  const std::uint64_t limit =
      breaker.limit_kind != 0
          ? breaker.limit_value
          : static_cast<std::uint64_t>(u128{breaker.limit_value} * balance / UINT64_MAX);
  std::int64_t elapsed;
  // A negative elapsed time or a zero-length window fails.
  if (__builtin_sub_overflow(now, breaker.window_time, &elapsed) || elapsed < 0 ||
      breaker.window_length == 0)
    return fail("ArithmeticError");
  const auto since = static_cast<std::uint64_t>(elapsed);
  const std::uint64_t remaining =
      since >= breaker.window_length ? 0 : breaker.window_length - since;
  // The old total decays linearly over the window. For example, with length 100, 25 elapsed and a
  // total of 400, carried is 300; an amount of 50 then gives 350, which is compared with the
  // limit.
  const u128 carried = u128{remaining} * breaker.window_total / breaker.window_length;
  if (carried > UINT64_MAX) return fail("ArithmeticError");
  std::uint64_t total;
  if (__builtin_add_overflow(amount, static_cast<std::uint64_t>(carried), &total))
    return fail("ArithmeticError");
  if (total > limit) return fail("CircuitBreakerTriggered");
  // The accepted total and now become the window's new total and time.
  return BreakerWindow{total, now};
}

}  // namespace kestrom::pools::helium_treasury
