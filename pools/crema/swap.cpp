/*
 * Simulates a Crema swap on a local copy of the pool by walking the loaded ticks in the swap
 * direction, nearest first. Each range up to the next tick gets one crema_swap_step, whose amounts
 * add to running totals while the remaining amount shrinks. A step that lands exactly on an
 * initialized tick crosses it through cross_tick, which flips the tick's outside growth and gives
 * the liquidity for the next range; otherwise the tick index is recomputed from the new price.
 * Overflowing sums fail with MathError, and a refused crossing fails with a plain message.
 */
#include "pools/crema/swap.h"

#include <limits>

#include "pools/crema/errors.h"

namespace kestrom::pools::crema {

std::optional<u128> cross_tick(CremaTick& tick, const CremaPoolState& pool, bool a_to_b) {
  // Crossing downwards subtracts the net liquidity; the lowest i128 has no negation.
  if (a_to_b && tick.liquidity_net == std::numeric_limits<i128>::min()) return std::nullopt;
  // Selling A moves the price down, so the net is negated: a tick whose net adds 400 going up
  // removes 400 going down.
  const i128 net = a_to_b ? -tick.liquidity_net : tick.liquidity_net;
  u128 liquidity;
  if (net >= 0) {
    if (__builtin_add_overflow(pool.liquidity, static_cast<u128>(net), &liquidity))
      return std::nullopt;
  } else {
    // Unsigned negation gives the magnitude: a net of −400 yields 400.
    const u128 magnitude = u128{0} - static_cast<u128>(net);
    // Both refusals return before any tick field is written, so a failed crossing leaves the tick
    // as it was.
    if (magnitude > pool.liquidity) return std::nullopt;
    liquidity = pool.liquidity - magnitude;
  }
  // Outside growth becomes global minus outside, modulo 2^128: a global of 60 against an outside
  // of 61 wraps to 2^128−1.
  tick.fee_growth_outside_a = pool.fee_growth_global_a - tick.fee_growth_outside_a;
  tick.fee_growth_outside_b = pool.fee_growth_global_b - tick.fee_growth_outside_b;
  // Only reward slots with a non-default mint are flipped; unset slots keep their values.
  for (std::size_t i = 0; i < REWARD_SLOTS; ++i)
    if (!pool.rewarders[i].mint.is_default())
      tick.reward_growths_outside[i] =
          pool.rewarders[i].growth_global - tick.reward_growths_outside[i];
  return liquidity;
}

Result<CremaSimulation> simulate_swap(const CremaPair& pair, bool a_to_b, bool by_amount_in,
                                      std::uint64_t amount) {
  CremaSimulation result;
  // A zero amount gives the all-zero result without looking at any tick.
  if (amount == 0) return result;
  CremaPoolState pool = pair.pool;

  // The ticks in the swap direction, nearest first.
  std::vector<CremaTick> ticks;
  // Selling takes ticks at or below the current index, walking down, so a tick exactly at the
  // current index comes first. Buying takes ticks strictly above it; the 64-bit widening keeps the
  // +1 from overflowing at the largest int32.
  if (a_to_b) {
    for (auto it = pair.ticks.rbegin(); it != pair.ticks.rend(); ++it)
      if (it->index <= pool.current_tick_index) ticks.push_back(*it);
  } else {
    for (const CremaTick& tick : pair.ticks)
      if (std::int64_t{tick.index} >= std::int64_t{pool.current_tick_index} + 1)
        ticks.push_back(tick);
  }

  std::uint64_t rest = amount, total_in = 0, total_out = 0, total_fee = 0;
  for (CremaTick& tick : ticks) {
    if (rest == 0) break;
    const auto step = KESTROM_TRY(crema_swap_step(pool.current_sqrt_price, tick.sqrt_price, rest,
                                                  pool.liquidity, pool.fee_rate, by_amount_in));
    if (step.amount_in > 0) {
      // This is what the step used up from the remaining amount: input plus fee for an exact-input
      // swap, or output for an exact-output swap.
      const u128 spent = by_amount_in ? u128{step.amount_in} + step.fee_amount : step.amount_out;
      if (spent > rest) return fail(CremaErrorCode::MathError);
      rest -= static_cast<std::uint64_t>(spent);
      if (__builtin_add_overflow(total_in, step.amount_in, &total_in) ||
          __builtin_add_overflow(total_out, step.amount_out, &total_out) ||
          __builtin_add_overflow(total_fee, step.fee_amount, &total_fee))
        return fail(CremaErrorCode::MathError);
      // The reported price moves only on steps that swapped something, so crossing a tick at the
      // current price leaves it unchanged.
      result.next_sqrt_price = step.next_sqrt_price;
    }
    pool.current_sqrt_price = step.next_sqrt_price;
    // An uninitialized tick only ends the step at its price; the liquidity stays the same.
    if (step.next_sqrt_price == tick.sqrt_price && tick.initialized) {
      // Just below a tick crossed downwards (a tick at the lowest index has nothing below).
      pool.current_tick_index = a_to_b && tick.index > std::numeric_limits<std::int32_t>::min()
                                    ? tick.index - 1
                                    : tick.index;
      const auto liquidity = cross_tick(tick, pool, a_to_b);
      if (!liquidity) return fail("failed to update");
      pool.liquidity = *liquidity;
    } else {
      pool.current_tick_index = tick_from_sqrt_price(step.next_sqrt_price);
    }
  }
  // The result's amount_in includes the fee. When the ticks run out, it can be less than the
  // amount asked for.
  if (__builtin_add_overflow(total_in, total_fee, &result.amount_in))
    return fail(CremaErrorCode::MathError);
  result.amount_out = total_out;
  result.fee_amount = total_fee;
  return result;
}

}  // namespace kestrom::pools::crema
