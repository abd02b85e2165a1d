/*
 * Quotes swaps, LP deposits and LP redemptions on the Infinity pool. infinity_quote decodes a
 * local copy of the pool state and routes by whether the LP mint is the input (redeem) or the
 * output (deposit), otherwise by swap mode. Each path syncs the involved LST's recorded SOL value
 * into that copy and converts LST amounts to SOL with the LST's calculator. It then applies the
 * flat-fee pricing, converts back to LST, and checks the user's amount plus the protocol's share
 * against the output reserves. The model is only read; all syncing changes the local copies.
 */
#include "pools/sanctum_infinity/infinity_quote.h"

#include <limits>

#include "pools/sanctum_infinity/errors.h"

namespace kestrom::pools::sanctum_infinity {
namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::unexpected<Error> fail(SControllerError error) {
  return std::unexpected(to_error(error));
}
std::unexpected<Error> unit_math_fail() {
  return std::unexpected(math_error());
}

// The product is taken in 128 bits so it cannot overflow before the division. The callers in this
// file rule out a zero c first. Example: a = 300, b = 498,500, c = 997,000 gives 150.
Result<std::uint64_t> floor_mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const u128 q = u128{a} * b / c;
  if (q > kU64Max) return unit_math_fail();
  return static_cast<std::uint64_t>(q);
}

// Syncs the LST's recorded SOL value with its reserves' value into the pool-state copy.
Result<void> sync_lst(InfinityPoolState& pool, LstState& lst, const LstData& data) {
  if (!data.reserves_balance) return kestrom::fail("Reserves balance not fetched");
  // The lower end of the calculator's range is recorded as the LST's new SOL value.
  const ValueRange value = KESTROM_TRY(lst_to_sol(data.calculator, *data.reserves_balance));
  return sync_sol_value(pool, lst, value.min);
}

// The user's amount plus the protocol's part must be held by the output reserves.
Result<void> check_liquidity(std::uint64_t amount, std::uint64_t fee, const LstData& out) {
  std::uint64_t total;
  if (__builtin_add_overflow(amount, fee, &total)) return fail(SControllerError::MathError);
  // A reserves balance that was never fetched counts as zero, so any nonzero requirement fails.
  if (total > out.reserves_balance.value_or(0)) return fail(SControllerError::NotEnoughLiquidity);
  return {};
}

// Copies of both LST states taken after syncing, plus pointers into the model's data list, which
// are valid only as long as the model is.
struct SwapSides {
  LstState in_lst;
  const LstData* in;
  LstState out_lst;
  const LstData* out;
  std::uint16_t bps;
};

Result<SwapSides> prepare_swap(const InfinityPoolModel& model, InfinityPoolState& pool,
                               const amm::QuoteParams& params) {
  if (!model.pricing_prog) return kestrom::fail("pricing program not fetched");
  auto [in_lst, in] = KESTROM_TRY(find_lst(model, params.input_mint));
  // The disabled-input check runs before any sync. Input is synced before output is looked up, so
  // the output sync starts from a pool total that already includes the input's new value.
  if (in_lst.is_input_disabled != 0) return fail(SControllerError::LstInputDisabled);
  KESTROM_TRY(sync_lst(pool, in_lst, *in));
  auto [out_lst, out] = KESTROM_TRY(find_lst(model, params.output_mint));
  KESTROM_TRY(sync_lst(pool, out_lst, *out));
  return SwapSides{in_lst, in, out_lst, out, pool.trading_protocol_fee_bps};
}

Result<amm::Quote> swap_exact_in(const InfinityPoolModel& model, InfinityPoolState& pool,
                                 const amm::QuoteParams& params) {
  const SwapSides s = KESTROM_TRY(prepare_swap(model, pool, params));
  // Exact-in takes the lower end of each conversion range, so the quote rounds against the user.
  const std::uint64_t in_sol = KESTROM_TRY(lst_to_sol(s.in->calculator, params.amount)).min;
  if (in_sol == 0) return fail(SControllerError::ZeroValue);
  const std::uint64_t out_sol = KESTROM_TRY(price_exact_in(
      *model.pricing_prog, params.input_mint, params.output_mint, params.amount, in_sol));
  // Pricing that would pay out more SOL than came in is refused, e.g. fees -50 and 20 turn
  // 1,000,000 into 1,003,000.
  if (out_sol > in_sol) return fail(SControllerError::PoolWouldLoseSolValue);
  const std::uint64_t out = KESTROM_TRY(sol_to_lst(s.out->calculator, out_sol)).min;
  if (out == 0) return fail(SControllerError::ZeroValue);
  const std::uint64_t fee = KESTROM_TRY(protocol_fee_lst(in_sol, out_sol, out, s.bps));
  KESTROM_TRY(check_liquidity(out, fee, *s.out));
  // The record values the output net of fees, with the pricing fee being the SOL difference kept
  // by the pool.
  const FeeRecord record =
      KESTROM_TRY(quote_fee_record(out_sol, in_sol - out_sol, s.out->calculator));
  return amm::Quote{params.amount, out, record.fee_amount, params.output_mint, record.fee_pct};
}

Result<amm::Quote> swap_exact_out(const InfinityPoolModel& model, InfinityPoolState& pool,
                                  const amm::QuoteParams& params) {
  const SwapSides s = KESTROM_TRY(prepare_swap(model, pool, params));
  // Exact-out takes the upper ends, so the required input rounds up against the user.
  const std::uint64_t out_sol = KESTROM_TRY(lst_to_sol(s.out->calculator, params.amount)).max;
  if (out_sol == 0) return fail(SControllerError::ZeroValue);
  const std::uint64_t in_sol = KESTROM_TRY(price_exact_out(
      *model.pricing_prog, params.input_mint, params.output_mint, params.amount, out_sol));
  if (out_sol > in_sol) return fail(SControllerError::PoolWouldLoseSolValue);
  const std::uint64_t in = KESTROM_TRY(sol_to_lst(s.in->calculator, in_sol)).max;
  if (in == 0) return fail(SControllerError::ZeroValue);
  // The protocol share is scaled by the requested output amount, since that is the LST that
  // leaves.
  const std::uint64_t fee = KESTROM_TRY(protocol_fee_lst(in_sol, out_sol, params.amount, s.bps));
  KESTROM_TRY(check_liquidity(params.amount, fee, *s.out));
  const FeeRecord record =
      KESTROM_TRY(quote_fee_record(out_sol, in_sol - out_sol, s.out->calculator));
  return amm::Quote{in, params.amount, record.fee_amount, params.output_mint, record.fee_pct};
}

Result<amm::Quote> add_liquidity(const InfinityPoolModel& model, InfinityPoolState& pool,
                                 const amm::QuoteParams& params) {
  if (params.swap_mode != amm::SwapMode::ExactIn)
    return kestrom::fail("ExactOut not supported for add liquidity");
  if (!model.pricing_prog) return kestrom::fail("pricing program not fetched");
  if (!model.lp_mint_supply) return kestrom::fail("LP mint not fetched");
  auto [lst, data] = KESTROM_TRY(find_lst(model, params.input_mint));
  if (lst.is_input_disabled != 0) return fail(SControllerError::LstInputDisabled);
  KESTROM_TRY(sync_lst(pool, lst, *data));
  const std::uint64_t in_sol = KESTROM_TRY(lst_to_sol(data->calculator, params.amount)).min;
  // Uses the pool total after the sync above, so the deposited LST's fresh value is already
  // counted.
  const std::uint64_t lp =
      KESTROM_TRY(lp_tokens_to_mint(*model.lp_mint_supply, pool.total_sol_value, in_sol));
  // A zero fee gives a zero fee amount and percentage for deposits.
  const FeeRecord record = KESTROM_TRY(quote_fee_record(in_sol, 0, data->calculator));
  return amm::Quote{params.amount, lp, record.fee_amount, params.input_mint, record.fee_pct};
}

Result<amm::Quote> remove_liquidity(const InfinityPoolModel& model, InfinityPoolState& pool,
                                    const amm::QuoteParams& params) {
  if (params.swap_mode != amm::SwapMode::ExactIn)
    return kestrom::fail("ExactOut not supported for remove liquidity");
  if (!model.pricing_prog) return kestrom::fail("pricing program not fetched");
  if (!model.lp_mint_supply) return kestrom::fail("LP mint not fetched");
  auto [lst, data] = KESTROM_TRY(find_lst(model, params.output_mint));
  KESTROM_TRY(sync_lst(pool, lst, *data));
  // LP tokens are valued against the synced total.
  const std::uint64_t lp_sol =
      KESTROM_TRY(lp_tokens_sol_value(*model.lp_mint_supply, pool.total_sol_value, params.amount));
  const std::uint64_t after = KESTROM_TRY(
      price_lp_tokens_to_redeem(*model.pricing_prog, params.output_mint, params.amount, lp_sol));
  if (after > lp_sol) return fail(SControllerError::PoolWouldLoseSolValue);
  const std::uint64_t out = KESTROM_TRY(sol_to_lst(data->calculator, after)).min;
  // The protocol share of a redemption uses the pool's LP fee bps, not the trading bps.
  const std::uint64_t fee =
      KESTROM_TRY(protocol_fee_lst(lp_sol, after, out, pool.lp_protocol_fee_bps));
  KESTROM_TRY(check_liquidity(out, fee, *data));
  const FeeRecord record = KESTROM_TRY(quote_fee_record(after, lp_sol - after, data->calculator));
  return amm::Quote{params.amount, out, record.fee_amount, params.output_mint, record.fee_pct};
}

}  // namespace

Result<std::pair<LstState, const LstData*>> find_lst(const InfinityPoolModel& model,
                                                     const Pubkey& mint) {
  // The list is decoded on every call. Entries pair with lst_data_list by index, only up to the
  // shorter length, so a mint past that point reads as not on the list. The first matching mint
  // wins.
  const auto list = KESTROM_TRY(decode_lst_state_list(model.lst_state_list_account.data));
  const std::size_t n = std::min(list.size(), model.lst_data_list.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (list[i].mint != mint) continue;
    if (!model.lst_data_list[i]) return failf("LST {} not supported", mint);
    return std::pair{list[i], &*model.lst_data_list[i]};
  }
  return failf("LST {} not on list", mint);
}

// Subtracts the LST's old value from the total and adds the new one, each step checked. On failure
// neither field changes. Example: total 100, old 30, new 45 gives total 115.
Result<void> sync_sol_value(InfinityPoolState& pool, LstState& lst, std::uint64_t new_value) {
  std::uint64_t total;
  if (__builtin_sub_overflow(pool.total_sol_value, lst.sol_value, &total) ||
      __builtin_add_overflow(total, new_value, &total))
    return fail(SControllerError::MathError);
  pool.total_sol_value = total;
  lst.sol_value = new_value;
  return {};
}

Result<std::uint64_t> lp_tokens_to_mint(std::uint64_t supply, std::uint64_t pool_sol,
                                        std::uint64_t added_sol) {
  // The first mint, with zero supply, mints pool_sol + added_sol. With supply but no pool value,
  // it mints 1:1. Otherwise it is the floor of added * supply / pool: 500 added, supply 1000, pool
  // 2000 gives 250.
  if (supply == 0) {
    std::uint64_t total;
    if (__builtin_add_overflow(pool_sol, added_sol, &total)) return unit_math_fail();
    return total;
  }
  if (pool_sol == 0) return added_sol;
  return floor_mul_div(added_sol, supply, pool_sol);
}

Result<std::uint64_t> lp_tokens_sol_value(std::uint64_t supply, std::uint64_t pool_sol,
                                          std::uint64_t lp_amount) {
  // Example: 250 LP with pool 2500 and supply 1250 is worth 500. Either zero gives 0.
  if (supply == 0 || pool_sol == 0) return 0;
  return floor_mul_div(lp_amount, pool_sol, supply);
}

Result<std::uint64_t> protocol_fee_lst(std::uint64_t before, std::uint64_t after,
                                       std::uint64_t lst_amount, std::uint16_t bps) {
  if (bps > 10'000) return unit_math_fail();
  // Fees are the SOL lost across the trade, with 0 if value rose. The bps share is rounded up:
  // before 1,000,000, after 997,000 and 1000 bps give fees 3000 and fee_sol 300.
  const std::uint64_t fees = after > before ? 0 : before - after;
  std::uint64_t fee_sol = 0;
  if (bps != 0) {
    const u128 rounded_up = (u128{fees} * bps + 9'999) / 10'000;
    if (rounded_up > fees) return unit_math_fail();
    fee_sol = static_cast<std::uint64_t>(rounded_up);
  }
  if (lst_amount == 0 || after == 0) return 0;
  // Converts the SOL share to LST in proportion to the output: 300 * 498,500 / 997,000 = 150.
  return floor_mul_div(fee_sol, lst_amount, after);
}

Result<FeeRecord> quote_fee_record(std::uint64_t net, std::uint64_t fee,
                                   const SolValueCalculator& calculator) {
  std::uint64_t total;
  if (__builtin_add_overflow(net, fee, &total)) return unit_math_fail();
  // The fraction of the gross that is fee: net 997,000 and fee 3,000 give 0.003.
  const auto pct = math::Decimal::from_u64(fee).checked_div(math::Decimal::from_u64(total));
  if (!pct) return kestrom::fail("Decimal fee_pct div err");
  const ValueRange amount = KESTROM_TRY(sol_to_lst(calculator, fee));
  return FeeRecord{amount.min, *pct};
}

Result<amm::Quote> infinity_quote(const InfinityPoolModel& model, const amm::QuoteParams& params) {
  if (!model.pool_state_account) return kestrom::fail("Pool state not fetched");
  InfinityPoolState pool = KESTROM_TRY(decode_infinity_pool_state(model.pool_state_account->data));
  // The LP checks come first, so any pair involving the LP mint never reaches the swap paths.
  // Every non-ExactIn swap mode goes to swap_exact_out.
  if (params.input_mint == pool.lp_token_mint) return remove_liquidity(model, pool, params);
  if (params.output_mint == pool.lp_token_mint) return add_liquidity(model, pool, params);
  if (params.swap_mode == amm::SwapMode::ExactIn) return swap_exact_in(model, pool, params);
  return swap_exact_out(model, pool, params);
}

}  // namespace kestrom::pools::sanctum_infinity
