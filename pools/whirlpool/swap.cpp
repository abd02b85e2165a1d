/*
 * Simulates a Whirlpool swap without changing any state. whirlpool_swap checks the limit and
 * amount, advances reward growth to the timestamp and builds a FeeRateModel. It then walks the
 * price: for each next initialised tick found in the TickArraySequence, it runs inner steps of
 * whirlpool_swap_step toward that tick or the limit. Each step takes its fee rate and a possibly
 * narrowed target from the model, settles the amounts, splits the fee, crosses the tick's
 * liquidity when the tick is reached and steps the model's tick group. The model's state after the
 * walk is returned with the amounts, fees, price, tick and liquidity.
 */
#include "pools/whirlpool/swap.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "pools/whirlpool/errors.h"
#include "pools/whirlpool/swap_math.h"

namespace kestrom::pools::whirlpool {
namespace {

// Fails with `error` and leaves `value` as it was when delta exceeds it, for example value 5 and
// delta 7.
Result<void> sub_checked(std::uint64_t& value, std::uint64_t delta, WhirlpoolErrorCode error) {
  if (delta > value) return fail(error);
  value -= delta;
  return {};
}

Result<void> add_checked(std::uint64_t& value, std::uint64_t delta, WhirlpoolErrorCode error) {
  // On overflow the builtin still stores the wrapped sum in `value` before the error is returned.
  if (__builtin_add_overflow(value, delta, &value)) return fail(error);
  return {};
}

// Crossing an initialised tick adds its net liquidity moving up and removes it moving down.
Result<u128> cross_tick(u128 liquidity, i128 net_liquidity, bool sells_a) {
  // Selling A moves the price down, so the net is negated: a net of 500 gives a delta of −500 and
  // removes 500.
  const i128 delta = sells_a ? -net_liquidity : net_liquidity;
  if (delta >= 0) {
    u128 next;
    if (__builtin_add_overflow(liquidity, static_cast<u128>(delta), &next))
      return fail(WhirlpoolErrorCode::LiquidityOverflow);
    return next;
  }
  // |delta| of the most negative value is 2^127, which u128 holds.
  const u128 magnitude = static_cast<u128>(-(delta + 1)) + 1;
  if (magnitude > liquidity) return fail(WhirlpoolErrorCode::LiquidityUnderflow);
  return liquidity - magnitude;
}

}  // namespace

Result<std::uint64_t> timestamp_to_u64(std::int64_t unix_timestamp) {
  if (unix_timestamp < 0) return fail(WhirlpoolErrorCode::InvalidTimestampConversion);
  return static_cast<std::uint64_t>(unix_timestamp);
}

void accrue_step_fees(std::uint64_t& fee_amount, std::uint16_t protocol_fee_rate, u128 liquidity,
                      std::uint64_t& protocol_fee, u128& fee_growth) {
  // Rate 1300 on a fee of 1000 gives 1000 × 1300 / 10,000 = 130 to the protocol, leaving 870. The
  // product is formed in 128 bits, so it cannot overflow.
  if (protocol_fee_rate > 0) {
    // At most the fee itself for a rate of at most 10,000.
    const auto delta =
        static_cast<std::uint64_t>(u128{fee_amount} * protocol_fee_rate / PROTOCOL_FEE_DENOMINATOR);
    fee_amount -= delta;
    protocol_fee += delta;  // wraps, as the program's counter does
  }
  // The leftover fee per unit of liquidity, in Q64.64: 870 over a liquidity of 2^64 adds 870. With
  // no liquidity, the leftover fee adds no growth.
  if (liquidity > 0) fee_growth += (u128{fee_amount} << 64) / liquidity;
}

Result<std::array<WhirlpoolReward, 3>> advance_reward_growth(const WhirlpoolState& pool,
                                                             std::uint64_t now) {
  if (now < pool.rewards_updated_at) return fail(WhirlpoolErrorCode::InvalidTimestamp);
  std::array<WhirlpoolReward, 3> rewards = pool.rewards;
  // With no liquidity or no elapsed time, the copy comes back unchanged.
  if (pool.liquidity == 0 || now == pool.rewards_updated_at) return rewards;
  const u128 elapsed = now - pool.rewards_updated_at;
  for (WhirlpoolReward& reward : rewards) {
    if (!reward.is_initialized()) continue;
    u128 product;
    // An overflowing product adds nothing.
    if (__builtin_mul_overflow(elapsed, reward.emission_rate, &product)) continue;
    // For example, 10 seconds at an emission of 2^64 over a liquidity of 2^64 adds 10.
    reward.reward_growth += product / pool.liquidity;
  }
  return rewards;
}

Result<WhirlpoolSwapResult> whirlpool_swap(const WhirlpoolState& pool,
                                           const TickArraySequence& sequence, std::uint64_t amount,
                                           u128 sqrt_price_limit, bool amount_is_input,
                                           bool sells_a, std::uint64_t timestamp,
                                           const AdaptiveFeeInput* adaptive) {
  // A limit of 0 becomes the end of the range in the swap's direction: the minimum when selling A,
  // which lowers the price, and the maximum otherwise.
  const u128 limit = sqrt_price_limit != 0 ? sqrt_price_limit
                     : sells_a             ? MIN_SQRT_PRICE
                                           : MAX_SQRT_PRICE;
  if (limit < MIN_SQRT_PRICE || limit > MAX_SQRT_PRICE)
    return fail(WhirlpoolErrorCode::SqrtPriceOutOfBounds);
  // Selling A lowers the price, so its limit may not lie above the current price; buying A raises
  // it, so its limit may not lie below.
  if ((sells_a && limit > pool.sqrt_price) || (!sells_a && limit < pool.sqrt_price))
    return fail(WhirlpoolErrorCode::InvalidSqrtPriceLimitDirection);
  if (amount == 0) return fail(WhirlpoolErrorCode::ZeroTradableAmount);
  // The program never stores a larger rate; the fee split below relies on it.
  if (pool.protocol_fee_rate > PROTOCOL_FEE_DENOMINATOR)
    return failf("Protocol fee rate {} above {}", pool.protocol_fee_rate, PROTOCOL_FEE_DENOMINATOR);

  // Reward growth is computed before the walk, so a timestamp before the last reward update fails
  // the whole swap.
  const auto next_rewards = KESTROM_TRY(advance_reward_growth(pool, timestamp));
  FeeRateModel model = KESTROM_TRY(
      FeeRateModel::create(sells_a, pool.current_tick, timestamp, pool.fee_rate, adaptive));

  const std::uint16_t spacing = pool.tick_spacing;
  std::uint64_t remaining = amount;
  std::uint64_t calculated = 0;
  u128 price = pool.sqrt_price;
  std::int32_t tick = pool.current_tick;
  u128 liquidity = pool.liquidity;
  std::uint64_t protocol_fee = 0;
  std::uint64_t fee_total = 0;
  std::size_t array_index = 0;
  // Fees accrue in the input token: A when selling A, otherwise B.
  u128 fee_growth = sells_a ? pool.fee_growth_a : pool.fee_growth_b;

  // Each pass handles the stretch up to the next initialised tick that the sequence returns, or up
  // to the limit.
  while (remaining > 0 && price != limit) {
    const auto [next_array_index, next_tick] =
        KESTROM_TRY(sequence.next_initialized_tick(tick, spacing, sells_a, array_index));
    const u128 next_tick_price = tick_to_sqrt_price(next_tick);
    // The nearer of the tick and the limit in the direction of travel.
    const u128 target =
        sells_a ? std::max(next_tick_price, limit) : std::min(next_tick_price, limit);

    model.refresh_volatility();
    // Within one stretch, the model may bound a step to a tick-group boundary, so several steps
    // can be needed to reach target. The loop ends when the amount is used up or target is
    // reached.
    for (;;) {
      const std::uint32_t rate = KESTROM_TRY(model.total_fee_rate());
      const auto [bounded, skipped] = model.bounded_sqrt_price_target(target, liquidity);
      const SwapStep step = KESTROM_TRY(whirlpool_swap_step(remaining, rate, liquidity, price,
                                                            bounded, amount_is_input, sells_a));

      // Exact input: the input and the fee come off the remaining amount, and the output
      // accumulates. Exact output: the output comes off, and the input plus the fee accumulate.
      if (amount_is_input) {
        KESTROM_TRY(
            sub_checked(remaining, step.amount_in, WhirlpoolErrorCode::AmountRemainingOverflow));
        KESTROM_TRY(
            sub_checked(remaining, step.fee_amount, WhirlpoolErrorCode::AmountRemainingOverflow));
        KESTROM_TRY(
            add_checked(calculated, step.amount_out, WhirlpoolErrorCode::AmountCalcOverflow));
      } else {
        KESTROM_TRY(
            sub_checked(remaining, step.amount_out, WhirlpoolErrorCode::AmountRemainingOverflow));
        KESTROM_TRY(
            add_checked(calculated, step.amount_in, WhirlpoolErrorCode::AmountCalcOverflow));
        KESTROM_TRY(
            add_checked(calculated, step.fee_amount, WhirlpoolErrorCode::AmountCalcOverflow));
      }
      // The full fee, before the protocol's share is taken; the LP fee is derived from it at the
      // end.
      KESTROM_TRY(add_checked(fee_total, step.fee_amount, WhirlpoolErrorCode::AmountCalcOverflow));

      // A copy, so accrue_step_fees can cut it down to the LP share without touching
      // step.fee_amount.
      std::uint64_t step_fee = step.fee_amount;
      accrue_step_fees(step_fee, pool.protocol_fee_rate, liquidity, protocol_fee, fee_growth);

      // Reaching the tick's price exactly means crossing that tick; any other stop leaves the
      // liquidity unchanged.
      if (step.next_sqrt_price == next_tick_price) {
        const TickArrayView* view =
            next_array_index < sequence.size() ? &sequence.view(next_array_index) : nullptr;
        if (view == nullptr) return fail(WhirlpoolErrorCode::TickArrayIndexOutofBounds);
        // A tick off the grid (an array edge or the end of the range) is not initialised.
        const auto crossed = view->tick_at(next_tick, spacing);
        if (crossed && (*crossed)->initialized)
          liquidity = KESTROM_TRY(cross_tick(liquidity, (*crossed)->net_liquidity, sells_a));
        const std::int32_t offset = KESTROM_TRY(view->tick_offset(next_tick, spacing));
        // Crossing slot 0 while selling A, or the last slot while buying, leaves the array, so the
        // next search starts in the following array.
        const bool leaves_array = sells_a ? offset == 0 : offset == TICKS_PER_ARRAY - 1;
        array_index = leaves_array ? next_array_index + 1 : next_array_index;
        // After a downward crossing the price lies below the crossed tick, so the current tick is
        // one less; after an upward crossing it is the crossed tick itself.
        tick = sells_a ? next_tick - 1 : next_tick;
      } else if (step.next_sqrt_price != price) {
        // A step that stops between ticks derives the tick from the price it reached; a step that
        // did not move the price keeps the tick.
        tick = sqrt_price_to_tick(step.next_sqrt_price);
      }
      price = step.next_sqrt_price;

      // A skipped step ran without the group walk, so the model recomputes its group from the
      // price reached.
      if (skipped) {
        model.step_tick_group_after_skip(price, next_tick_price, next_tick);
      } else {
        model.step_tick_group();
      }
      if (remaining == 0 || price == target) break;
      // Refreshed only before another inner step; the outer loop refreshes at the start of each
      // stretch.
      model.refresh_volatility();
    }
  }

  // Only an exact output with no explicit limit fails when unfilled; otherwise the filled part is
  // returned.
  if (remaining > 0 && !amount_is_input && sqrt_price_limit == 0)
    return fail(WhirlpoolErrorCode::PartialFillError);

  WhirlpoolSwapResult result;
  // The part of the given amount used: 1000 requested with 200 remaining gives 800.
  const std::uint64_t specified = amount - remaining;
  // The specified amount is token A when selling A with exact input or buying A with exact output.
  if (sells_a == amount_is_input) {
    result.amount_a = specified;
    result.amount_b = calculated;
  } else {
    result.amount_a = calculated;
    result.amount_b = specified;
  }
  result.next_liquidity = liquidity;
  result.next_sqrt_price = price;
  result.next_fee_growth = fee_growth;
  result.next_rewards = next_rewards;
  // fee_total counts every step's full fee and protocol_fee the shares taken from it, so the
  // difference is the LP part.
  result.lp_fee = fee_total - protocol_fee;
  result.protocol_fee = protocol_fee;
  result.next_tick = tick;
  result.next_adaptive_fee = model.adaptive_state();
  return result;
}

}  // namespace kestrom::pools::whirlpool
