#pragma once
// Invariant ticks and square-root prices: tick i stands for the price 1.0001^i, so its
// square-root price is 1.0001^(i/2), computed from a table of powers with 12 decimals and widened
// to the 24 of `Price`; the reverse takes a binary logarithm with 15 fractional bits and settles
// the last tick by comparing prices. Also the tick and price bounds of a tick spacing.

#include <cstdint>

#include "base/error.h"
#include "pools/invariant/decimals.h"
#include "pools/invariant/traced_error.h"

namespace kestrom::pools::invariant {

inline constexpr std::int32_t MAX_TICK = 221'818;
inline constexpr std::int32_t TICK_LIMIT = 44'364;  // tickmap index = tick / spacing + TICK_LIMIT

// `TickOverBounds` (6031) beyond ±221,818.
Result<Price> price_sqrt_at_tick(std::int32_t tick);
// The tick on the spacing's grid at or below the price; `MathError` (6032) for a price of 2^96
// or more, or one that rounds to 0 in 32.32 fixed point.
Result<std::int32_t> tick_at_price_sqrt(Price price, std::uint16_t spacing);

// min(spacing · 44,363, 221,818) and max(spacing · −44,363, −221,818); "mul overflow" when the
// product leaves 32 bits.
Traced<std::int32_t> get_max_tick(std::uint16_t spacing);
Traced<std::int32_t> get_min_tick(std::uint16_t spacing);
Traced<Price> get_max_sqrt_price(std::uint16_t spacing);
Traced<Price> get_min_sqrt_price(std::uint16_t spacing);

}  // namespace kestrom::pools::invariant
