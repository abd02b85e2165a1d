/*
 * Simulates a swap through a concentrated-liquidity pool from its account state. clmm_swap walks
 * the price from tick to tick across the given tick arrays. It calls clmm_swap_step for each price
 * range and clmm_fill_limit_orders at each tick it reaches, and folds every fill into a
 * RaydiumClmmSwapState through one accumulator. The fee rate is the AmmConfig rate plus, on pools
 * with dynamic-fee state, a volatility term from clmm_dynamic_fee_rate that is recomputed for each
 * tick spacing crossed. Limit orders consumed along the way are tracked on copies of the ticks,
 * and any arithmetic or invariant failure ends the swap with an error instead of a partial result.
 */
#include "pools/raydium_clmm/swap.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pools/raydium_clmm/tick_array.h"

namespace kestrom::pools::raydium_clmm {
namespace {

// Decimal text of a u128, widened to U256 for its to_string; used only in require failure
// messages.
std::string dec(u128 v) {
  return U256(v).to_string();
}

// The error every checked add, subtract and mul-div failure in this file returns.
std::unexpected<Error> overflow() {
  return fail(RaydiumClmmErrorCode::CalculateOverflow);
}

// Passes when ok; otherwise builds the numbered require error with both operands as decimal text,
// u128 through dec and other integers through std::to_string.
template <class T>
Result<void> require(bool ok, std::uint32_t number, const T& left, const T& right) {
  if (ok) return {};
  if constexpr (std::is_same_v<T, u128>) {
    return fail(clmm_require_error(number, dec(left), dec(right)));
  } else {
    return fail(clmm_require_error(number, std::to_string(left), std::to_string(right)));
  }
}

Result<void> add_to(std::uint64_t& total, std::uint64_t value) {
  // On overflow total keeps the wrapped sum, which callers discard by propagating the error.
  if (__builtin_add_overflow(total, value, &total)) return overflow();
  return {};
}

Result<void> take_from(std::uint64_t& total, std::uint64_t value) {
  if (__builtin_sub_overflow(total, value, &total)) return overflow();
  return {};
}

// Rounds toward negative infinity, unlike C++ truncation: floor_div(-7, 4) first gives -1, then
// the nonzero remainder with differing signs lowers it to -2. b must be nonzero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// ⌈a·b / c⌉ of u64 operands; CalculateOverflow when it needs more than 64 bits.
Result<std::uint64_t> mul_div_ceil_u64(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const auto r = clmm_mul_div_ceil(a, b, c);
  if (!r) return overflow();
  return *r;
}

// The price of token 0 in token 1 at a tick in Q64.64 (the square of its square-root price),
// rounded down or up; limit orders on the tick fill at this price.
Result<U256> limit_order_price(std::int32_t tick, bool round_up) {
  const U256 root(KESTROM_TRY(clmm_sqrt_price_at_tick(tick)));
  const U256 square = root.wrapping_mul(root);  // below 2^194: the root is below 2^97
  U256 price = square >> 64;
  // The low 64 bits are exactly what the shift dropped, so any of them set bumps the rounded-up
  // price by one.
  if (round_up && square.low_u64() != 0) price = price.wrapping_add(U256::one());
  return price;
}

const U256 Q64_WIDE{Q64};

// What the limit orders pay out for `amount_in` of the swap's input, rounded down.
Result<U256> limit_order_output(std::uint64_t amount_in, std::int32_t tick, bool sells_token_0) {
  const U256 in{u128{amount_in}};
  // The price rounds up when selling token 1, where it divides, and down when selling token 0,
  // where it multiplies; both choices shrink the payout.
  const U256 price = KESTROM_TRY(limit_order_price(tick, !sells_token_0));
  // Selling token 0 yields token 1 at in·price/2^64; selling token 1 yields token 0 at
  // in·2^64/price.
  const auto out = sells_token_0 ? math::mul_div_floor(in, price, Q64_WIDE)
                                 : math::mul_div_floor(in, Q64_WIDE, price);
  if (!out) return overflow();
  return *out;
}

// The input the limit orders take for `amount_out` of their tokens, rounded up; it must fit in
// 64 bits.
Result<std::uint64_t> limit_order_input(std::uint64_t amount_out, std::int32_t tick,
                                        bool sells_token_0) {
  const U256 out{u128{amount_out}};
  // Same price rounding as limit_order_output with the formula inverted, so in both directions the
  // required input rounds up, in favour of the orders.
  const U256 price = KESTROM_TRY(limit_order_price(tick, !sells_token_0));
  const auto in = sells_token_0 ? math::mul_div_ceil(out, Q64_WIDE, price)
                                : math::mul_div_ceil(out, price, Q64_WIDE);
  if (!in) return overflow();
  const auto in64 = in->to_u64();
  if (!in64) return overflow();
  return *in64;
}

// The dynamic fee's running state: the pool's volatility fields and the index of the tick
// spacing the price is in, as the swap moves it.
struct DynamicFeeState {
  RaydiumClmmDynamicFee fee;
  // floor(tick / spacing) for the price's position; clmm_swap moves it by one spacing after each
  // sub-step.
  std::int64_t spacing_index = 0;

  // Ages the reference at the swap's start: kept within the filter period, reduced by the
  // reduction factor within the decay period, reset beyond it.
  void update_reference(std::int64_t now) {
    // Widened and signed: a timestamp earlier than the last update gives a negative elapsed, which
    // is below any filter period and leaves the state unchanged.
    const i128 elapsed = i128{now} - i128{fee.last_update_timestamp};
    if (elapsed < fee.filter_period) return;
    fee.tick_spacing_index_reference = static_cast<std::int32_t>(spacing_index);
    // With reduction_factor at half of REDUCTION_FACTOR_DENOMINATOR, an accumulator of 20,000
    // leaves a reference of 10,000; the product is taken in 64 bits, where a u32 times a u16
    // cannot overflow.
    fee.volatility_reference =
        elapsed < fee.decay_period
            ? static_cast<std::uint32_t>(std::uint64_t{fee.volatility_accumulator} *
                                         fee.reduction_factor / REDUCTION_FACTOR_DENOMINATOR)
            : 0;
    fee.last_update_timestamp = static_cast<std::uint64_t>(now);
  }

  // The accumulator: the reference volatility plus the spacings crossed since the reference,
  // capped.
  void update_volatility() {
    // Example: reference index 5 and current index 2 give 3 spacings, so the accumulator becomes
    // the reference plus 3·VOLATILITY_SCALE, capped at max_volatility_accumulator.
    const std::int64_t crossed = spacing_index - fee.tick_spacing_index_reference;
    const std::uint64_t va =
        fee.volatility_reference +
        static_cast<std::uint64_t>(crossed < 0 ? -crossed : crossed) * VOLATILITY_SCALE;
    fee.volatility_accumulator =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(va, fee.max_volatility_accumulator));
  }

  // Once capped, further spacings cannot raise the fee, so clmm_swap stops splitting steps at
  // spacing edges.
  bool at_max() const { return fee.volatility_accumulator == fee.max_volatility_accumulator; }
};

}  // namespace

RaydiumClmmSwapState RaydiumClmmSwapState::of_pool(const RaydiumClmmPoolState& pool,
                                                   bool sells_token_0) {
  // Only price, liquidity, tick and the input token's fee growth come from the pool; the running
  // amounts and fee totals start default-constructed for clmm_swap to fill.
  RaydiumClmmSwapState s;
  s.sqrt_price_x64 = pool.sqrt_price_x64;
  s.fee_growth = sells_token_0 ? pool.fee_growth_0 : pool.fee_growth_1;
  s.liquidity = pool.liquidity;
  s.tick = pool.current_tick;
  return s;
}

Result<std::optional<std::uint64_t>> clmm_step_range_amount(u128 price, u128 target, u128 liquidity,
                                                            bool sells_token_0, bool exact_input) {
  // The amount the whole range from price to target needs: with exact input the input token,
  // rounded up; with exact output the output token, rounded down. Selling token 0 moves the price
  // down, so target is then the lower bound.
  Result<std::uint64_t> r =
      exact_input ? (sells_token_0 ? clmm_delta_amount_0(target, price, liquidity, true)
                                   : clmm_delta_amount_1(price, target, liquidity, true))
                  : (sells_token_0 ? clmm_delta_amount_1(target, price, liquidity, false)
                                   : clmm_delta_amount_0(price, target, liquidity, false));
  if (r) return std::optional<std::uint64_t>(*r);
  // A range too large for 64 bits becomes an empty optional, meaning the remaining amount cannot
  // cover it; every other failure is reported as SqrtPriceLimitOverflow.
  if (is_clmm_error(r.error(), RaydiumClmmErrorCode::MaxTokenOverflow))
    return std::optional<std::uint64_t>();
  return fail(RaydiumClmmErrorCode::SqrtPriceLimitOverflow);
}

Result<RaydiumClmmSwapStep> clmm_swap_step(u128 price, u128 target, u128 liquidity,
                                           std::uint64_t remaining, std::uint32_t fee_rate,
                                           bool exact_input, bool sells_token_0,
                                           bool fee_on_input) {
  // A rate equal to the denominator would leave a zero complement, which later divides.
  if (fee_rate >= FEE_RATE_DENOMINATOR) return overflow();
  const std::uint64_t fee_complement = FEE_RATE_DENOMINATOR - fee_rate;
  RaydiumClmmSwapStep step;
  if (exact_input) {
    // With the fee on the input, only the amount less the fee moves the price.
    std::uint64_t for_price = remaining;
    if (fee_on_input) {
      // Example: fee_rate at 1/400 of the denominator and remaining 1,000 leave floor(997.5) = 997
      // to move the price.
      const auto less_fee = clmm_mul_div_floor(remaining, fee_complement, FEE_RATE_DENOMINATOR);
      if (!less_fee) return overflow();
      for_price = *less_fee;
    }
    const auto a =
        KESTROM_TRY(clmm_step_range_amount(price, target, liquidity, sells_token_0, true));
    step.amount_in = a.value_or(0);
    // The target is reached when the range fits within what may move the price; otherwise the
    // price stops where for_price runs out.
    step.next_sqrt_price = a && for_price >= *a ? target
                                                : KESTROM_TRY(clmm_next_sqrt_price_from_input(
                                                      price, liquidity, for_price, sells_token_0));
  } else {
    // With the fee on the output, the pool pays out the wanted amount plus the fee.
    std::optional<std::uint64_t> for_price = remaining;
    if (!fee_on_input)
      for_price = clmm_mul_div_ceil(remaining, FEE_RATE_DENOMINATOR, fee_complement);
    const auto a =
        KESTROM_TRY(clmm_step_range_amount(price, target, liquidity, sells_token_0, false));
    step.amount_out = a.value_or(0);
    // An oversize gross-up counts as enough to reach the target whenever the range amount itself
    // fits.
    if (a && (!for_price || *for_price >= *a)) {
      step.next_sqrt_price = target;
    } else {
      if (!for_price) return overflow();
      step.next_sqrt_price = KESTROM_TRY(
          clmm_next_sqrt_price_from_output(price, liquidity, *for_price, sells_token_0));
    }
  }
  const u128 next = step.next_sqrt_price;
  if (sells_token_0) {
    // The step must never pass its target, checked in the price's direction of travel.
    KESTROM_TRY(require(next >= target, REQUIRE_GTE_VIOLATED, next, target));
  } else {
    KESTROM_TRY(require(target >= next, REQUIRE_GTE_VIOLATED, target, next));
  }
  // A step that reaches its target keeps the specified side's range amount; every other amount is
  // recomputed from the prices actually reached, with input rounded up and output rounded down.
  const bool max = next == target;
  if (sells_token_0) {
    if (!(max && exact_input))
      step.amount_in = KESTROM_TRY(clmm_delta_amount_0(next, price, liquidity, true));
    if (!(max && !exact_input))
      step.amount_out = KESTROM_TRY(clmm_delta_amount_1(next, price, liquidity, false));
  } else {
    if (!(max && exact_input))
      step.amount_in = KESTROM_TRY(clmm_delta_amount_1(price, next, liquidity, true));
    if (!(max && !exact_input))
      step.amount_out = KESTROM_TRY(clmm_delta_amount_0(price, next, liquidity, false));
  }

  if (fee_on_input) {
    // Rounding can push the computed output above what was asked for, so it is capped at
    // remaining.
    if (!exact_input && step.amount_out > remaining) step.amount_out = remaining;
    if (exact_input && !max) {
      // The step stops short of its target: the whole remainder, dust included, is fee.
      if (remaining < step.amount_in) return overflow();
      step.fee_amount = remaining - step.amount_in;
    } else {
      // The fee is the rate's share of the gross input: amount_in 997 at the 1/400 rate gives
      // ceil(997/399) = 3, for a gross of 1,000.
      step.fee_amount = KESTROM_TRY(mul_div_ceil_u64(step.amount_in, fee_rate, fee_complement));
    }
    return step;
  }
  // The fee is `fee_rate` of the gross output, rounded up.
  step.fee_amount = KESTROM_TRY(mul_div_ceil_u64(step.amount_out, fee_rate, FEE_RATE_DENOMINATOR));
  const std::uint64_t net = step.amount_out - step.fee_amount;  // the fee is at most the output
  if (exact_input) {
    step.amount_out = net;
    if (!max) step.amount_in = remaining;  // stopping short takes the whole remainder
  } else if (net > remaining) {
    step.fee_amount = step.amount_out - remaining;
    step.amount_out = remaining;
  } else {
    step.amount_out = net;
  }
  return step;
}

Result<RaydiumClmmLimitOrderFill> clmm_fill_limit_orders(RaydiumClmmTick& tick,
                                                         std::uint64_t remaining,
                                                         bool sells_token_0, bool exact_input,
                                                         std::uint32_t fee_rate,
                                                         bool fee_on_input) {
  RaydiumClmmLimitOrderFill fill;
  std::uint64_t unfilled;
  // The orders' combined amount must fit in 64 bits.
  if (__builtin_add_overflow(tick.orders_amount, tick.part_filled_orders_remaining, &unfilled))
    return overflow();
  // Nothing left to spend or no orders: an empty fill, which clmm_swap reads as nothing taken.
  if (remaining == 0 || unfilled == 0) return fill;
  if (fee_rate >= FEE_RATE_DENOMINATOR) return overflow();
  const std::uint64_t fee_complement = FEE_RATE_DENOMINATOR - fee_rate;

  if (exact_input) {
    fill.amount_in = remaining;
    if (fee_on_input) {
      // The fee comes off the top of the input at the rate of the gross; only the rest buys from
      // the orders.
      fill.fee_amount = KESTROM_TRY(mul_div_ceil_u64(remaining, fee_rate, FEE_RATE_DENOMINATOR));
      fill.amount_in = remaining - fill.fee_amount;
    }
    const U256 out = KESTROM_TRY(limit_order_output(fill.amount_in, tick.tick, sells_token_0));
    if (out > U256(u128{unfilled})) {
      // The orders run out first: the swap pays only for what they hold.
      fill.amount_out = unfilled;
      // The input is recomputed for exactly the unfilled amount and, with the fee on input,
      // grossed up as in clmm_swap_step, so the swap spends less than remaining.
      fill.amount_in = KESTROM_TRY(limit_order_input(unfilled, tick.tick, sells_token_0));
      if (fee_on_input)
        fill.fee_amount = KESTROM_TRY(mul_div_ceil_u64(fill.amount_in, fee_rate, fee_complement));
    } else {
      // out is at most unfilled, a 64-bit value, so its low word holds all of it.
      fill.amount_out = out.low_u64();
    }
  } else {
    const std::uint64_t wanted = std::min(remaining, unfilled);
    fill.amount_out = wanted;
    if (!fee_on_input) {
      // The orders also pay the fee out of their tokens.
      const auto gross = clmm_mul_div_ceil(wanted, FEE_RATE_DENOMINATOR, fee_complement);
      // With the fee on output the orders give up wanted plus the fee, never more than they hold;
      // an overflowing gross-up takes them all.
      fill.amount_out = gross ? std::min(*gross, unfilled) : unfilled;
    }
    fill.amount_in = KESTROM_TRY(limit_order_input(fill.amount_out, tick.tick, sells_token_0));
    if (fee_on_input)
      fill.fee_amount = KESTROM_TRY(mul_div_ceil_u64(fill.amount_in, fee_rate, fee_complement));
  }

  // Partly filled orders go first, then the untouched ones.
  const std::uint64_t from_part = std::min(tick.part_filled_orders_remaining, fill.amount_out);
  tick.part_filled_orders_remaining -= from_part;
  const std::uint64_t from_orders = fill.amount_out - from_part;
  if (from_orders > 0) {
    // Example: orders 100, partly filled 30, output 50: the partial batch gives 30 and the
    // untouched orders 20, leaving 80 as the new partly filled batch and orders at 0.
    tick.part_filled_orders_remaining = tick.orders_amount - from_orders;  // out ≤ unfilled
    tick.orders_amount = 0;
  }

  if (!fee_on_input) {
    // The output fee is charged after the tick is debited, so the tick loses the gross amount
    // while the swap receives it less the fee.
    fill.fee_amount =
        KESTROM_TRY(mul_div_ceil_u64(fill.amount_out, fee_rate, FEE_RATE_DENOMINATOR));
    fill.amount_out -= fill.fee_amount;
  }
  return fill;
}

std::uint32_t clmm_dynamic_fee_rate(const RaydiumClmmDynamicFee& fee, std::uint16_t tick_spacing) {
  // A u32 accumulator times a u16 spacing stays below 2^48, so its square fits easily in 256 bits.
  const std::uint64_t crossed = std::uint64_t{fee.volatility_accumulator} * tick_spacing;
  const U256 squared = U256(u128{crossed}).wrapping_mul(U256(u128{crossed}));
  const U256 denominator(u128{DYNAMIC_FEE_CONTROL_DENOMINATOR} * VOLATILITY_SCALE *
                         VOLATILITY_SCALE);
  // The rate is dynamic_fee_control·crossed² divided by
  // DYNAMIC_FEE_CONTROL_DENOMINATOR·VOLATILITY_SCALE², rounded up.
  const auto rate = math::mul_div_ceil(U256(u128{fee.dynamic_fee_control}), squared, denominator);
  // Overflow, or anything above MAX_FEE_RATE, is clamped to MAX_FEE_RATE instead of failing.
  if (!rate || *rate > U256(u128{MAX_FEE_RATE})) return MAX_FEE_RATE;
  return static_cast<std::uint32_t>(rate->low_u64());
}

Result<RaydiumClmmSwapResult> clmm_swap(const AmmConfig& config, const RaydiumClmmPoolState& pool,
                                        RaydiumClmmSwapState state,
                                        std::span<const TickArrayState* const> tick_arrays,
                                        const RaydiumClmmBitmapExtension* extension,
                                        std::uint64_t amount_specified, u128 sqrt_price_limit,
                                        bool sells_token_0, bool exact_input,
                                        std::int64_t block_timestamp) {
  if (amount_specified == 0) return fail(RaydiumClmmErrorCode::ZeroAmountSpecified);
  if (pool.swap_disabled()) return fail(RaydiumClmmErrorCode::NotApproved);
  std::size_t next_array = 0;
  if (tick_arrays.empty()) return fail(RaydiumClmmErrorCode::InvalidTickArrayBoundary);
  // The first array must hold the current price. Later arrays are taken in sequence without
  // comparing their starts, so the caller must list them in the order the bitmap walk reaches
  // them.
  const TickArrayState* current = tick_arrays[next_array++];
  // matched and current_start come from the pool's bitmap and the extension, not from the supplied
  // arrays.
  auto [matched, current_start] =
      KESTROM_TRY(clmm_first_initialized_tick_array(pool, extension, sells_token_0));

  state.amount_left = amount_specified;
  const std::uint16_t spacing = pool.tick_spacing;
  const bool fee_on_input = pool.fee_on_input(sells_token_0);
  std::optional<DynamicFeeState> dynamic;
  // A zero spacing would divide by zero in floor_div, so the dynamic fee stays off in that case.
  if (pool.dynamic_fee.enabled() && spacing != 0) {
    dynamic = DynamicFeeState{pool.dynamic_fee, floor_div(state.tick, spacing)};
    dynamic->update_reference(block_timestamp);
  }

  // Adds one fill to the running amounts and splits its fee: the protocol and fund shares, each
  // from the whole fee, and the rest for the liquidity in range.
  const auto apply = [&](std::uint64_t amount_in, std::uint64_t amount_out,
                         std::uint64_t fee) -> Result<void> {
    std::uint64_t paid = amount_in;
    // With the fee on input the trader pays it on top of amount_in.
    if (fee_on_input && __builtin_add_overflow(amount_in, fee, &paid)) return overflow();
    // Exact input counts down the input paid and sums the output; exact output counts down the
    // output and sums the input.
    if (exact_input) {
      KESTROM_TRY(take_from(state.amount_left, paid));
      KESTROM_TRY(add_to(state.amount_other, amount_out));
    } else {
      KESTROM_TRY(take_from(state.amount_left, amount_out));
      KESTROM_TRY(add_to(state.amount_other, paid));
    }
    std::uint64_t lp_fee = fee;
    for (const auto& [rate, total] : {std::pair{config.protocol_fee_rate, &state.protocol_fee},
                                      std::pair{config.fund_fee_rate, &state.fund_fee}}) {
      if (rate == 0) continue;
      // Each share is floor(fee·rate/denominator) of the whole fee: a fee of 1,000 with protocol
      // and fund rates at 12% and 4% of the denominator gives 120 and 40, leaving 840 to the
      // liquidity.
      const u128 share_wide = u128{fee} * rate / FEE_RATE_DENOMINATOR;
      if (share_wide > lp_fee) return overflow();
      const auto share = static_cast<std::uint64_t>(share_wide);
      lp_fee -= share;
      KESTROM_TRY(add_to(*total, share));
    }
    // With no liquidity in range, the liquidity share is added to neither fee_growth nor
    // fee_amount.
    if (state.liquidity > 0) {
      const auto growth = math::mul_div_floor(u128{lp_fee}, Q64, state.liquidity);
      if (!growth || __builtin_add_overflow(state.fee_growth, *growth, &state.fee_growth))
        return overflow();
      KESTROM_TRY(add_to(state.fee_amount, lp_fee));
    }
    return {};
  };

  // Ticks whose limit orders this swap has already partly taken, as they stand now.
  std::vector<std::pair<const RaydiumClmmTick*, RaydiumClmmTick>> touched;
  // A zeroed tick whose is_initialized is false, used to force the move to the next array.
  const RaydiumClmmTick uninitialized{};
  // Runs until the amount is spent or the price sits at the caller's limit.
  while (state.amount_left != 0 && state.sqrt_price_x64 != sqrt_price_limit) {
    const u128 start_price = state.sqrt_price_x64;
    const RaydiumClmmTick* record =
        clmm_next_initialized_tick(*current, state.tick, spacing, sells_token_0);
    // No further initialised tick in this array: if the start was not matched, this array's first
    // initialised tick is taken once; after that the sentinel sends the walk to the next array.
    if (record == nullptr) {
      if (!matched) {
        matched = true;
        record = KESTROM_TRY(clmm_first_initialized_tick(*current, sells_token_0));
      } else {
        record = &uninitialized;
      }
    }
    if (!record->is_initialized()) {
      const auto next_start = KESTROM_TRY(
          clmm_next_initialized_tick_array(pool, extension, current_start, sells_token_0));
      if (!next_start) return fail(RaydiumClmmErrorCode::LiquidityInsufficient);
      if (next_array == tick_arrays.size())
        return fail(RaydiumClmmErrorCode::InvalidTickArrayBoundary);
      current = tick_arrays[next_array++];
      current_start = *next_start;
      record = KESTROM_TRY(clmm_first_initialized_tick(*current, sells_token_0));
    }
    // Ticks are keyed by their address in the tick arrays, so a tick revisited while its orders
    // remain shows what this swap already took; only the vector's copies change.
    auto seen = std::find_if(touched.begin(), touched.end(),
                             [&](const auto& t) { return t.first == record; });
    if (seen == touched.end()) seen = touched.insert(touched.end(), {record, *record});
    RaydiumClmmTick& tick = seen->second;

    const std::int32_t tick_next = std::clamp(tick.tick, MIN_TICK, MAX_TICK);
    const u128 price_next = KESTROM_TRY(clmm_sqrt_price_at_tick(tick_next));
    // The step aims at the tick but never past the caller's price limit.
    const u128 target = sells_token_0 ? std::max(price_next, sqrt_price_limit)
                                      : std::min(price_next, sqrt_price_limit);
    if (sells_token_0) {
      // Selling token 0 moves down, so the tick may equal the current one; buying needs a tick
      // strictly above it.
      KESTROM_TRY(require(state.tick >= tick_next, REQUIRE_GTE_VIOLATED, state.tick, tick_next));
      KESTROM_TRY(
          require(start_price >= price_next, REQUIRE_GTE_VIOLATED, start_price, price_next));
      KESTROM_TRY(require(start_price >= target, REQUIRE_GTE_VIOLATED, start_price, target));
    } else {
      KESTROM_TRY(require(tick_next > state.tick, REQUIRE_GT_VIOLATED, tick_next, state.tick));
      KESTROM_TRY(
          require(price_next >= start_price, REQUIRE_GTE_VIOLATED, price_next, start_price));
      KESTROM_TRY(require(target >= start_price, REQUIRE_GTE_VIOLATED, target, start_price));
    }

    // Toward the tick in sub-steps: on a dynamic-fee pool with liquidity, one tick spacing at a
    // time, each at the fee rate of the volatility reached so far.
    u128 liquidity_next = state.liquidity;
    while (true) {
      std::uint32_t fee_rate = config.trade_fee_rate;
      u128 bounded = target;
      bool spacing_bounded = false;
      if (dynamic) {
        dynamic->update_volatility();
        fee_rate = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            MAX_FEE_RATE,
            std::uint64_t{config.trade_fee_rate} + clmm_dynamic_fee_rate(dynamic->fee, spacing)));
        if (state.liquidity != 0 && !dynamic->at_max()) {
          spacing_bounded = true;
          // Example: spacing 10 and index 2, covering ticks 20 to 29: selling token 0 stops at
          // tick 20, buying stops at tick 30.
          const std::int64_t edge =
              (sells_token_0 ? dynamic->spacing_index : dynamic->spacing_index + 1) * spacing;
          const u128 edge_price = KESTROM_TRY(clmm_sqrt_price_at_tick(
              static_cast<std::int32_t>(std::clamp<std::int64_t>(edge, MIN_TICK, MAX_TICK))));
          bounded = sells_token_0 ? std::max(target, edge_price) : std::min(target, edge_price);
        }
      }

      RaydiumClmmSwapStep step;
      step.next_sqrt_price = bounded;
      // When the price already sits at the bound, such as a tick whose orders remain, the step
      // stays empty and control goes straight to the orders below.
      if (state.sqrt_price_x64 != bounded) {
        step = KESTROM_TRY(clmm_swap_step(state.sqrt_price_x64, bounded, state.liquidity,
                                          state.amount_left, fee_rate, exact_input, sells_token_0,
                                          fee_on_input));
        KESTROM_TRY(apply(step.amount_in, step.amount_out, step.fee_amount));
      }

      if (step.next_sqrt_price == price_next) {
        // At the tick: its limit orders fill first; its liquidity is crossed once no order is
        // left, and the tick stays current while orders remain.
        const auto fill = KESTROM_TRY(clmm_fill_limit_orders(tick, state.amount_left, sells_token_0,
                                                             exact_input, fee_rate, fee_on_input));
        if (fill.amount_in > 0) {
          KESTROM_TRY(apply(fill.amount_in, fill.amount_out, fill.fee_amount));
        } else if (state.amount_left != 0 && tick.has_limit_orders()) {
          // What is left is too small to buy anything from the orders, and the swap cannot pass
          // the tick while they remain: the program's loop would come back here for ever.
          return fail("Limit orders on tick " + std::to_string(tick.tick) +
                      " take no input: the swap makes no progress");
        }
        // Liquidity is crossed only once the tick's orders are gone; the new value takes effect
        // after this tick's sub-steps end.
        if (tick.has_liquidity() && !tick.has_limit_orders()) {
          i128 delta = tick.net_liquidity;
          // Moving down crosses the tick in reverse, so its net is negated; the minimum i128 has
          // no negation.
          if (sells_token_0) {
            if (delta == std::numeric_limits<i128>::min()) return overflow();
            delta = -delta;
          }
          liquidity_next = KESTROM_TRY(clmm_add_liquidity_delta(state.liquidity, delta));
        }
        // Selling token 0 with the orders gone leaves the tick at tick_next − 1, and with orders
        // left it stays on tick_next. Buying is the reverse, so a tick whose orders remain is
        // found again by the next search.
        state.tick = sells_token_0 != tick.has_limit_orders() ? tick_next - 1 : tick_next;
      } else if (step.next_sqrt_price != state.sqrt_price_x64) {
        // Stopped between ticks: the current tick is derived from the price reached.
        state.tick = KESTROM_TRY(clmm_tick_at_sqrt_price(step.next_sqrt_price));
      }
      state.sqrt_price_x64 = step.next_sqrt_price;

      if (dynamic) {
        if (!spacing_bounded) {
          // Without a spacing bound, the index is recomputed from where the price stands. Buying
          // onto an exact multiple of the spacing, such as tick 30 with spacing 10, counts as the
          // spacing below (index 2) before the one-step move.
          const std::int64_t at = state.sqrt_price_x64 == price_next ? tick_next : state.tick;
          dynamic->spacing_index = floor_div(at, spacing);
          if (!sells_token_0 && at % spacing == 0) --dynamic->spacing_index;
          if (!dynamic->at_max()) dynamic->update_volatility();
        }
        // Each sub-step then moves into the next spacing in the direction of travel.
        dynamic->spacing_index += sells_token_0 ? -1 : 1;
      }
      // Sub-steps end at the tick or the limit, or when the amount runs out.
      if (state.amount_left == 0 || state.sqrt_price_x64 == target) break;
    }
    state.liquidity = liquidity_next;
  }

  RaydiumClmmSwapResult result;
  const std::uint64_t specified_done = amount_specified - state.amount_left;  // amount_left ≤ it
  // The specified amount is token 0 when exact input sells token 0 or exact output buys it;
  // otherwise it is token 1.
  if (sells_token_0 == exact_input) {
    result.amount_0 = specified_done;
    result.amount_1 = state.amount_other;
  } else {
    result.amount_0 = state.amount_other;
    result.amount_1 = specified_done;
  }
  result.state = state;
  return result;
}

}  // namespace kestrom::pools::raydium_clmm
