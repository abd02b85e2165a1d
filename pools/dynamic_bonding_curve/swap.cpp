/*
 * Quotes an exact-in swap by moving the square-root price through the config's curve segments.
 * dbc_swap_quote checks the pool and clock, refreshes a local copy of the volatility tracker and
 * picks the fee mode. dbc_swap_result then takes the fee off the input, walks the curve with a
 * Walk that carries the price, the unspent input and the gathered output, and otherwise takes the
 * fee off the output. walk_up serves quote-in buys and walk_down serves base-in sells; both build
 * on the delta and next-price functions, which keep roots in 64 fractional bits, round needed
 * input up and round output down.
 */
#include "pools/dynamic_bonding_curve/swap.h"

#include "pools/cp_amm/curve.h"

namespace kestrom::pools::dynamic_bonding_curve {
namespace {

U256 wide(u128 v) {
  return U256(v);
}

// Passes an earlier error through unchanged; a value that does not fit 64 bits becomes
// MathOverflow.
DbcResult<std::uint64_t> narrow(const DbcResult<U256>& value) {
  if (!value) return std::unexpected(value.error());
  const auto v = value->to_u64();
  if (!v) return dbc_math_overflow();
  return *v;
}

// An error in delta is returned before out is touched.
DbcResult<void> add_out(std::uint64_t& out, const DbcResult<std::uint64_t>& delta) {
  if (!delta) return std::unexpected(delta.error());
  if (__builtin_add_overflow(out, *delta, &out)) return dbc_math_overflow();
  return {};
}

// State of one walk: current is the square-root price reached, left the input not yet spent and
// out the output gathered so far.
struct Walk {
  u128 current = 0;
  std::uint64_t left = 0;
  std::uint64_t out = 0;
};

// Point i's liquidity covers the prices from the previous point up to point i's price. The first
// empty point ends the curve, and points at or below the current price are passed over.
DbcResult<void> walk_up(const PoolConfig& config, Walk& walk) {
  for (const CurvePoint& point : config.curve) {
    if (point.empty()) break;
    if (point.sqrt_price <= walk.current) continue;
    // Quote needed to reach the point's price, rounded up, so the input must cover the rounded
    // amount before the point is crossed.
    const auto max = dbc_quote_delta(walk.current, point.sqrt_price, point.liquidity, true);
    if (!max) return std::unexpected(max.error());
    // From root 2^64 to 2^65 with liquidity 10^9·2^64 the max is 10^9, so a buy of 10^6 stays in
    // the segment, ends at root 2^64 + ⌊2^64/1000⌋ and pays ⌊999,000.99⌋ = 999,000 base.
    if (wide(walk.left) < *max) {
      const auto next = dbc_next_sqrt_price(walk.current, point.liquidity, walk.left, false);
      if (!next) return std::unexpected(next.error());
      if (auto r =
              add_out(walk.out, dbc_base_delta_u64(walk.current, *next, point.liquidity, false));
          !r)
        return r;
      walk.current = *next;
      walk.left = 0;
      return {};
    }
    if (auto r = add_out(
            walk.out, dbc_base_delta_u64(walk.current, point.sqrt_price, point.liquidity, false));
        !r)
      return r;
    // Here left is at least max and left is a u64, so max fits 64 bits and the subtraction does
    // not wrap.
    const auto max64 = max->to_u64();
    if (!max64) return dbc_fail(DbcErrorCode::TypeCastFailed);
    walk.left -= *max64;
    walk.current = point.sqrt_price;
  }
  // The program swallows a remainder up to a fifth of the migration threshold.
  if (walk.left > config.migration_quote_threshold / 5)
    return dbc_fail_at(DbcErrorCode::SwapAmountIsOverAThreshold);
  // A remainder within the limit stays in left and is never paid out, yet dbc_swap_result still
  // reports the whole amount as input. With a threshold of 5,000, a buy of 1,000,001,000 over a
  // 10^9 curve passes, while one of 1,000,001,001 fails.
  return {};
}

// Walks from the highest point down; the segment between point i and point i + 1 uses point i +
// 1's liquidity, mirroring walk_up. Empty points are skipped rather than ending the loop, because
// the curve's unused tail is empty.
DbcResult<void> walk_down(const PoolConfig& config, Walk& walk) {
  // Starts at i = 18, so i + 1 never passes point 19.
  for (std::size_t i = CURVE_POINT_COUNT - 1; i-- > 0;) {
    const CurvePoint& point = config.curve[i];
    if (point.empty() || point.sqrt_price >= walk.current) continue;
    const u128 liquidity = config.curve[i + 1].liquidity;
    // Base needed to fall to the point's price, rounded up: from root 3·2^64 to 2·2^64 with
    // liquidity 2·10^9·2^64 it is ⌈2·10^9/6⌉ = 333,333,334, and the walk pays 2·10^9 quote.
    const auto max = dbc_base_delta(point.sqrt_price, walk.current, liquidity, true);
    if (!max) return std::unexpected(max.error());
    if (wide(walk.left) < *max) {
      const auto next = dbc_next_sqrt_price(walk.current, liquidity, walk.left, true);
      if (!next) return std::unexpected(next.error());
      if (auto r = add_out(walk.out, dbc_quote_delta_u64(*next, walk.current, liquidity, false));
          !r)
        return r;
      walk.current = *next;
      walk.left = 0;
      return {};
    }
    if (auto r = add_out(walk.out,
                         dbc_quote_delta_u64(point.sqrt_price, walk.current, liquidity, false));
        !r)
      return r;
    const auto max64 = max->to_u64();
    if (!max64) return dbc_fail(DbcErrorCode::TypeCastFailed);
    walk.left -= *max64;
    walk.current = point.sqrt_price;
  }
  // Input left over after point 0 keeps going on point 0's liquidity, so a sell that succeeds
  // spends its whole amount and, unlike a buy, meets no threshold check.
  if (walk.left > 0) {
    // Below point 0 the walk goes on with its liquidity, without a lower price limit.
    const u128 liquidity = config.curve[0].liquidity;
    const auto next = dbc_next_sqrt_price(walk.current, liquidity, walk.left, true);
    if (!next) return std::unexpected(next.error());
    if (auto r = add_out(walk.out, dbc_quote_delta_u64(*next, walk.current, liquidity, false)); !r)
      return r;
    walk.current = *next;
    walk.left = 0;
  }
  return {};
}

}  // namespace

// The product of two u128 roots fits the 256-bit denominator, and the 2^128 scales cancel to token
// units: L = 10^9·2^64 over roots 2^64 to 2^65 gives 5·10^8. lower must not exceed upper, or the
// u128 difference wraps.
DbcResult<U256> dbc_base_delta(u128 lower, u128 upper, u128 liquidity, bool round_up) {
  const U256 denominator = wide(lower).wrapping_mul(wide(upper));
  // A zero lower price (never met on a live pool) divides by zero: MathOverflow.
  const auto delta =
      cp_amm::mul_div_rounded(wide(liquidity), wide(upper - lower), denominator, round_up);
  if (!delta) return dbc_math_overflow();
  return *delta;
}

DbcResult<std::uint64_t> dbc_base_delta_u64(u128 lower, u128 upper, u128 liquidity, bool round_up) {
  return narrow(dbc_base_delta(lower, upper, liquidity, round_up));
}

// Shifting right by 128 drops both fractional scales. Rounding up adds one only when the dropped
// low bits are nonzero, so liquidity 1 over a root difference of 1 gives 0 down and 1 up. The
// product fits 256 bits, so this never fails.
DbcResult<U256> dbc_quote_delta(u128 lower, u128 upper, u128 liquidity, bool round_up) {
  const U256 product = wide(liquidity).wrapping_mul(wide(upper - lower));
  U256 delta = product >> 128;
  if (round_up && !(product & wide(~u128{0})).is_zero()) delta = delta.wrapping_add(wide(1));
  return delta;
}

DbcResult<std::uint64_t> dbc_quote_delta_u64(u128 lower, u128 upper, u128 liquidity,
                                             bool round_up) {
  return narrow(dbc_quote_delta(lower, upper, liquidity, round_up));
}

// The zero-liquidity check comes first, which is what lets the quote branch dereference its
// division unchecked.
DbcResult<u128> dbc_next_sqrt_price(u128 sqrt_price, u128 liquidity, std::uint64_t amount,
                                    bool input_is_base) {
  if (sqrt_price == 0) return dbc_fail_at(DbcErrorCode::InvalidCurve);
  if (liquidity == 0) return dbc_fail_at(DbcErrorCode::AmountIsZero);
  // Base in: L·P / (L + P·amount), rounded up, which keeps the new price as high as rounding
  // allows and so keeps the quote paid out from it no larger.
  if (input_is_base) {
    if (amount == 0) return sqrt_price;
    const U256 product = wide(sqrt_price).wrapping_mul(wide(amount));
    const auto denominator = wide(liquidity).checked_add(product);
    if (!denominator) return dbc_math_overflow();
    const auto next =
        cp_amm::mul_div_rounded(wide(liquidity), wide(sqrt_price), *denominator, true);
    if (!next) return dbc_math_overflow();
    const auto narrow_next = next->to_u128();
    if (!narrow_next) return dbc_fail(DbcErrorCode::TypeCastFailed);
    return *narrow_next;
  }
  // Quote in: P + amount·2^128 / L, rounded down; 10^6 in with L = 10^9·2^64 gives a step of
  // ⌊2^64/1000⌋ = 18,446,744,073,709,551.
  const U256 step = *(wide(amount) << 128).checked_div(wide(liquidity));
  const auto next = wide(sqrt_price).checked_add(step);
  if (!next) return dbc_math_overflow();
  const auto narrow_next = next->to_u128();
  if (!narrow_next) return dbc_fail(DbcErrorCode::TypeCastFailed);
  return *narrow_next;
}

// Exactly one of the two fee blocks runs, so the fee fields come from a single call. With a 1 %
// fee and a 20 % protocol share, 10^6 in leaves 990,000 for the walk, with a trading fee of 8,000
// and a protocol fee of 2,000.
DbcResult<SwapResult> dbc_swap_result(const VirtualPool& pool, const PoolConfig& config,
                                      std::uint64_t amount_in, const FeeMode& fee_mode,
                                      TradeDirection direction, std::uint64_t current_point,
                                      std::uint64_t activation_point,
                                      const VolatilityTracker& tracker) {
  SwapResult result;
  std::uint64_t amount = amount_in;
  if (fee_mode.fees_on_input) {
    const auto fee = dbc_fee_on_amount(config.pool_fees, tracker, fee_mode.has_referral, amount_in,
                                       current_point, activation_point, direction);
    if (!fee) return std::unexpected(fee.error());
    amount = fee->amount;
    result.trading_fee = fee->trading_fee;
    result.protocol_fee = fee->protocol_fee;
    result.referral_fee = fee->referral_fee;
    result.fee_numerator = fee->fee_numerator;
  }

  Walk walk{.current = pool.sqrt_price, .left = amount, .out = 0};
  const auto walked =
      direction == TradeDirection::QuoteToBase ? walk_up(config, walk) : walk_down(config, walk);
  if (!walked) return std::unexpected(walked.error());

  std::uint64_t out = walk.out;
  if (!fee_mode.fees_on_input) {
    const auto fee = dbc_fee_on_amount(config.pool_fees, tracker, fee_mode.has_referral, out,
                                       current_point, activation_point, direction);
    if (!fee) return std::unexpected(fee.error());
    out = fee->amount;
    result.trading_fee = fee->trading_fee;
    result.protocol_fee = fee->protocol_fee;
    result.referral_fee = fee->referral_fee;
    result.fee_numerator = fee->fee_numerator;
  }
  // actual_input_amount is the post-fee amount given to the walk, including any remainder a buy
  // swallowed past the last point.
  result.next_sqrt_price = walk.current;
  result.actual_input_amount = amount;
  result.output_amount = out;
  return result;
}

// Callers see the checks in this order: completed pool, zero amount, volatility refresh,
// activation type, then fee mode. A refresh error therefore comes out before an invalid activation
// type.
Result<SwapResult> dbc_swap_quote(const VirtualPool& pool, const PoolConfig& config,
                                  bool input_is_base, std::int64_t unix_timestamp,
                                  std::uint64_t slot, std::uint64_t amount_in, bool has_referral) {
  if (pool.quote_reserve >= config.migration_quote_threshold)
    return fail("virtual pool is completed");
  if (amount_in == 0) return fail("amount is zero");
  // The program reads the clock's signed unix time as unsigned.
  const auto now = static_cast<std::uint64_t>(unix_timestamp);
  // A copy: the refresh changes only this tracker, which goes on to the fee calculation, and the
  // pool is left as given.
  VolatilityTracker tracker = pool.volatility_tracker;
  if (config.pool_fees.dynamic_fee.enabled) {
    if (auto r = dbc_refresh_volatility_reference(tracker, config.pool_fees.dynamic_fee,
                                                  pool.sqrt_price, now);
        !r)
      return std::unexpected(r.error());
  }
  if (config.activation_type > 1) return fail("invalid activation type");
  const auto direction = input_is_base ? TradeDirection::BaseToQuote : TradeDirection::QuoteToBase;
  const auto fee_mode = dbc_resolve_fee_mode(config.collect_fee_mode, direction, has_referral);
  if (!fee_mode) return std::unexpected(fee_mode.error());
  // Type 1 takes the converted unix time and type 0 the slot, and the other argument goes unused.
  const std::uint64_t current_point = config.activation_type == 1 ? now : slot;
  return dbc_swap_result(pool, config, amount_in, *fee_mode, direction, current_point,
                         pool.activation_point, tracker);
}

}  // namespace kestrom::pools::dynamic_bonding_curve
