#pragma once
// Tick arrays and the tick-array bitmaps of a Raydium CLMM pool: the array that holds a tick,
// the next initialised tick inside an array, and the searches over the pool's 1,024-bit bitmap
// (arrays near tick 0) and the extension's 512-bit bitmaps (arrays farther out) for the arrays
// a swap reaches. With spacing s an array covers 60·s ticks and 512 arrays cover W = 30,720·s.

#include <cstdint>
#include <optional>
#include <utility>

#include "base/error.h"
#include "pools/raydium_clmm/state.h"

namespace kestrom::pools::raydium_clmm {

// The start of the array holding `tick` (a multiple of 60·s, rounding toward −∞).
std::int32_t clmm_array_start_index(std::int32_t tick, std::uint16_t tick_spacing);

// A multiple of 60·s inside the tick range, or the start of the array holding MIN_TICK.
bool check_is_valid_start_index(std::int32_t start_index, std::uint16_t tick_spacing);

// The nearest initialised tick of the array from the current tick in the direction: at or below
// it when `sells_token_0`, strictly above it otherwise; none when the current tick lies in
// another array or no tick qualifies.
const RaydiumClmmTick* clmm_next_initialized_tick(const TickArrayState& array,
                                                  std::int32_t current_tick,
                                                  std::uint16_t tick_spacing, bool sells_token_0);

// The array's highest (`sells_token_0`) or lowest initialised tick; InvaildTickArray when it has
// none.
Result<const RaydiumClmmTick*> clmm_first_initialized_tick(const TickArrayState& array,
                                                           bool sells_token_0);

// (whether the array of `tick` is marked in the pool bitmap, its start); InvaildTickIndex for a
// tick outside the range.
Result<std::pair<bool, std::int32_t>> clmm_current_array_in_bitmap(const U1024& bitmap,
                                                                   std::int32_t tick,
                                                                   std::uint16_t tick_spacing);

// The nearest marked array strictly beyond `last_start` in the pool bitmap: (true, start); or
// (false, the bitmap's edge in the direction), or (false, last_start) when the next array lies
// outside the bitmap. `last_start` must be a valid start.
Result<std::pair<bool, std::int32_t>> clmm_next_array_in_bitmap(const U1024& bitmap,
                                                                std::int32_t last_start,
                                                                std::uint16_t tick_spacing,
                                                                bool sells_token_0);

// (index, the extension bitmap holding `start`): InvaildTickIndex for an invalid start, 2505
// for a spacing whose pool bitmap covers every array, InvalidTickArrayBoundary for a start
// inside the pool bitmap.
Result<std::pair<std::size_t, const U512*>> clmm_extension_bitmap_for(
    const RaydiumClmmBitmapExtension& extension, std::int32_t start, std::uint16_t tick_spacing);

// The nearest marked array beyond `last_start` inside the extension bitmap that holds the next
// array: (true, start) or (false, that bitmap's edge); (false, next) when the next array lies
// beyond the tick range.
Result<std::pair<bool, std::int32_t>> clmm_next_array_in_extension(
    const RaydiumClmmBitmapExtension& extension, std::int32_t last_start,
    std::uint16_t tick_spacing, bool sells_token_0);

// The next initialised array after the one holding `last_start`, over the pool bitmap and the
// extension; none when the search runs off the tick range; MissingTickArrayBitmapExtensionAccount
// when it leaves the pool bitmap without an extension.
Result<std::optional<std::int32_t>> clmm_next_initialized_tick_array(
    const RaydiumClmmPoolState& pool, const RaydiumClmmBitmapExtension* extension,
    std::int32_t last_start, bool sells_token_0);

// (whether the array of the current tick is initialised, the start of the first array a swap
// uses); InsufficientLiquidityForDirection when no array lies ahead.
Result<std::pair<bool, std::int32_t>> clmm_first_initialized_tick_array(
    const RaydiumClmmPoolState& pool, const RaydiumClmmBitmapExtension* extension,
    bool sells_token_0);

}  // namespace kestrom::pools::raydium_clmm
