/*
 * Models the Whirlpool fee rate during one swap, adding an adaptive part that grows with how many
 * tick groups the price has moved from a reference group. refresh_reference ages that reference by
 * time; FeeRateModel::create refreshes a private copy of the adaptive input, so the caller's state
 * is never changed, and precomputes the core range of groups beyond which volatility sits at its
 * ceiling. As a swap walks, bounded_sqrt_price_target limits each step, the step functions move
 * tick_group_ and refresh volatility, and total_fee_rate prices the current group.
 */
#include "pools/whirlpool/fee_rate.h"

#include <algorithm>
#include <string>

#include "pools/whirlpool/errors.h"
#include "pools/whirlpool/tick_math.h"

namespace kestrom::pools::whirlpool {
namespace {

std::int64_t abs_diff(std::int64_t a, std::int64_t b) {
  const std::int64_t d = a - b;
  return d < 0 ? -d : d;
}

}  // namespace

// A reference older than MAX_REFERENCE_AGE is reset first; otherwise the time since the later of
// the reference and the last large swap decides: under the hold nothing changes, under the decay
// the reference moves to this group with reduced volatility, beyond it a reset.
Result<void> refresh_reference(AdaptiveFeeVars& vars, const AdaptiveFeeParams& params,
                               std::int32_t tick_group, std::uint64_t now) {
  const std::uint64_t last = std::max(vars.reference_set_at, vars.large_swap_at);
  if (now < last) return fail(WhirlpoolErrorCode::InvalidTimestamp);
  const auto reset = [&] {
    vars.base_tick_group = tick_group;
    vars.base_volatility = 0;
    vars.reference_set_at = now;
  };
  if (now - vars.reference_set_at > MAX_REFERENCE_AGE) {
    reset();
    return {};
  }
  const std::uint64_t elapsed = now - last;
  if (elapsed < params.reference_hold_seconds) return {};  // frequent trading keeps the reference
  if (elapsed < params.reference_decay_seconds) {
    vars.base_tick_group = tick_group;
    // Keeps volatility_reduction / REDUCTION_DENOMINATOR of the current volatility, rounded down:
    // a reduction of half the denominator turns 30,001 into 15,000.
    vars.base_volatility =
        static_cast<std::uint32_t>(std::uint64_t{vars.current_volatility} *
                                   params.volatility_reduction / REDUCTION_DENOMINATOR);
    vars.reference_set_at = now;
    return {};
  }
  reset();
  return {};
}

Result<FeeRateModel> FeeRateModel::create(bool sells_a, std::int32_t current_tick,
                                          std::uint64_t now, std::uint16_t fee_rate,
                                          const AdaptiveFeeInput* adaptive) {
  FeeRateModel model;
  model.sells_a_ = sells_a;
  model.fee_rate_ = fee_rate;
  if (adaptive == nullptr) return model;

  const AdaptiveFeeParams& params = adaptive->params;
  if (params.tick_group_size == 0) return fail("Adaptive fee tick-group size is 0");
  const std::int32_t size = params.tick_group_size;
  // floor_div keeps negative ticks in the right group: tick −1 with size 64 is group −1, not 0.
  model.tick_group_ = floor_div(current_tick, size);
  AdaptiveFeeInput state = *adaptive;
  KESTROM_TRY(refresh_reference(state.vars, params, floor_div(current_tick, size), now));
  if (state.vars.base_volatility > params.volatility_ceiling)
    return fail("Adaptive fee volatility reference above its ceiling");

  // reach is ceil((ceiling − base) / VOLATILITY_SCALE), the group distance at which
  // refresh_volatility first hits the ceiling; a gap of 2.5 scales gives 3.
  const std::int64_t reach = (std::int64_t{params.volatility_ceiling} - state.vars.base_volatility +
                              VOLATILITY_SCALE - 1) /
                             VOLATILITY_SCALE;
  const std::int64_t lower_group = std::int64_t{state.vars.base_tick_group} - reach;
  const std::int64_t upper_group = std::int64_t{state.vars.base_tick_group} + reach;
  const std::int64_t lower_tick = lower_group * size;
  const std::int64_t upper_tick = (upper_group + 1) * size;
  const auto fits = [](std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  if (!fits(lower_group) || !fits(upper_group) || !fits(lower_tick) || !fits(upper_tick))
    return fail("Adaptive fee tick-group ticks overflow 32 bits");
  model.core_lower_group_ = static_cast<std::int32_t>(lower_group);
  model.core_upper_group_ = static_cast<std::int32_t>(upper_group);
  // A bound at or past either end of the tick range stays unset, and bounded_sqrt_price_target
  // then never clamps on that side.
  if (lower_tick >= MIN_TICK + 1)
    model.core_lower_sqrt_price_ = tick_to_sqrt_price(static_cast<std::int32_t>(lower_tick));
  if (upper_tick <= MAX_TICK - 1)
    model.core_upper_sqrt_price_ = tick_to_sqrt_price(static_cast<std::int32_t>(upper_tick));
  model.adaptive_ = state;
  return model;
}

void FeeRateModel::refresh_volatility() {
  if (!adaptive_) return;
  AdaptiveFeeVars& vars = adaptive_->vars;
  const std::uint64_t volatility =
      std::uint64_t{vars.base_volatility} +
      static_cast<std::uint64_t>(abs_diff(vars.base_tick_group, tick_group_)) * VOLATILITY_SCALE;
  vars.current_volatility = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(volatility, adaptive_->params.volatility_ceiling));
}

// Squares volatility × group size, weighs it and divides rounding up; the adaptive part and its
// sum with the static rate are both capped at FEE_RATE_CEILING, and an overflow of the first
// 32-bit product fails rather than wraps.
Result<std::uint32_t> FeeRateModel::total_fee_rate() const {
  if (!adaptive_) return std::uint32_t{fee_rate_};
  std::uint32_t crossed;
  if (__builtin_mul_overflow(adaptive_->vars.current_volatility,
                             std::uint32_t{adaptive_->params.tick_group_size}, &crossed))
    return fail("Adaptive fee volatility × tick-group size overflows 32 bits");
  const std::uint64_t squared = std::uint64_t{crossed} * crossed;
  const u128 product = u128{adaptive_->params.adaptive_fee_weight} * squared;
  const u128 rate = (product + ADAPTIVE_FEE_DENOMINATOR - 1) / ADAPTIVE_FEE_DENOMINATOR;
  const std::uint32_t adaptive_rate =
      static_cast<std::uint32_t>(std::min<u128>(rate, FEE_RATE_CEILING));
  return std::min<std::uint32_t>(fee_rate_ + adaptive_rate, FEE_RATE_CEILING);
}

// Returns the step's target and whether the step may cross several groups at once: true without a
// weight or liquidity, or outside the core range, where the target is held only at the core's edge
// when moving back toward it; inside the core the target stops at the current group's edge, with
// false.
std::pair<u128, bool> FeeRateModel::bounded_sqrt_price_target(u128 target, u128 liquidity) const {
  if (!adaptive_) return {target, false};
  if (adaptive_->params.adaptive_fee_weight == 0 || liquidity == 0) return {target, true};
  if (core_lower_sqrt_price_ && tick_group_ < core_lower_group_) {
    if (!sells_a_) target = std::min(target, *core_lower_sqrt_price_);
    return {target, true};
  }
  if (core_upper_sqrt_price_ && tick_group_ > core_upper_group_) {
    if (sells_a_) target = std::max(target, *core_upper_sqrt_price_);
    return {target, true};
  }
  // Selling A moves the price down, so the edge is this group's first tick; otherwise it is the
  // next group's first tick.
  const std::int64_t boundary =
      (tick_group_ + (sells_a_ ? 0 : 1)) * adaptive_->params.tick_group_size;
  const u128 boundary_price = tick_to_sqrt_price(
      static_cast<std::int32_t>(std::clamp<std::int64_t>(boundary, MIN_TICK, MAX_TICK)));
  return {sells_a_ ? std::max(target, boundary_price) : std::min(target, boundary_price), false};
}

void FeeRateModel::step_tick_group() {
  if (!adaptive_) return;
  tick_group_ += sells_a_ ? -1 : 1;
}

// After a step that may have crossed several groups, finds the group the price last passed through
// and, if it lies beyond tick_group_ in the swap direction, jumps there and refreshes volatility
// before stepping one group on. Size 64, moving up, landing exactly on tick 192: last is 2.
void FeeRateModel::step_tick_group_after_skip(u128 price, u128 next_tick_price,
                                              std::int32_t next_tick) {
  if (!adaptive_) return;
  const std::int32_t size = adaptive_->params.tick_group_size;
  std::int32_t tick;
  bool on_boundary;
  if (price == next_tick_price) {
    tick = next_tick;
    on_boundary = tick % size == 0;
  } else {
    tick = sqrt_price_to_tick(price);
    on_boundary = tick % size == 0 && tick_to_sqrt_price(tick) == price;
  }
  // Moving up onto a group boundary, the group below is the last one the price went through.
  const std::int64_t last = on_boundary && !sells_a_ ? tick / size - 1 : floor_div(tick, size);
  if ((sells_a_ && last < tick_group_) || (!sells_a_ && last > tick_group_)) {
    tick_group_ = last;
    refresh_volatility();
  }
  tick_group_ += sells_a_ ? -1 : 1;
}

}  // namespace kestrom::pools::whirlpool
