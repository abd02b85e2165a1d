/*
 * Locates ticks in the tickmap bitmap, searches it in either direction for the nearest set bit
 * within a bounded window, picks where the next swap step ends, and applies a tick crossing to
 * pool state. tickmap_position maps a tick to a byte and bit, and tick_of maps back.
 * tickmap_search_limit bounds both searches. step_target uses a search result, or the window's
 * edge when nothing is found, and compares its price with the caller's limit. The searches return
 * nullopt rather than errors; step_target turns an empty search into the edge and reports errors
 * only for a failed limit, price or edge.
 */
#include "pools/invariant/tickmap.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "pools/invariant/errors.h"
#include "pools/invariant/tick_math.h"

namespace kestrom::pools::invariant {
namespace {

bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

// The inverse of tickmap_position: byte 0, bit 0 with spacing 3 gives (0 − 44,364) · 3 = -133,092.
std::int32_t tick_of(std::size_t byte, unsigned bit, std::uint16_t spacing) {
  return (static_cast<std::int32_t>(byte * 8 + bit) - TICK_LIMIT) * spacing;
}

}  // namespace

Result<TickmapPosition> tickmap_position(std::int32_t tick, std::uint16_t spacing) {
  if (spacing == 0) return fail("tick spacing is zero");
  if (tick % spacing != 0) return fail("tick not divisible by spacing");
  const std::int64_t index = std::int64_t{tick} / spacing + TICK_LIMIT;
  // Tick 44,364 with spacing 1 gives index 88,728, which falls outside the map.
  if (index < 0 || index >= std::int64_t{TICKMAP_BYTES} * 8)
    return fail("tick outside the tickmap");
  return TickmapPosition{static_cast<std::size_t>(index / 8), static_cast<unsigned>(index % 8)};
}

std::optional<std::int32_t> tickmap_search_limit(std::int32_t tick, std::uint16_t spacing,
                                                 bool upwards) {
  const std::int64_t i = tick / spacing;
  const std::int64_t range_bound = MAX_TICK / spacing;
  std::int64_t index;
  if (upwards) {
    if (!fits_i32(i + TICK_SEARCH_RANGE)) return std::nullopt;
    // The least of three values: 256 spacings on, the last grid index within MAX_TICK, and the
    // map's top index 44,363. For example, 221,000 with spacing 10 gives min(22,356, 22,181,
    // 44,363) · 10 = 221,810.
    index = std::min({i + TICK_SEARCH_RANGE, range_bound, std::int64_t{TICK_LIMIT - 1}});
  } else {
    if (!fits_i32(i - TICK_SEARCH_RANGE)) return std::nullopt;
    index = std::max({i - TICK_SEARCH_RANGE, -range_bound, -std::int64_t{TICK_LIMIT - 1}});
  }
  const std::int64_t limit = index * spacing;
  if (!fits_i32(limit)) return std::nullopt;
  return static_cast<std::int32_t>(limit);
}

std::optional<std::int32_t> next_initialized_tick(const Tickmap& tickmap, std::int32_t tick,
                                                  std::uint16_t spacing) {
  if (spacing == 0) return std::nullopt;
  const auto limit = KESTROM_TRY_OPT(tickmap_search_limit(tick, spacing, true));
  // The search starts one spacing above, so the current tick is never returned, and there is
  // nothing to find once the start passes the limit.
  const std::int64_t start = std::int64_t{tick} + spacing;
  if (!fits_i32(start) || start > limit) return std::nullopt;
  const auto from = tickmap_position(static_cast<std::int32_t>(start), spacing);
  const auto to = tickmap_position(limit, spacing);
  if (!from || !to) return std::nullopt;

  std::size_t byte = from->byte;
  unsigned bit = from->bit;
  // Bits below the start are shifted out. Whole bytes are then skipped until one is nonzero, and
  // the search gives up at the limit's byte.
  unsigned shifted = tickmap[byte] >> bit;
  while (shifted == 0) {
    if (byte >= to->byte) return std::nullopt;
    ++byte;
    bit = 0;
    shifted = tickmap[byte];
  }
  // The lowest set bit is the nearest tick above.
  bit += static_cast<unsigned>(std::countr_zero(shifted));
  // A set bit in the limit's byte but past its bit is beyond the window.
  if (byte > to->byte || (byte == to->byte && bit > to->bit)) return std::nullopt;
  return tick_of(byte, bit, spacing);
}

std::optional<std::int32_t> prev_initialized_tick(const Tickmap& tickmap, std::int32_t tick,
                                                  std::uint16_t spacing) {
  if (spacing == 0) return std::nullopt;
  const auto limit = KESTROM_TRY_OPT(tickmap_search_limit(tick, spacing, false));
  // Downwards the current tick itself is included.
  if (tick < limit) return std::nullopt;
  const auto from = tickmap_position(tick, spacing);
  const auto to = tickmap_position(limit, spacing);
  if (!from || !to) return std::nullopt;

  std::size_t byte = from->byte;
  unsigned bit = from->bit;
  while (true) {
    // The bits at and below `bit` of this byte.
    const unsigned below = tickmap[byte] & ((2u << bit) - 1);
    if (below != 0) {
      // The highest set bit at or below the start is the nearest tick.
      bit = static_cast<unsigned>(std::bit_width(below)) - 1;
      if (byte < to->byte || (byte == to->byte && bit < to->bit)) return std::nullopt;
      return tick_of(byte, bit, spacing);
    }
    if (byte <= to->byte) return std::nullopt;
    --byte;
    bit = 7;
  }
}

Result<StepTarget> step_target(Price limit, bool x_to_y, std::int32_t current_tick,
                               std::uint16_t spacing, const Tickmap& tickmap) {
  if (spacing == 0) return fail("tick spacing is zero");
  // Moving x to y searches down and can return the current tick; moving the other way searches
  // strictly above.
  const auto found = x_to_y ? prev_initialized_tick(tickmap, current_tick, spacing)
                            : next_initialized_tick(tickmap, current_tick, spacing);
  // The comparison is strict, so a tick whose price equals the limit yields the limit with no
  // tick.
  const auto before_limit = [&](Price p) { return x_to_y ? limit < p : p < limit; };
  if (found) {
    const Price p = KESTROM_TRY(price_sqrt_at_tick(*found));
    if (before_limit(p)) return StepTarget{p, std::pair{*found, true}};
    return StepTarget{limit, std::nullopt};
  }
  // Without an initialized tick the window's edge becomes the target, marked uninitialized.
  const auto edge = tickmap_search_limit(current_tick, spacing, !x_to_y);
  if (!edge) return fail(invariant_error(InvariantErrorCode::WrongLimit));
  const Price p = KESTROM_TRY(price_sqrt_at_tick(*edge));
  // Sitting on the edge would make no progress. This is checked after the edge price, so a price
  // failure is reported first.
  if (current_tick == *edge)
    return fail(invariant_math_error_at(InvariantErrorCode::LimitReached, 130));
  if (before_limit(p)) return StepTarget{p, std::pair{*edge, false}};
  return StepTarget{limit, std::nullopt};
}

Result<void> apply_tick_cross(InvariantTick& tick, InvariantPool& pool) {
  // Unsigned subtraction wraps, so crossing twice restores the original value, as the test with 9
  // over 7 shows.
  tick.fee_growth_outside_x = pool.fee_growth_global_x - tick.fee_growth_outside_x;
  tick.fee_growth_outside_y = pool.fee_growth_global_y - tick.fee_growth_outside_y;
  // Upwards a lower bound (sign set) adds its change; downwards it takes it away.
  const bool adds = (pool.current_tick_index >= tick.index) != tick.sign;
  const auto liquidity = adds ? checked_add(pool.liquidity, tick.liquidity_change)
                              : checked_sub(pool.liquidity, tick.liquidity_change);
  if (!liquidity) return fail(invariant_error(InvariantErrorCode::InvalidPoolLiquidity));
  pool.liquidity = *liquidity;
  return {};
}

}  // namespace kestrom::pools::invariant
