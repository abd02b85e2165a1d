/*
 * Converts between Invariant ticks and square-root prices, and derives the tick and price bounds
 * of a tick spacing. price_sqrt_at_tick multiplies 12-decimal table factors for each set bit of
 * |tick|. For negative ticks it takes the reciprocal, and then it widens the result to 24
 * decimals. tick_at_price_sqrt runs the other way through a fixed-point binary logarithm, settles
 * between two candidate ticks by calling price_sqrt_at_tick, and aligns down to the spacing. The
 * bound functions share bound_tick and price_of, which return TracedError values and append a
 * location at each level, so the chain of calls is recorded.
 */
#include "pools/invariant/tick_math.h"

#include <array>
#include <bit>
#include <limits>

#include "pools/invariant/errors.h"

namespace kestrom::pools::invariant {
namespace {

constexpr u128 DECIMAL_12 = FIXED_POINT_ONE;

// 1.0001^(2^k / 2) with 12 decimals, for bit k = 1 .. 17 of |tick| (bit 0 is the odd factor).
constexpr std::array<u128, 17> POWERS = {
    1'000'100'000'000,   1'000'200'010'000, 1'000'400'060'004, 1'000'800'280'056,
    1'001'601'200'560,   1'003'204'964'963, 1'006'420'201'726, 1'012'881'622'442,
    1'025'929'181'080,   1'052'530'684'591, 1'107'820'842'005, 1'227'267'017'980,
    1'506'184'333'421,   2'268'591'246'242, 5'146'506'242'525, 26'486'526'504'348,
    701'536'086'265'529,
};
constexpr u128 ODD_FACTOR = 1'000'049'998'750;

constexpr std::uint64_t LOG2_SQRT_1_0001 = 309'801;  // log2(√1.0001) · 2^32
constexpr std::uint64_t NEGATIVE_MARGIN = 300'000;
constexpr std::uint64_t ONE_32 = std::uint64_t{1} << 32;

// Floors to a multiple of `spacing` for negative ticks too, where C++ `%` truncates toward zero:
// -15 with spacing 10 gives rem -5, corrected to 5, so the result is -20. `spacing` must be
// positive.
std::int32_t align_down(std::int32_t tick, std::int32_t spacing) {
  std::int32_t rem = tick % spacing;
  if (rem < 0) rem += spacing;
  return tick - rem;
}

// The product is formed in 64 bits so it can be range-checked before narrowing: spacing 48,408
// gives 2,147,524,104, which is past INT32_MAX, while spacing 6 gives 266,178, which is clamped to
// 221,818.
Traced<std::int32_t> bound_tick(std::uint16_t spacing, std::int32_t sign, std::string_view fn) {
  const std::int64_t product = std::int64_t{spacing} * (TICK_LIMIT - 1) * sign;
  if (product > std::numeric_limits<std::int32_t>::max() ||
      product < std::numeric_limits<std::int32_t>::min())
    return std::unexpected(TracedError("mul overflow", INVARIANT_LOCATION(fn)));
  return sign > 0 ? std::min(static_cast<std::int32_t>(product), MAX_TICK)
                  : std::max(static_cast<std::int32_t>(product), -MAX_TICK);
}

// A failed tick passes on with this function's location appended, so a bound overflow carries two
// trace entries. A failed price becomes a fresh TracedError that keeps only the message.
Traced<Price> price_of(Traced<std::int32_t> tick, std::string_view fn) {
  const std::int32_t t = INVARIANT_TRY_AT(std::move(tick), INVARIANT_LOCATION(fn));
  const auto price = price_sqrt_at_tick(t);
  if (!price) return std::unexpected(TracedError(price.error().message(), INVARIANT_LOCATION(fn)));
  return *price;
}

}  // namespace

Result<Price> price_sqrt_at_tick(std::int32_t tick) {
  // The magnitude is negated in unsigned arithmetic so INT32_MIN has a defined value, which then
  // fails the bound check.
  const std::uint32_t magnitude = tick < 0 ? std::uint32_t{0} - static_cast<std::uint32_t>(tick)
                                           : static_cast<std::uint32_t>(tick);
  if (magnitude > static_cast<std::uint32_t>(MAX_TICK))
    return fail(invariant_math_error_at(InvariantErrorCode::TickOverBounds, 27));
  // Bit 0 contributes the half-step factor. After each later multiplication the product is divided
  // by 10^12, so c stays at 12 decimals and truncates at every step. For tick 3 this is ODD_FACTOR
  // · POWERS[0] / 10^12.
  u128 c = (magnitude & 1) != 0 ? ODD_FACTOR : DECIMAL_12;
  for (std::size_t k = 1; k <= POWERS.size(); ++k)
    if ((magnitude >> k) & 1) c = c * POWERS[k - 1] / DECIMAL_12;
  if (tick >= 0) return Price{c * DECIMAL_12};
  // Negative ticks use the 12-decimal reciprocal, widened afterwards, so the low 12 digits are
  // zero here as well.
  const FixedPoint reciprocal = KESTROM_TRY(big_div(FixedPoint{DECIMAL_12}, FixedPoint{c}));
  return Price{reciprocal.v * DECIMAL_12};
}

Result<std::int32_t> tick_at_price_sqrt(Price price, std::uint16_t spacing) {
  if (spacing == 0) return fail("tick spacing is zero");
  // The cap keeps `price.v << 32` inside 128 bits.
  if (price.v >= (u128{1} << 96)) return fail(invariant_error(InvariantErrorCode::MathError));
  // x is the price in 32.32 fixed point, so 2^32 means 1.0.
  std::uint64_t x = static_cast<std::uint64_t>((price.v << 32) / PRICE_ONE);
  if (x == 0) return fail(invariant_error(InvariantErrorCode::MathError));

  const bool positive = x >= ONE_32;
  // Below 1.0 the logarithm is taken of 2^64/(x+1) instead. For example, a price of 10^24 − 1
  // gives x = 2^32 − 1, and the reciprocal is exactly 2^32, so the log is 0.
  if (!positive) x = static_cast<std::uint64_t>((u128{1} << 64) / (u128{x} + 1));

  // m is the integer part of log2(x), and y is x normalized into [1, 2) in 32.32.
  const unsigned m = static_cast<unsigned>(std::bit_width(x >> 32)) - 1;
  std::uint64_t log = std::uint64_t{m} << 32;
  u128 y = x >> m;
  if (y != ONE_32) {
    // Each round squares y; when y reaches 2, the bit `delta` is set and y is halved. The loop
    // stops at 2^17, so the log keeps 15 fractional bits.
    for (std::uint64_t delta = std::uint64_t{1} << 31; delta >= (std::uint64_t{1} << 17);
         delta >>= 1) {
      y = y * y >> 32;
      if (y >= (u128{1} << 33)) {
        log += delta;
        y >>= 1;
      }
    }
  }

  std::int32_t nearer, farther;
  // Truncating the logarithm can leave the quotient one tick short, so two adjacent candidates are
  // kept and the price comparison below chooses between them.
  if (positive) {
    const auto a = static_cast<std::int32_t>(log / LOG2_SQRT_1_0001);
    nearer = a;
    farther = a + 1;
  } else {
    // On the negative side, NEGATIVE_MARGIN is added before dividing, and the candidates are the
    // negated quotient and the tick below it.
    const auto a = static_cast<std::int32_t>((log + NEGATIVE_MARGIN) / LOG2_SQRT_1_0001);
    nearer = -a;
    farther = -a - 1;
  }
  const std::int32_t s = spacing;
  const std::int32_t nearer_aligned = align_down(nearer, s);
  const std::int32_t farther_aligned = align_down(farther, s);
  // When both candidates align to the same grid tick, no price needs to be computed.
  if (nearer_aligned == farther_aligned) return nearer_aligned;

  std::int32_t result;
  if (positive) {
    // This call fails with TickOverBounds when `farther` lies beyond ±221,818.
    const Price farther_price = KESTROM_TRY(price_sqrt_at_tick(farther));
    result = price >= farther_price ? farther_aligned : nearer_aligned;
  } else {
    const Price nearer_price = KESTROM_TRY(price_sqrt_at_tick(nearer));
    // For the log-0 example above, nearer is 0 and the price is below 1.0, so the result is
    // farther, -1.
    result = nearer_price <= price ? nearer_aligned : farther_aligned;
  }
  return align_down(result, s);
}

Traced<std::int32_t> get_max_tick(std::uint16_t spacing) {
  return bound_tick(spacing, 1, "invariant::math::get_max_tick");
}

Traced<std::int32_t> get_min_tick(std::uint16_t spacing) {
  return bound_tick(spacing, -1, "invariant::math::get_min_tick");
}

Traced<Price> get_max_sqrt_price(std::uint16_t spacing) {
  return price_of(get_max_tick(spacing), "invariant::math::get_max_sqrt_price");
}

Traced<Price> get_min_sqrt_price(std::uint16_t spacing) {
  return price_of(get_min_tick(spacing), "invariant::math::get_min_sqrt_price");
}

}  // namespace kestrom::pools::invariant
