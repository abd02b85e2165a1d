/*
 * Implements Fix48 arithmetic by splitting each operand into a sign and a magnitude and working on
 * unsigned 256-bit integers. with_sign then reapplies the sign and yields nothing when the result
 * leaves the signed 128-bit range.
 */
#include "pools/openbook_v2/fix48.h"

#include <cmath>

#include "math/wide_uint.h"

namespace kestrom::pools::openbook_v2 {
namespace {

using u128 = unsigned __int128;
using U256 = math::WideUint<4>;

// The magnitude of the most negative 128-bit value: a negative result may reach it, but a positive
// one may not.
constexpr u128 I128_MIN_MAGNITUDE = u128{1} << 127;

u128 magnitude(__int128 v) {
  // Negating in unsigned arithmetic keeps the most negative value representable; its magnitude
  // comes out as 2^127.
  return v < 0 ? u128(0) - static_cast<u128>(v) : static_cast<u128>(v);
}

// A signed value from its sign and magnitude; nothing when it does not fit 128 bits.
std::optional<Fix48> with_sign(const U256& m, bool negative) {
  const auto small = m.to_u128();
  if (!small) return std::nullopt;
  if (negative) {
    if (*small > I128_MIN_MAGNITUDE) return std::nullopt;
    return Fix48::from_raw(static_cast<__int128>(u128(0) - *small));
  }
  if (*small >= I128_MIN_MAGNITUDE) return std::nullopt;
  return Fix48::from_raw(static_cast<__int128>(*small));
}

}  // namespace

std::optional<Fix48> Fix48::from_f64(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double scaled =
      std::nearbyint(std::ldexp(v, FRAC_BITS));  // exact scaling, then ties-to-even
  const double limit = std::ldexp(1.0, 127);
  // 2^127 is exact in double, so every accepted value converts to __int128 without overflow.
  if (scaled >= limit || scaled < -limit) return std::nullopt;
  return Fix48{static_cast<__int128>(scaled)};
}

std::optional<Fix48> Fix48::checked_mul(Fix48 other) const {
  const bool negative = (raw < 0) != (other.raw < 0);
  // Each magnitude is at most 2^127, so the product is at most 2^254 and the 256-bit multiply
  // cannot overflow.
  const U256 product = U256(magnitude(raw)).checked_mul(U256(magnitude(other.raw))).value();
  U256 shifted = product >> FRAC_BITS;
  // Flooring a negative product rounds its magnitude up when bits were shifted out.
  if (negative && !(product & U256((u128{1} << FRAC_BITS) - 1)).is_zero())
    shifted = shifted.wrapping_add(U256::one());
  return with_sign(shifted, negative && !shifted.is_zero());
}

std::optional<Fix48> Fix48::checked_div(Fix48 other) const {
  if (other.raw == 0) return std::nullopt;
  const bool negative = (raw < 0) != (other.raw < 0);
  // After the shift the dividend is at most 2^175, so it fits; dividing magnitudes truncates
  // toward zero for either sign.
  const auto q = (U256(magnitude(raw)) << FRAC_BITS).checked_div(U256(magnitude(other.raw)));
  return with_sign(*q, negative && !q->is_zero());
}

std::optional<std::int64_t> Fix48::floor_to_i64() const {
  const __int128 whole = raw >> FRAC_BITS;  // arithmetic shift: toward minus infinity
  if (whole < INT64_MIN || whole > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

double Fix48::to_f64() const {
  return std::ldexp(static_cast<double>(raw), -FRAC_BITS);
}

}  // namespace kestrom::pools::openbook_v2
