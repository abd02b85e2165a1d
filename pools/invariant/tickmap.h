#pragma once
// The Invariant tickmap and what a swap walk needs of it: the bit of a tick (index
// tick / spacing + 44,364, least significant bit first), the searches for the nearest
// initialized tick within 256 spacings, the target of the next swap step and the crossing of a
// tick.

#include <cstdint>
#include <optional>
#include <utility>

#include "base/error.h"
#include "pools/invariant/decimals.h"
#include "pools/invariant/state.h"

namespace kestrom::pools::invariant {

inline constexpr std::int32_t TICK_SEARCH_RANGE = 256;

struct TickmapPosition {
  std::size_t byte = 0;
  unsigned bit = 0;
  friend bool operator==(const TickmapPosition&, const TickmapPosition&) = default;
};

// Fails for a spacing of 0, a tick off the spacing's grid ("tick not divisible by spacing") and
// a tick outside the map.
Result<TickmapPosition> tickmap_position(std::int32_t tick, std::uint16_t spacing);

// The last tick a search from `tick` looks at: 256 spacings on, bounded by the price range and
// the map; nothing on a 32-bit overflow. `spacing` must not be 0.
std::optional<std::int32_t> tickmap_search_limit(std::int32_t tick, std::uint16_t spacing,
                                                 bool upwards);

// The nearest initialized tick strictly above `tick`, and at or below it.
std::optional<std::int32_t> next_initialized_tick(const Tickmap& tickmap, std::int32_t tick,
                                                  std::uint16_t spacing);
std::optional<std::int32_t> prev_initialized_tick(const Tickmap& tickmap, std::int32_t tick,
                                                  std::uint16_t spacing);

struct StepTarget {
  Price price;
  // The tick the step stops at and whether it is initialized; absent when the limit is nearer.
  std::optional<std::pair<std::int32_t, bool>> tick;
};

// Where the next swap step ends: the nearest initialized tick in the direction, or the edge of
// the searched window, unless the price limit lies nearer. `LimitReached` (6019) when the current
// tick already sits on the window's edge.
Result<StepTarget> step_target(Price limit, bool x_to_y, std::int32_t current_tick,
                               std::uint16_t spacing, const Tickmap& tickmap);

// Crosses `tick`: flips its outside fee growth (wrapping) and moves the pool's liquidity by its
// change. `InvalidPoolLiquidity` (6012) when the liquidity leaves its range; the fee growth has
// been flipped by then.
Result<void> apply_tick_cross(InvariantTick& tick, InvariantPool& pool);

}  // namespace kestrom::pools::invariant
