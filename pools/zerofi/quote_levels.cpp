/*
 * Quotes a swap against the market's ten liquidity levels in floating point, with saturating
 * integer arithmetic around it. zerofi_quote_levels returns an empty fill for NaN prices, disabled
 * trading, an empty skew range, a market not flagged as a quote, or an expired price. Otherwise it
 * caps the input to the room under the in-vault's limit and walks the levels in order. Each level
 * takes up to its size at the base price, moved up by inventory skew and down by a spread that
 * grows with the price's age. The output is capped at what the out-vault holds above its floor.
 */
#include "pools/zerofi/quote_levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrom::pools::zerofi {
namespace {

using i32 = std::int32_t;
using u64 = std::uint64_t;

constexpr u64 U64_MAX = std::numeric_limits<u64>::max();
constexpr u64 AGE_ONE = 1'000;
constexpr u64 SPREAD_SCALE_UNIT = 1'000'000;
constexpr u64 LEVEL_SPREAD_MAX = 2'147'483'647;
// One skew or spread unit moves the price by 10^-7 of itself.
constexpr double PRICE_UNIT = 1e-7;

i32 sat_i32(std::int64_t v) {
  return static_cast<i32>(std::clamp<std::int64_t>(v, std::numeric_limits<i32>::min(),
                                                   std::numeric_limits<i32>::max()));
}

u64 sat_add(u64 a, u64 b) {
  u64 r;
  return __builtin_add_overflow(a, b, &r) ? U64_MAX : r;
}

u64 sat_mul(u64 a, u64 b) {
  u64 r;
  return __builtin_mul_overflow(a, b, &r) ? U64_MAX : r;
}

u64 sat_sub(u64 a, u64 b) {
  return a > b ? a - b : 0;
}

// The age factor of a level, 1,000 for a fresh price.
u64 age_factor(const ZerofiMarket& m, const ZerofiLevelParams& level, std::int64_t now) {
  const auto start = static_cast<u64>(level.age_start);
  if (now <= 0 || static_cast<u64>(now) <= m.price_time || level.age_start == ZEROFI_AGE_NONE)
    return AGE_ONE;
  const u64 elapsed = static_cast<u64>(now) - m.price_time;
  // later ends the first growth segment; with age_end at ZEROFI_AGE_NONE it is 0xFFFFFFFF, so only
  // age_rate_1 applies.
  const u64 later = std::max<u64>(start, level.age_end);
  u64 n = AGE_ONE;
  // Example: age_start 10, age_end 20, rates 5 and 7, elapsed 25 give 1,000 + 5 x 10 = 1,050, then
  // + 7 x 5 = 1,085. Growth saturates at the u64 maximum.
  if (elapsed > start) n = sat_add(n, sat_mul(m.age_rate_1, std::min(elapsed, later) - start));
  if (level.age_end != ZEROFI_AGE_NONE && elapsed > later)
    n = sat_add(n, sat_mul(m.age_rate_2, elapsed - later));
  return n;
}

// The level's spread in units of 10^-7 of the price, at most 2^31 - 1.
u64 level_spread(const ZerofiMarket& m, const ZerofiLevelParams& level, u64 age) {
  u64 units;
  // Half of spread_units x spread_slope; an overflowing product falls back to the int64 maximum,
  // which drives the spread to its cap.
  const u64 slope = __builtin_mul_overflow(u64{level.spread_units}, m.spread_slope, &units)
                        ? u64{std::numeric_limits<std::int64_t>::max()}
                        : units / 2;
  const u64 p = sat_add(m.spread_base, slope);
  u64 pn, scaled;
  // spread = (spread_base + slope) x age x spread_scale / 1e6; base 100, slope 0, age 1,000 and
  // scale 1,000 give 100 units, 10^-5 of the price.
  if (__builtin_mul_overflow(p, age, &pn) || __builtin_mul_overflow(pn, m.spread_scale, &scaled))
    return LEVEL_SPREAD_MAX;
  return std::min(scaled / SPREAD_SCALE_UNIT, LEVEL_SPREAD_MAX);
}

}  // namespace

std::uint64_t zerofi_saturating_u64(double value) {
  // Written as !(value > 0), so NaN, zero and negatives all give 0; 2^64 and above saturate
  // instead of being cast.
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return U64_MAX;
  return static_cast<u64>(value);
}

ZerofiFill zerofi_quote_levels(const ZerofiMarket& m, std::uint64_t amount, bool x_to_y,
                               std::int64_t now, const ZerofiVaults& vaults) {
  if (std::isnan(m.price_y_to_x) || std::isnan(m.price_x_to_y) || m.trading_enabled == 0) return {};
  const i32 lower = sat_i32(-std::int64_t{m.skew_lower});
  if (m.skew_upper_x_to_y < lower || m.skew_upper_y_to_x < lower) return {};  // no skew range

  // Net skew is x's skew units minus y's plus the market offset, clamped to 32 bits at each step.
  const i32 t = sat_i32(
      std::int64_t{sat_i32(std::int64_t{vaults.info_x.skew_units} - vaults.info_y.skew_units)} +
      m.skew_offset);
  // The y-to-x direction uses the negated skew; each direction clamps into [-skew_lower, its own
  // upper bound].
  const i32 w = x_to_y ? std::clamp(t, lower, m.skew_upper_x_to_y)
                       : std::clamp(sat_i32(-std::int64_t{t}), lower, m.skew_upper_y_to_x);
  const auto& sizes = x_to_y ? m.sizes_x_to_y : m.sizes_y_to_x;
  const double base_price = x_to_y ? m.price_x_to_y : m.price_y_to_x;
  const ZerofiVaultInfo& in_info = x_to_y ? vaults.info_x : vaults.info_y;
  const ZerofiVaultInfo& out_info = x_to_y ? vaults.info_y : vaults.info_x;
  const u64 in_vault = x_to_y ? vaults.amount_x : vaults.amount_y;
  const u64 out_vault = x_to_y ? vaults.amount_y : vaults.amount_x;

  const bool second = m.second_limit_flag != 0;
  // Input is capped by the room left under the in-vault's limit, limit_b under the second-limit
  // flag, else limit_a; a vault at or above it takes nothing.
  const u64 capacity = sat_sub(second ? in_info.limit_b : in_info.limit_a, in_vault);
  const u64 capped = std::min(amount, capacity);
  const u64 out_floor = second ? out_info.limit_b : 0;

  if (m.quote_flag != 1) return {};
  // The price expires at price_time + price_ttl, that second included; a negative now skips this
  // check.
  if (now >= 0 && static_cast<u64>(now) >= sat_add(m.price_time, m.price_ttl)) return {};

  // w in thousands of units: w = 2 becomes 2,000, or 2 x 10^-4 of the price.
  const i32 skew = sat_i32(std::int64_t{w} * 1'000);
  u64 remaining = capped;
  u64 acc = 0;
  for (std::size_t i = 0; i < ZEROFI_LEVELS && remaining > 0; ++i) {
    if (sizes[i] == 0) continue;
    const ZerofiLevelParams& level = m.level_params[i];
    const u64 spread = level_spread(m, level, age_factor(m, level, now));
    const i32 shift = sat_i32(std::int64_t{skew} - static_cast<std::int64_t>(spread));
    // Example: skew 2,000 and spread 500 give shift 1,500, so price = base_price x 1.00015.
    const double price = (static_cast<double>(shift) * PRICE_UNIT + 1.0) * base_price;
    const u64 take = std::min(sizes[i], remaining);
    const double level_out = static_cast<double>(take) * price;
    if (std::isnan(level_out)) return {};
    const u64 out = zerofi_saturating_u64(level_out);
    // An output that truncates to 0 leaves that level's input unconsumed.
    if (out == 0) continue;
    remaining -= take;
    acc = sat_add(acc, out);
  }
  // Input used is the capped amount less what no level took.
  return {capped - remaining, std::min(acc, sat_sub(out_vault, out_floor))};
}

}  // namespace kestrom::pools::zerofi
