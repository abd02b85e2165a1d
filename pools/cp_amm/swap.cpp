/*
 * Quotes one exact-in swap without modifying the caller's pool. cp_amm_swap_quote first picks the
 * current point by activation kind and refuses disabled or not-yet-active pools. It then refreshes
 * the volatility references on a copy, chooses the fee side from the fee-collection mode and runs
 * swap_outcome. Finally it builds the quote from the outcome and the capped fee numerator.
 * swap_outcome takes the trading fee either from the input before the curve or from the curve's
 * output after it, never both, so its share fields are set at most once.
 */
#include "pools/cp_amm/swap.h"

#include "math/checked.h"

namespace kestrom::pools::cp_amm {

// The activation kind is checked before the pool's status is looked at. An unknown kind therefore
// fails with InvalidActivationType even when the pool is also disabled.
CpAmmResult<ActivationState> activation_state(const CpAmmPool& pool, std::uint64_t slot,
                                              std::uint64_t unix_timestamp) {
  std::uint64_t now_point = 0;
  switch (pool.activation_kind) {
    case static_cast<std::uint8_t>(ActivationKind::Slot):
      now_point = slot;
      break;
    case static_cast<std::uint8_t>(ActivationKind::Timestamp):
      now_point = unix_timestamp;
      break;
    default:
      return fail(CpAmmError::InvalidActivationType);
  }
  // Only status 0 counts as enabled; every other status value disables trading.
  return ActivationState{pool.start_point, now_point, pool.status == 0};
}

// Reaching the start point exactly is enough: with start 1,000, a now point of 1,000 trades and
// 999 does not.
bool swap_allowed(const ActivationState& state) {
  return state.enabled && state.now_point >= state.start_point;
}

CpAmmResult<SwapOutcome> swap_outcome(const CpAmmPool& pool, std::uint64_t amount_in,
                                      const FeeSide& side, bool b_to_a, std::uint64_t now_point) {
  SwapOutcome outcome;
  // Copies only the fee shares. The split's amount means curve input on one side and final output
  // on the other, so each caller handles it separately.
  const auto take_fees = [&](const FeeSplit& split) {
    outcome.liquidity_fee = split.liquidity_fee;
    outcome.protocol_part = split.protocol_part;
    outcome.partner_part = split.partner_part;
    outcome.referral_part = split.referral_part;
  };

  // When the fee is taken from the output, the whole amount_in goes into the curve.
  std::uint64_t curve_in = amount_in;
  if (side.fee_on_input) {
    const FeeSplit split = KESTROM_TRY(
        fee_split_on_amount(pool.fees, amount_in, side.with_referral, now_point, pool.start_point));
    curve_in = split.amount;
    take_fees(split);
  }

  std::uint64_t output = 0;
  // Paying in token A moves the sqrt price down, so the new price is checked against the minimum.
  // Landing exactly on the bound passes; only going past it fails.
  if (!b_to_a) {
    outcome.new_sqrt_price =
        KESTROM_TRY(next_sqrt_price_from_input(pool.sqrt_price, pool.liquidity, curve_in, true));
    if (outcome.new_sqrt_price < pool.min_sqrt_price) return fail(CpAmmError::PriceRangeViolation);
    output =
        KESTROM_TRY(amount_b_delta(outcome.new_sqrt_price, pool.sqrt_price, pool.liquidity, false));
  } else {
    // Paying in token B moves the price up, so only the maximum bound is checked.
    outcome.new_sqrt_price =
        KESTROM_TRY(next_sqrt_price_from_input(pool.sqrt_price, pool.liquidity, curve_in, false));
    if (outcome.new_sqrt_price > pool.max_sqrt_price) return fail(CpAmmError::PriceRangeViolation);
    output =
        KESTROM_TRY(amount_a_delta(pool.sqrt_price, outcome.new_sqrt_price, pool.liquidity, false));
  }

  // Output-side fee: the fee is cut from what the curve pays out. For example, 1,000,000 of A
  // gives 999,999 of B, and a 0.25 % fee of ⌈2,499.9975⌉ = 2,500 leaves 997,499.
  if (!side.fee_on_input) {
    const FeeSplit split = KESTROM_TRY(
        fee_split_on_amount(pool.fees, output, side.with_referral, now_point, pool.start_point));
    output = split.amount;
    take_fees(split);
  }
  outcome.amount_out = output;
  return outcome;
}

CpAmmResult<CpAmmQuote> cp_amm_swap_quote(const CpAmmPool& pool, std::uint64_t amount_in,
                                          std::uint64_t slot, std::uint64_t unix_timestamp,
                                          bool a_to_b) {
  const ActivationState activation = KESTROM_TRY(activation_state(pool, slot, unix_timestamp));
  if (!swap_allowed(activation)) return fail(CpAmmError::PoolDisabled);

  // The program refreshes the volatility references before the swap; the fee reads only the
  // accumulated volatility, so the refresh shows here only through its failures.
  CpAmmPool working = pool;
  // Working on a copy leaves the caller's pool untouched. The refresh runs only when volatility is
  // enabled, so a disabled state with a last_update_time later than the timestamp cannot fail the
  // quote.
  if (working.fees.volatility.enabled != 0) {
    working.fees.volatility = KESTROM_TRY(
        refresh_volatility_references(working.fees.volatility, working.sqrt_price, unix_timestamp));
  }

  const bool b_to_a = !a_to_b;
  // The referral flag is passed as false, so the referral part of every quote stays 0.
  const FeeSide side = KESTROM_TRY(fee_side_for(working.fee_collection_mode, b_to_a, false));
  const SwapOutcome outcome =
      KESTROM_TRY(swap_outcome(working, amount_in, side, b_to_a, activation.now_point));

  // The reported fee counts the liquidity fee and the protocol part only. With a trading fee of
  // 100 split LP 80, protocol 10 and partner 10, it is 90.
  const auto fee_amount = math::checked_add(outcome.liquidity_fee, outcome.protocol_part);
  if (!fee_amount) return fail(CpAmmError::MathOverflow);
  // The numerator is derived again from the same fee block and points, so the reported rate
  // matches the fee that was charged. The cap holds it to at most half the amount.
  const u128 numerator = KESTROM_TRY(
      capped_trade_fee_numerator(working.fees, activation.now_point, working.start_point));

  CpAmmQuote quote;
  quote.fee_mint = side.fee_in_token_a ? working.mint_a : working.mint_b;
  // Integer division truncates to whole basis points; the fixture's numerator of 2,500,000 reports
  // 25 bps.
  quote.fee_rate_bps = numerator / (FEE_DENOMINATOR / BASIS_POINT_MAX);
  quote.amount_out = outcome.amount_out;
  quote.fee_amount = *fee_amount;
  // The shares add up to the trading fee, which is at most the amount it was taken from.
  quote.trading_fee =
      outcome.liquidity_fee + outcome.protocol_part + outcome.partner_part + outcome.referral_part;
  quote.new_sqrt_price = outcome.new_sqrt_price;
  return quote;
}

}  // namespace kestrom::pools::cp_amm
