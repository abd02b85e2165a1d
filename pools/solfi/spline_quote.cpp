/*
 * Quotes a swap against a SolFi market: the stored price is shifted by an inventory skew, the
 * amount is converted at that price with the decimal exponent, and the output is cut by a spread
 * built from two splines and a multiplier. Bad stored values are reported as invalid account data,
 * and results that do not fit as arithmetic-overflow program errors.
 */
#include "pools/solfi/spline_quote.h"

#include <algorithm>
#include <limits>

#include "math/checked.h"
#include "solana/program_error.h"

namespace kestrom::pools::solfi {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr std::uint64_t SKEW_ONE = 10'000'000;  // the adjustment's unit: 10^-7 of the price
constexpr std::uint64_t SPREAD_ONE = 10'000'000;
constexpr std::uint64_t FACTOR_MIN = 1'000;
constexpr std::uint64_t FACTOR_MAX = 100'000;
constexpr u128 SPREAD_PRODUCT_LIMIT = 10'000'001'000'000'000;
constexpr std::uint64_t SPREAD_PRODUCT_UNIT = 1'000'000'000;
constexpr u128 U64_LIMIT = u128{1} << 64;

Error overflow(std::string detail) {
  return solana::program_error(solana::ARITHMETIC_OVERFLOW_MESSAGE, std::move(detail));
}

// 10^|exponent|, or nothing beyond 64 bits.
std::optional<std::uint64_t> power_of_ten(std::int64_t exponent) {
  // Taking the magnitude in unsigned arithmetic keeps INT64_MIN from overflowing on negation; it
  // becomes 2^63 and is refused. 10^19 still fits in 64 bits.
  const std::uint64_t e = exponent < 0 ? 0 - static_cast<std::uint64_t>(exponent)
                                       : static_cast<std::uint64_t>(exponent);
  if (e > 19) return std::nullopt;
  std::uint64_t p = 1;
  for (std::uint64_t i = 0; i < e; ++i) p *= 10;
  return p;
}

std::optional<u128> mul_u128(u128 a, u128 b) {
  u128 r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

Result<std::uint64_t> interpolate(std::uint64_t x, std::uint64_t x0, std::uint64_t y0,
                                  std::uint64_t x1, std::uint64_t y1) {
  if (y1 < y0) return fail(solana::invalid_account_data("SolFi spline y decreases"));
  const std::uint64_t gap = x1 - x0;  // x0 <= x < x1 here
  const auto scaled = math::checked_mul(x - x0, y1 - y0);
  // Adding half the gap before dividing rounds to the nearest value, halves up: from (0,0) to
  // (3,10), x 1 gives 11/3 = 3 and x 2 gives 21/3 = 7.
  const auto rounded = scaled ? math::checked_add(*scaled, gap / 2) : scaled;
  const auto y = rounded ? math::checked_add(y0, *rounded / gap) : rounded;
  if (!y) return fail(overflow("SolFi spline interpolation beyond 64 bits"));
  return *y;
}

}  // namespace

Result<std::uint64_t> solfi_spline_value(const SolfiSpline& s, std::uint64_t x) {
  if (s.n > SOLFI_SPLINE_POINTS)
    return fail(solana::invalid_account_data(fmt::format("SolFi spline has {} points", s.n)));
  if (s.n == 0) return 0;
  if (s.n == 1 || x <= s.x[0]) return s.y[0];
  // On entry x is above x[0], and a pass that continues has seen x above x[j], so interpolate
  // always gets x0 < x < x1 and a nonzero gap; points whose x does not increase are passed over.
  for (std::size_t j = 1; j < s.n; ++j) {
    if (x < s.x[j]) return interpolate(x, s.x[j - 1], s.y[j - 1], s.x[j], s.y[j]);
    if (j == s.n - 1) return s.y[j];
    if (x == s.x[j]) return s.y[j];
  }
  return s.y[s.n - 1];  // not reached: the last point answers
}

Result<std::optional<std::uint64_t>> solfi_adjusted_price(const SolfiMarket& m, std::uint64_t base,
                                                          std::uint64_t quote) {
  const auto p10 = power_of_ten(m.price_exponent);
  if (!p10) return fail(solana::invalid_account_data("SolFi price exponent beyond 10^19"));
  std::optional<u128> value = mul_u128(base, m.price);
  if (value && m.price_exponent > 0) value = mul_u128(*value, *p10);
  if (value && m.price_exponent <= 0) *value /= *p10;
  if (!value || *value >= U64_LIMIT)
    return fail(solana::invalid_account_data("SolFi base value beyond 64 bits"));

  // The inventory difference in quote units, halved; it must be a signed 64-bit value.
  const i128 d = static_cast<i128>(quote) - static_cast<i128>(*value);
  if (d < std::numeric_limits<std::int64_t>::min() || d > std::numeric_limits<std::int64_t>::max())
    return fail(overflow("SolFi inventory difference beyond 64 bits"));
  const std::int64_t h = static_cast<std::int64_t>(d) / 2;
  std::int64_t t;
  if (__builtin_mul_overflow(h, m.skew_multiplier, &t)) return fail(overflow("SolFi skew"));
  if (m.skew_divisor == 0 ||
      (t == std::numeric_limits<std::int64_t>::min() && m.skew_divisor == -1))
    return fail(overflow("SolFi skew divisor"));
  // Example: base 100 at price 3 and exponent 0 is worth 300; quote 500 gives h 100, and
  // multiplier 10 over divisor 4 gives q 250, which a skew_max of 200 clamps to 200.
  const std::int64_t q = t / m.skew_divisor;

  const i128 lower = -static_cast<i128>(m.skew_min);
  const i128 upper = m.skew_max;
  if (upper < lower) return std::optional<std::uint64_t>();  // no range: the market is not quoted
  const i128 adj = std::clamp<i128>(q, lower, upper);

  // A zero price gives 0 only after the range check, so an empty range still leaves the market
  // unquoted.
  if (m.price == 0) return std::optional<std::uint64_t>(0);
  // Example: adj 50,000 on price 2,000,000 gives factor 10,050,000 and price 2,010,000.
  const i128 factor = static_cast<i128>(SKEW_ONE) + adj;
  if (factor < 0) return fail(overflow("SolFi price factor below zero"));
  const u128 price = static_cast<u128>(m.price) * static_cast<u128>(factor) / SKEW_ONE;
  if (price >= U64_LIMIT) return fail(overflow("SolFi adjusted price beyond 64 bits"));
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(price));
}

Result<std::uint64_t> solfi_spline_quote(const SolfiMarket& m, std::uint64_t amount, SolfiSide side,
                                         std::uint64_t slot, std::uint64_t base,
                                         std::uint64_t quote) {
  const auto adjusted = KESTROM_TRY(solfi_adjusted_price(m, base, quote));
  if (!adjusted) return 0;
  const u128 price = *adjusted;
  const u128 p10 = *power_of_ten(m.price_exponent);  // checked by the adjusted price
  const std::int64_t k = m.price_exponent;

  std::optional<u128> raw;
  std::uint64_t size = 0;  // the trade size in quote units
  if (side == SolfiSide::QuoteIn) {
    if (price == 0) return fail(overflow("SolFi price is 0"));
    // amount times p10 fits in 128 bits because both are below 2^64; with a positive exponent the
    // two divisions each truncate.
    raw = k < 0 ? u128{amount} * p10 / price : u128{amount} / p10 / price;
    size = amount;
  } else {
    raw = mul_u128(amount, price);
    if (raw && k > 0) raw = mul_u128(*raw, p10);
    if (raw && k <= 0) *raw /= p10;
  }
  if (!raw || *raw >= U64_LIMIT) return fail(overflow("SolFi raw output beyond 64 bits"));
  const auto out = static_cast<std::uint64_t>(*raw);
  // The size spline always sees quote units: the input for QuoteIn, the output for BaseIn.
  if (side == SolfiSide::BaseIn) size = out;

  const std::uint64_t s = KESTROM_TRY(solfi_spline_value(m.size_spline, size));
  const std::uint64_t age = slot > m.price_update_slot ? slot - m.price_update_slot : 0;
  const std::uint64_t g =
      std::clamp(KESTROM_TRY(solfi_spline_value(m.age_spline, age)), FACTOR_MIN, FACTOR_MAX);
  const std::uint64_t f = std::clamp(m.spread_multiplier, FACTOR_MIN, FACTOR_MAX);
  const u128 product = u128{s} * g * f;  // below 2^64 x 10^10
  // Below this limit, product / 10^9 is at most 10^7, so the spread never exceeds SPREAD_ONE and
  // the subtraction below cannot wrap.
  if (product >= SPREAD_PRODUCT_LIMIT) return fail(overflow("SolFi spread"));
  const auto spread = static_cast<std::uint64_t>(product / SPREAD_PRODUCT_UNIT);
  // Example: s 1,000, g 1,000 and f 10,000 give product 10^10 and spread 10, so an output of
  // 1,000,000,000 becomes 999,999,000; the result never exceeds out.
  return static_cast<std::uint64_t>(u128{out} * (SPREAD_ONE - spread) / SPREAD_ONE);
}

}  // namespace kestrom::pools::solfi
