/*
 * Prices an exact-input trade against a GoonFi market in integer parts per million.
 * goonfi_bid_ask_quote rejects a stale oracle or an oversized inventory. It then takes the side's
 * bid or ask, skewed by goonfi_skewed_price, and rebuilds each level's used capacity from its fill
 * and the slots since the side's last trade. Finally it walks the levels in order, pricing each at
 * its spread plus any staleness spread and letting goonfi_level_fill take what the level still
 * holds. Arithmetic is checked for overflow or widened to 128 bits, and a failure becomes an empty
 * optional or the numbered error code of the step where it happened.
 */
#include "pools/goonfi/bid_ask_quote.h"

#include <algorithm>
#include <limits>

namespace kestrom::pools::goonfi {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

// One million: the scale of ratios, skew adjustments and the level price factors.
constexpr std::int64_t PPM = 1'000'000;
// The lowest adjustment allowed, which keeps 10^6 + adj at 1 or more so the skewed price is a
// positive multiple of the input price.
constexpr std::int64_t ADJ_MIN = -999'999;
// v / 10^6 truncates toward zero, so any v down to this bound still gives v / 10^6 ≥ −1,000,000
// and a level factor of 0 or more.
constexpr i128 SPREAD_MIN = -1'000'000'999'999;
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

// round(x / d) in parts per million: (x x 10^6 + d / 2) / d, below 2^63.
std::optional<std::int64_t> ratio_ppm(std::int64_t x, std::int64_t d) {
  // A divisor of 0 fails even when x is 0, so a zero skew parameter refuses the price whatever the
  // distance.
  if (d == 0) return std::nullopt;
  const i128 r = (static_cast<i128>(x) * PPM + d / 2) / d;  // x and d are not negative here
  // Results beyond int64 fail, e.g. x = 10^13 with d = 1 gives 10^19.
  if (r > I64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

// The distance up to the cap is divided by a, the excess beyond it by b, each in ppm, and the two
// are added; distance 3,000, cap 1,000, a = 10^6 and b = 4·10^6 give 1,000 + 500 = 1,500.
std::optional<std::int64_t> skew_of(std::int64_t distance, std::int64_t cap, std::int64_t a,
                                    std::int64_t b) {
  const auto near = ratio_ppm(std::min(distance, cap), a);
  const auto far = ratio_ppm(std::max<std::int64_t>(distance - cap, 0), b);
  std::int64_t sum;
  if (!near || !far || __builtin_add_overflow(*near, *far, &sum)) return std::nullopt;
  return sum;
}

std::optional<u128> power_of_ten(std::uint8_t decimals) {
  // Exponents from 64 are refused outright; from 39 the loop's overflow check refuses them, since
  // 10^39 exceeds 2^128.
  if (decimals >= 64) return std::nullopt;
  u128 p = 1;
  for (std::uint8_t i = 0; i < decimals; ++i)
    if (__builtin_mul_overflow(p, u128{10}, &p)) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::uint64_t> goonfi_skewed_price(const GoonfiMarket& m, std::uint64_t price,
                                                 GoonfiSide side, std::uint64_t base) {
  // Non-negative parameters and a base within int64 keep d within ±(2^63 − 1), so −d below cannot
  // overflow.
  if (m.target_base_inventory < 0 || m.skew_cap < 0 || m.skew_a0 < 0 || m.skew_a1 < 0 ||
      m.skew_b0 < 0 || m.skew_b1 < 0 || base > static_cast<std::uint64_t>(I64_MAX))
    return std::nullopt;
  const std::int64_t d = static_cast<std::int64_t>(base) - m.target_base_inventory;
  const bool buy = side == GoonfiSide::Buy;
  std::optional<std::int64_t> adj;
  // Inventory above the target lowers the price (adj = −skew), buys using a1/b1 and sells a0/b0;
  // at or below it the parameter pairs swap and adj is 0 or positive.
  if (d > 0) {
    const auto skew = buy ? skew_of(d, m.skew_cap, m.skew_a1, m.skew_b1)
                          : skew_of(d, m.skew_cap, m.skew_a0, m.skew_b0);
    if (skew) adj = -*skew;
  } else {
    adj = buy ? skew_of(-d, m.skew_cap, m.skew_a0, m.skew_b0)
              : skew_of(-d, m.skew_cap, m.skew_a1, m.skew_b1);
  }
  if (!adj || *adj < ADJ_MIN) return std::nullopt;
  std::uint64_t product;
  // price · (10^6 + adj) must fit 64 bits before the floor division; 1,000,000 with adj −1,500
  // gives 998,500.
  if (__builtin_mul_overflow(price, static_cast<std::uint64_t>(PPM + *adj), &product))
    return std::nullopt;
  return product / PPM;
}

std::optional<GoonfiFill> goonfi_level_fill(const GoonfiMarket& m, GoonfiSide side,
                                            std::uint64_t amount, std::uint64_t consumed,
                                            std::uint64_t price, std::uint64_t available) {
  // A larger consumed would make amount − consumed wrap.
  if (consumed > amount) return std::nullopt;
  const std::uint64_t take = std::min(available, amount - consumed);
  const auto scale = power_of_ten(m.price_decimals);
  if (!scale) return std::nullopt;
  u128 product;
  u128 out;
  // Buy turns quote into base as take · 10^decimals / price, so a zero price fails; 400 at
  // 2,000,000 with 6 decimals gives 200, and a sell of the same gives take · price / 10^decimals =
  // 800.
  if (side == GoonfiSide::Buy) {
    if (price == 0 || __builtin_mul_overflow(u128{take}, *scale, &product)) return std::nullopt;
    out = product / price;
  } else {
    if (__builtin_mul_overflow(u128{take}, u128{price}, &product)) return std::nullopt;
    out = product / *scale;
  }
  // The 128-bit quotient must still fit the 64-bit output.
  if (out > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return GoonfiFill{take, static_cast<std::uint64_t>(out)};
}

std::expected<std::uint64_t, std::uint32_t> goonfi_bid_ask_quote(const GoonfiMarket& m,
                                                                 std::uint64_t amount,
                                                                 GoonfiSide side,
                                                                 std::uint64_t slot,
                                                                 std::uint64_t base) {
  const auto error = [](std::uint32_t code) { return std::unexpected(code); };
  // Compared in 128 bits so the sum cannot wrap; any slot past last_update_slot + stale_threshold
  // is stale.
  if (u128{slot} > u128{m.last_update_slot} + m.stale_threshold) return error(GOONFI_STALE_ORACLE);
  if (base > static_cast<std::uint64_t>(I64_MAX)) return error(GOONFI_INVENTORY_TOO_LARGE);
  const bool buy = side == GoonfiSide::Buy;
  const auto price = goonfi_skewed_price(m, buy ? m.ask_price : m.bid_price, side, base);
  if (!price) return error(GOONFI_NO_PRICE);

  const GoonfiLevels& filled = buy ? m.buy_filled : m.sell_filled;
  const GoonfiLevels& spreads = buy ? m.buy_spreads : m.sell_spreads;
  const GoonfiLevels& capacity = buy ? m.buy_capacity : m.sell_capacity;
  const std::uint64_t last_trade = buy ? m.last_buy_slot : m.last_sell_slot;
  // Buys are priced above the skewed ask, sells below the skewed bid.
  const i128 sign = buy ? 1 : -1;

  if (slot < last_trade) return error(GOONFI_SLOT_BEFORE_LAST_TRADE);
  // recovery_slots is the divisor below.
  if (m.recovery_slots == 0) return error(GOONFI_RECOVERY);
  // Capped so a level never recovers more than its full capacity.
  const std::uint64_t elapsed = std::min(slot - last_trade, m.recovery_slots);
  GoonfiLevels used;
  // Every level is rebuilt, including those after the first zero spread, so an overflow at any of
  // them fails the quote; filled 1,000 and capacity 1,000 after 50 of 100 recovery slots leave 500
  // used.
  for (std::size_t k = 0; k < GOONFI_LEVELS; ++k) {
    std::uint64_t recovered;
    if (__builtin_mul_overflow(elapsed, capacity[k], &recovered)) return error(GOONFI_RECOVERY);
    recovered /= m.recovery_slots;
    used[k] = filled[k] > recovered ? filled[k] - recovered : 0;
  }

  // Each slot past last_update_slot + stale_grace adds stale_spread_rate ppm to every level's
  // spread.
  const u128 grace_end = u128{m.last_update_slot} + m.stale_grace;
  const std::uint64_t late =
      u128{slot} > grace_end ? static_cast<std::uint64_t>(slot - grace_end) : 0;
  std::uint64_t extra;
  if (__builtin_mul_overflow(late, m.stale_spread_rate, &extra)) return error(GOONFI_STALE_SPREAD);

  std::uint64_t consumed = 0;
  std::uint64_t out = 0;
  // Ends once the whole amount is taken; if the levels run out first, only the consumed part is
  // quoted.
  for (std::size_t k = 0; k < GOONFI_LEVELS && consumed != amount; ++k) {
    if (spreads[k] == 0) break;
    std::uint64_t spread;
    i128 v;
    // v = (spread + extra) · sign · spread_factor; with a spread_factor of 10^6, a sell spread of
    // 100 gives v / 10^6 = −100 and a factor of 999,900.
    if (__builtin_add_overflow(spreads[k], extra, &spread) ||
        __builtin_mul_overflow(static_cast<i128>(spread) * sign, static_cast<i128>(m.spread_factor),
                               &v) ||
        v < SPREAD_MIN)
      return error(GOONFI_LEVEL_PRICE);
    const auto factor = static_cast<u128>(v / PPM + PPM);  // not negative above SPREAD_MIN
    u128 product;
    // Below 2^64 · 10^6 so level_price fits 64 bits after the division.
    if (__builtin_mul_overflow(u128{*price}, factor, &product) || product >= (u128{1} << 64) * PPM)
      return error(GOONFI_LEVEL_PRICE);
    const auto level_price = static_cast<std::uint64_t>(product / PPM);
    const std::uint64_t available = capacity[k] > used[k] ? capacity[k] - used[k] : 0;
    const auto fill = goonfi_level_fill(m, side, amount, consumed, level_price, available);
    if (!fill) return error(GOONFI_LEVEL_FILL);
    // used is a local copy, so the market itself is left unchanged.
    if (__builtin_add_overflow(used[k], fill->take, &used[k]) ||
        __builtin_add_overflow(out, fill->out, &out) ||
        __builtin_add_overflow(consumed, fill->take, &consumed))
      return error(GOONFI_ACCUMULATION);
  }
  return out;  // the minimum output is always 0 here, so GOONFI_BELOW_MINIMUM never applies
}

}  // namespace kestrom::pools::goonfi
