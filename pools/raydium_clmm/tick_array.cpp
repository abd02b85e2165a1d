/*
 * Finds the tick arrays a swap walks. A tick maps to its array start by rounding toward −∞ to a
 * multiple of 60·s, and one array is scanned for the nearest initialised tick. Arrays are searched
 * first in the pool's 1,024-bit bitmap, where bit c stands for start (c − 512)·60·s and the bitmap
 * spans [−W, W), and beyond it in the extension's 512-bit bitmaps.
 * clmm_first_initialized_tick_array checks the current tick's array and otherwise hands over to
 * clmm_next_initialized_tick_array. That search alternates the two bitmap searches, and each
 * search returns either a found start or the edge to resume from. Every function is pure: nothing
 * is written to the pool or the extension.
 */
#include "pools/raydium_clmm/tick_array.h"

#include <bit>
#include <string>

namespace kestrom::pools::raydium_clmm {
namespace {

constexpr unsigned POOL_BITMAP_BITS = 1024;
// Each extension bitmap covers 512 arrays, so its span is W, the same as one half of the pool
// bitmap.
constexpr unsigned EXTENSION_BITMAP_BITS = 512;

// 60·s and W = 512·60·s; both fit in i32 for every u16 spacing, their sums are taken at 64 bits.
std::int64_t array_len(std::uint16_t s) {
  return std::int64_t{TICK_ARRAY_SIZE} * s;
}
std::int64_t bitmap_len(std::uint16_t s) {
  return array_len(s) * EXTENSION_BITMAP_BITS;
}

// Floors `tick` to a multiple of `n`: with n = 60, tick −1 gives q = 0, which the remainder lowers
// to −1, so the start is −60; tick −60 stays −60.
std::int64_t start_of(std::int64_t tick, std::int64_t n) {
  std::int64_t q = tick / n;
  if (tick < 0 && tick % n != 0) --q;
  return q * n;
}

// The pool bitmap position of a start inside [−W, W).
std::int64_t pool_bit(std::int64_t start, std::int64_t n) {
  // Bit 512 is start 0. The correction floors a tick that is not a start: with n = 60, tick −1
  // gives 0 + 512, corrected to 511, which is start −60.
  std::int64_t c = start / n + 512;
  if (start < 0 && start % n != 0) --c;
  return c;
}

template <std::size_t N>
unsigned trailing_zeros(const math::WideUint<N>& v) {
  for (std::size_t i = 0; i < N; ++i)
    if (v.limbs[i] != 0) return static_cast<unsigned>(64 * i + std::countr_zero(v.limbs[i]));
  return 64 * N;
}

Error zero_spacing() {
  return clmm_error(RaydiumClmmErrorCode::InvaildTickIndex);
}

// The pool bitmap's own range of starts: [−W, W), narrowed to the arrays of the tick range for
// spacings where W exceeds MAX_TICK.
bool in_pool_range(std::int64_t start, std::uint16_t s) {
  const std::int64_t n = array_len(s);
  std::int64_t upper = bitmap_len(s), lower = -upper;
  // Only for a spacing whose W exceeds MAX_TICK: the upper bound becomes one past the array
  // holding MAX_TICK, and the lower bound the array holding MIN_TICK.
  if (upper > MAX_TICK) upper = start_of(MAX_TICK, n) + n;
  if (lower < MIN_TICK) lower = start_of(MIN_TICK, n);
  return start >= lower && start < upper;
}

// Bit position of a start inside its extension bitmap.
unsigned extension_offset(std::int64_t start, std::uint16_t s) {
  const std::int64_t m = (start < 0 ? -start : start) % bitmap_len(s);
  std::int64_t o = m / array_len(s);
  // Mirrors negative starts so bits rise with the start. With s = 1, start −30,780 has m = 60 and
  // o = 1, mirrored to 511; start −61,440 has m = 0 and keeps bit 0.
  if (start < 0 && m != 0) o = EXTENSION_BITMAP_BITS - o;
  return static_cast<unsigned>(o);
}

}  // namespace

std::int32_t clmm_array_start_index(std::int32_t tick, std::uint16_t tick_spacing) {
  // A zero spacing returns 0 instead of dividing by zero.
  if (tick_spacing == 0) return 0;
  return static_cast<std::int32_t>(start_of(tick, array_len(tick_spacing)));
}

bool check_is_valid_start_index(std::int32_t start_index, std::uint16_t tick_spacing) {
  if (tick_spacing == 0) return false;
  if (start_index > MAX_TICK) return false;
  // MIN_TICK need not be a multiple of 60·s, so the only start below it that is accepted is the
  // floor of the array holding it.
  if (start_index < MIN_TICK) return start_index == clmm_array_start_index(MIN_TICK, tick_spacing);
  return start_index % array_len(tick_spacing) == 0;
}

const RaydiumClmmTick* clmm_next_initialized_tick(const TickArrayState& array,
                                                  std::int32_t current_tick,
                                                  std::uint16_t tick_spacing, bool sells_token_0) {
  if (tick_spacing == 0) return nullptr;
  // The current tick lies in another array, so the caller must move on to the next array.
  if (clmm_array_start_index(current_tick, tick_spacing) != array.start_index) return nullptr;
  const std::int64_t offset = (std::int64_t{current_tick} - array.start_index) / tick_spacing;
  if (sells_token_0) {
    for (std::int64_t i = offset; i >= 0; --i)
      if (array.ticks[static_cast<std::size_t>(i)].is_initialized())
        return &array.ticks[static_cast<std::size_t>(i)];
  } else {
    // Buying skips the current tick's own slot and looks only strictly above it.
    for (std::int64_t i = offset + 1; i < TICK_ARRAY_SIZE; ++i)
      if (array.ticks[static_cast<std::size_t>(i)].is_initialized())
        return &array.ticks[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

Result<const RaydiumClmmTick*> clmm_first_initialized_tick(const TickArrayState& array,
                                                           bool sells_token_0) {
  if (sells_token_0) {
    for (std::size_t i = array.ticks.size(); i-- > 0;)
      if (array.ticks[i].is_initialized()) return &array.ticks[i];
  } else {
    for (const auto& tick : array.ticks)
      if (tick.is_initialized()) return &tick;
  }
  return fail(RaydiumClmmErrorCode::InvaildTickArray);
}

Result<std::pair<bool, std::int32_t>> clmm_current_array_in_bitmap(const U1024& bitmap,
                                                                   std::int32_t tick,
                                                                   std::uint16_t tick_spacing) {
  if (tick < MIN_TICK || tick > MAX_TICK) return fail(RaydiumClmmErrorCode::InvaildTickIndex);
  if (tick_spacing == 0) return fail(zero_spacing());
  const std::int64_t n = array_len(tick_spacing);
  const std::int64_t c = pool_bit(tick, n);
  // A position outside [0, 1024) counts as unmarked instead of reading past the bitmap.
  const bool set = c >= 0 && c < POOL_BITMAP_BITS && bitmap.bit(static_cast<unsigned>(c));
  return std::pair{set, static_cast<std::int32_t>((c - 512) * n)};
}

Result<std::pair<bool, std::int32_t>> clmm_next_array_in_bitmap(const U1024& bitmap,
                                                                std::int32_t last_start,
                                                                std::uint16_t tick_spacing,
                                                                bool sells_token_0) {
  if (!check_is_valid_start_index(last_start, tick_spacing))
    return fail(
        "assertion failed: TickArrayState::check_is_valid_start_index(last_tick_array_start_index,"
        "\n    tick_spacing)");
  const std::int64_t n = array_len(tick_spacing), w = bitmap_len(tick_spacing);
  const std::int64_t next = sells_token_0 ? last_start - n : last_start + n;
  // The next array lies outside the pool bitmap, so `last_start` is returned unchanged and the
  // caller resumes from it in the extension.
  if (next < -w || next >= w) return std::pair{false, last_start};
  const auto c = static_cast<unsigned>(pool_bit(next, n));
  if (sells_token_0) {
    // Shifting left by 1023 − c puts bit c on top and drops the bits above it. The leading zeros
    // then measure the distance down to the nearest set bit: with c = 511 and bit 509 set, z = 2
    // and the start is −3·n.
    const U1024 shifted = bitmap << (POOL_BITMAP_BITS - 1 - c);
    // Nothing at or below c: the result is the lower edge −W, from which the extension search
    // continues.
    if (shifted.is_zero()) return std::pair{false, static_cast<std::int32_t>(-w)};
    const std::int64_t z = shifted.leading_zeros();
    return std::pair{true, static_cast<std::int32_t>((c - z - 512) * n)};
  }
  // Shifting right by c drops the bits below c; when nothing is left, the result is the last array
  // start W − n.
  const U1024 shifted = bitmap >> c;
  if (shifted.is_zero()) return std::pair{false, static_cast<std::int32_t>(w - n)};
  const std::int64_t z = trailing_zeros(shifted);
  return std::pair{true, static_cast<std::int32_t>((c + z - 512) * n)};
}

Result<std::pair<std::size_t, const U512*>> clmm_extension_bitmap_for(
    const RaydiumClmmBitmapExtension& extension, std::int32_t start, std::uint16_t tick_spacing) {
  if (!check_is_valid_start_index(start, tick_spacing))
    return fail(RaydiumClmmErrorCode::InvaildTickIndex);
  const std::int64_t w = bitmap_len(tick_spacing);
  // A spacing whose pool bitmap already covers the whole tick range has no extension to use.
  if (!(MAX_TICK > w))
    return fail(
        clmm_require_error(REQUIRE_GT_VIOLATED, std::to_string(MAX_TICK), std::to_string(w)));
  if (start >= -w && start < w) return fail(RaydiumClmmErrorCode::InvalidTickArrayBoundary);
  const std::int64_t magnitude = start < 0 ? -std::int64_t{start} : start;
  std::int64_t offset = magnitude / w - 1;
  // With s = 1, start −30,780 falls in negative bitmap 0, and so does −61,440, whose magnitude is
  // an exact multiple of W. So each negative bitmap k covers starts from −(k+2)·W up to but not
  // including −(k+1)·W.
  if (start < 0 && magnitude % w == 0) --offset;
  // Every valid start lies within 14 bitmaps of the pool's range; guard odd data all the same.
  if (offset < 0 || offset >= static_cast<std::int64_t>(EXTENSION_BITMAPS))
    return fail(RaydiumClmmErrorCode::InvaildTickIndex);
  const auto index = static_cast<std::size_t>(offset);
  return std::pair{
      index, start < 0 ? &extension.negative_bitmaps[index] : &extension.positive_bitmaps[index]};
}

Result<std::pair<bool, std::int32_t>> clmm_next_array_in_extension(
    const RaydiumClmmBitmapExtension& extension, std::int32_t last_start,
    std::uint16_t tick_spacing, bool sells_token_0) {
  if (tick_spacing == 0) return fail(zero_spacing());
  const std::int64_t n = array_len(tick_spacing), w = bitmap_len(tick_spacing);
  const std::int64_t next = sells_token_0 ? last_start - n : last_start + n;
  // Here `next` lies outside [MIN_TICK, MAX_TICK], which is the condition the caller uses to end
  // its search.
  if (next < start_of(MIN_TICK, n) || next > start_of(MAX_TICK, n))
    return std::pair{false, static_cast<std::int32_t>(next)};
  const auto next32 = static_cast<std::int32_t>(next);
  const auto [index, bitmap] =
      KESTROM_TRY(clmm_extension_bitmap_for(extension, next32, tick_spacing));
  (void)index;
  const std::int64_t magnitude = next < 0 ? -next : next;
  std::int64_t m = magnitude / w;
  if (next < 0 && magnitude % w != 0) ++m;
  // Bounds of the bitmap holding `next`: for −30,780 with s = 1, m rounds up to 2, so the bounds
  // are [−61,440, −30,720).
  const std::int64_t lower = next < 0 ? -w * m : w * m;
  const std::int64_t upper = lower + w;
  const unsigned o = extension_offset(next, tick_spacing);
  if (sells_token_0) {
    const U512 shifted = *bitmap << (EXTENSION_BITMAP_BITS - 1 - o);
    if (shifted.is_zero()) return std::pair{false, static_cast<std::int32_t>(lower)};
    // Same shift as in the pool bitmap, but the found start is counted back from `next` directly.
    return std::pair{true, static_cast<std::int32_t>(next - shifted.leading_zeros() * n)};
  }
  const U512 shifted = *bitmap >> o;
  if (shifted.is_zero()) return std::pair{false, static_cast<std::int32_t>(upper - n)};
  return std::pair{true, static_cast<std::int32_t>(next + trailing_zeros(shifted) * n)};
}

Result<std::optional<std::int32_t>> clmm_next_initialized_tick_array(
    const RaydiumClmmPoolState& pool, const RaydiumClmmBitmapExtension* extension,
    std::int32_t last_start, bool sells_token_0) {
  const std::uint16_t s = pool.tick_spacing;
  if (s == 0) return fail(zero_spacing());
  // Each pass tries the pool bitmap and then the extension, and an unfound search hands back an
  // edge that becomes the new `last`. So each pass reaches at least one bitmap farther until the
  // edge leaves the tick range.
  std::int32_t last = clmm_array_start_index(last_start, s);
  while (true) {
    const auto [found, start] =
        KESTROM_TRY(clmm_next_array_in_bitmap(pool.array_bitmap, last, s, sells_token_0));
    if (found) return std::optional<std::int32_t>(start);
    last = start;
    // The pool bitmap is exhausted, and only an extension can continue the search.
    if (extension == nullptr)
      return fail(RaydiumClmmErrorCode::MissingTickArrayBitmapExtensionAccount);
    const auto [found_ext, start_ext] =
        KESTROM_TRY(clmm_next_array_in_extension(*extension, last, s, sells_token_0));
    if (found_ext) return std::optional<std::int32_t>(start_ext);
    last = start_ext;
    if (last < MIN_TICK || last > MAX_TICK) return std::optional<std::int32_t>();
  }
}

Result<std::pair<bool, std::int32_t>> clmm_first_initialized_tick_array(
    const RaydiumClmmPoolState& pool, const RaydiumClmmBitmapExtension* extension,
    bool sells_token_0) {
  const std::uint16_t s = pool.tick_spacing;
  if (s == 0) return fail(zero_spacing());
  const std::int32_t start = clmm_array_start_index(pool.current_tick, s);
  bool initialized = false;
  // The current array's start decides which bitmap holds its mark.
  if (in_pool_range(start, s)) {
    initialized =
        KESTROM_TRY(clmm_current_array_in_bitmap(pool.array_bitmap, pool.current_tick, s)).first;
  } else {
    if (extension == nullptr)
      return fail(RaydiumClmmErrorCode::MissingTickArrayBitmapExtensionAccount);
    const auto [index, bitmap] = KESTROM_TRY(clmm_extension_bitmap_for(*extension, start, s));
    (void)index;
    initialized = bitmap->bit(extension_offset(start, s));
  }
  // An unmarked current array is skipped: the search starts strictly beyond it, and the pair
  // reports false.
  if (initialized) return std::pair{true, start};
  const auto next =
      KESTROM_TRY(clmm_next_initialized_tick_array(pool, extension, start, sells_token_0));
  if (!next) return fail(RaydiumClmmErrorCode::InsufficientLiquidityForDirection);
  return std::pair{false, *next};
}

}  // namespace kestrom::pools::raydium_clmm
