/*
 * Implements arithmetic, rounding, conversions, parsing and printing for Decimal. A Decimal is a
 * sign, a mantissa of at most kMaxMantissa (just below 2^96) and a decimal scale of at most
 * kMaxScale. Addition and multiplication first compute the exact result in u128 or U256. fit then
 * brings that result back into range by dropping as few low digits as possible, rounding half to
 * even. Division instead grows its quotient up to nine digits at a time until nothing more fits.
 * The free helpers in the unnamed namespace are shared by these paths.
 */
#include "math/decimal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace kestrom::math {

namespace {

constexpr u128 kMax96 = Decimal::kMaxMantissa;
// A mantissa that rounded up to 2^96 is shortened by one digit: 2^96 / 10 = ...33.6 rounds to
// ...34.
constexpr u128 kTwoPow96Div10Rounded = (u128{1} << 96) / 10 + 1;

// The table holds 10^0 through 10^38. 10^38 fits in u128 and 10^39 does not.
constexpr std::array<u128, 39> kPow10 = [] {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// kFit[k]: the largest mantissa that can still be multiplied by 10^k within 96 bits.
constexpr std::array<u128, 10> kFit = [] {
  std::array<u128, 10> f{};
  // The division rounds down, so kFit[k] * 10^k never exceeds kMax96.
  for (std::size_t k = 0; k < f.size(); ++k) f[k] = kMax96 / kPow10[k];
  return f;
}();

// The largest k <= 9 with q * 10^k < 2^96.
int max_scale_up(u128 q) {
  // Example: q = 10^20 is above kFit[9] (about 7.9e19) but not above kFit[8] (about 7.9e20), so
  // the result is 8.
  int k = 9;
  while (k > 0 && q > kFit[k]) --k;
  return k;
}

// A mantissa of at most kMax96 together with a scale of at most kMaxScale.
struct Fitted {
  u128 mantissa;
  std::uint32_t scale;
};

// Brings the exact value v / 10^scale (v < 2^192, scale possibly above 28) to a 96-bit mantissa
// and a scale of at most 28, dropping as few trailing digits as possible and rounding half to
// even; nullopt when even scale 0 does not fit.
std::optional<Fitted> fit(const U256& value, int scale) {
  // high is value / 2^96. It fits in 128 bits because value < 2^192. need ends as the first count
  // with 10^need > high.
  const u128 high = (value >> 96).low_u128();
  int need = 0;  // value / 10^need < 2^96  <=>  value / 2^96 < 10^need
  while (need < 38 && kPow10[need] <= high) ++need;
  // The number of digits dropped is the larger of two amounts: those past scale 28, and those
  // needed to get under 2^96. Example: a small value at scale 30 drops 2 digits.
  const int drop = std::max({0, scale - static_cast<int>(Decimal::kMaxScale), need});
  // Dropping more digits than the scale holds would leave a negative scale, so the value is too
  // large.
  if (drop > scale) return std::nullopt;
  if (drop == 0) return Fitted{value.low_u128(), static_cast<std::uint32_t>(scale)};
  const u128 divisor = kPow10[drop];
  u128 q, r;
  // When the upper two limbs are zero, the division runs in u128.
  if (value.limbs[2] == 0 && value.limbs[3] == 0) {
    q = value.low_u128() / divisor;
    r = value.low_u128() - q * divisor;
  } else {
    auto qr = value.div_rem(U256(divisor));
    q = qr->first.low_u128();
    r = qr->second.low_u128();
  }
  const u128 half = divisor / 2;
  // Half to even: a remainder above half rounds up, and exactly half rounds up only an odd q. With
  // one digit dropped, 125 becomes 12 and 135 becomes 14.
  if (r > half || (r == half && (q & 1) != 0)) ++q;
  const int kept = scale - drop;
  // q was below 2^96 before the increment, so here it is exactly 2^96. Its form one digit shorter
  // is the constant, at one less scale.
  if (q > kMax96) {
    if (kept == 0) return std::nullopt;
    return Fitted{kTwoPow96Div10Rounded, static_cast<std::uint32_t>(kept - 1)};
  }
  return Fitted{q, static_cast<std::uint32_t>(kept)};
}

// Values already in range skip the 256-bit path.
std::optional<Fitted> fit(u128 value, int scale) {
  if (value <= kMax96 && scale <= static_cast<int>(Decimal::kMaxScale))
    return Fitted{value, static_cast<std::uint32_t>(scale)};
  return fit(U256(value), scale);
}

// digits indexes kPow10, so it must be at most 38.
U256 scaled_up(u128 mantissa, int digits) {
  return WideUint<2>(mantissa).widening_mul(WideUint<2>(kPow10[digits]));
}

// Trailing-zero removal after an inexact division, as rust_decimal does it: eight zeros at a time
// only while the low 32 bits are all zero, then at most four, two and one. Some zeros survive
// (1 / 10 gives 0.10).
void strip_quotient_zeros(u128& q, int& scale) {
  while ((q & 0xFFFF'FFFF) == 0 && scale >= 8 && q % 100'000'000 == 0) {
    q /= 100'000'000;
    scale -= 8;
  }
  if ((q & 0xF) == 0 && scale >= 4 && q % 10'000 == 0) {
    q /= 10'000;
    scale -= 4;
  }
  if ((q & 0x3) == 0 && scale >= 2 && q % 100 == 0) {
    q /= 100;
    scale -= 2;
  }
  if ((q & 0x1) == 0 && scale >= 1 && q % 10 == 0) {
    q /= 10;
    scale -= 1;
  }
}

// Each side stands for mantissa / 10^scale. The smaller-scale mantissa is scaled up to the other's
// scale. Up to 9 digits the product stays below 2^126 in u128. Beyond that, the comparison runs in
// U256.
std::strong_ordering compare_magnitudes(u128 ma, int sa, u128 mb, int sb) {
  if (sa == sb) return ma <=> mb;
  if (sa < sb) {
    if (sb - sa <= 9) return ma * kPow10[sb - sa] <=> mb;
    return scaled_up(ma, sb - sa) <=> U256(mb);
  }
  if (sa - sb <= 9) return ma <=> mb * kPow10[sa - sb];
  return U256(ma) <=> scaled_up(mb, sa - sb);
}

// x^n as Rust's powi computes it for a run-time exponent (square and multiply).
double powi(double x, int n) {
  double r = 1;
  while (true) {
    if (n & 1) r *= x;
    n /= 2;
    if (n == 0) break;
    x *= x;
  }
  return r;
}

// A u32 as Rust's str::parse reads it: an optional '+' and at least one digit.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps v far from wrapping and rejects anything above 2^32 - 1.
    if (v > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::unexpected<Error> scale_too_large(std::uint64_t scale) {
  return failf("Scale exceeds the maximum precision allowed: {} > {}", scale, Decimal::kMaxScale);
}

}  // namespace

// --- arithmetic
// -----------------------------------------------------------------------------------

std::optional<Decimal> Decimal::add_sub(const Decimal& a, const Decimal& b, bool subtract) {
  // 0 ± b is b at b's scale, with its sign flipped when subtracting.
  if (a.is_zero()) return make(b.unsigned_mantissa(), b.scale(), subtract != b.is_sign_negative());
  // a ± 0 returns a unchanged, keeping a's scale.
  if (b.is_zero()) return a;

  const bool a_negative = a.is_sign_negative();
  // Subtraction is handled as addition of b with its sign flipped.
  const bool b_negative = b.is_sign_negative() != subtract;
  const int sa = static_cast<int>(a.scale());
  const int sb = static_cast<int>(b.scale());
  const int scale = std::max(sa, sb);
  const u128 ma = a.unsigned_mantissa();
  const u128 mb = b.unsigned_mantissa();

  std::optional<Fitted> f;
  bool negative;
  // Each mantissa is below 2^96 and 10^9 is below 2^30. Both scaled operands therefore stay below
  // 2^126, and their sum cannot wrap u128.
  if (scale - std::min(sa, sb) <= 9) {
    // Both operands stay below 2^126 at the common scale.
    const u128 x = ma * kPow10[scale - sa];
    const u128 y = mb * kPow10[scale - sb];
    u128 m;
    // Equal signs add the magnitudes. Different signs subtract the smaller magnitude from the
    // larger and take the larger's sign. Example: 1.5 + (-2.25) gives 150 and 225 at scale 2, so m
    // = 75, negative, which is -0.75.
    if (a_negative == b_negative) {
      m = x + y;
      negative = a_negative;
    } else if (x >= y) {
      m = x - y;
      negative = a_negative;
    } else {
      m = y - x;
      negative = b_negative;
    }
    f = fit(m, scale);
  } else {
    const U256 x = scaled_up(ma, scale - sa);
    const U256 y = scaled_up(mb, scale - sb);
    U256 m;
    if (a_negative == b_negative) {
      // This cannot wrap. Each operand is below 2^96 * 10^28 < 2^190, so the sum stays under the
      // 2^192 bound that fit requires.
      m = x.wrapping_add(y);
      negative = a_negative;
    } else if (x >= y) {
      m = x.wrapping_sub(y);
      negative = a_negative;
    } else {
      m = y.wrapping_sub(x);
      negative = b_negative;
    }
    f = fit(m, scale);
  }
  // fit fails only when even scale 0 cannot hold the result, which is an overflow.
  if (!f) return std::nullopt;
  return make(f->mantissa, f->scale, negative);
}

std::optional<Decimal> Decimal::checked_add(const Decimal& other) const {
  return add_sub(*this, other, false);
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& other) const {
  return add_sub(*this, other, true);
}

std::optional<Decimal> Decimal::checked_mul(const Decimal& other) const {
  // Zero is returned whatever the signs or scales of the operands.
  if (is_zero() || other.is_zero()) return ZERO;
  // The exact product's scale can reach 56 here, and fit brings it back to 28 or less.
  const int scale = static_cast<int>(this->scale() + other.scale());
  const bool negative = is_sign_negative() != other.is_sign_negative();
  const u128 ma = unsigned_mantissa();
  const u128 mb = other.unsigned_mantissa();
  // Two 32-bit mantissas whose product would need more than 19 digits dropped count as zero.
  if ((ma >> 32) == 0 && (mb >> 32) == 0 && scale > 47) return ZERO;
  std::optional<Fitted> f;
  // Two mantissas below 2^64 have a product that fits in u128.
  if ((ma >> 64) == 0 && (mb >> 64) == 0) {
    f = fit(ma * mb, scale);
  } else {
    f = fit(WideUint<2>(ma).widening_mul(WideUint<2>(mb)), scale);
  }
  if (!f) return std::nullopt;
  return make(f->mantissa, f->scale, negative);
}

std::optional<Decimal> Decimal::checked_div(const Decimal& other) const {
  if (other.is_zero()) return std::nullopt;
  if (is_zero()) return ZERO;
  const bool negative = is_sign_negative() != other.is_sign_negative();
  const u128 d = other.unsigned_mantissa();
  // The scale can start negative. For example, 5 / 0.01 begins with q = 5 at scale -2, and the
  // exact branch turns that into 500 at scale 0.
  int scale = static_cast<int>(this->scale()) - static_cast<int>(other.scale());
  u128 q = unsigned_mantissa() / d;
  u128 r = unsigned_mantissa() - q * d;
  bool inexact = false;

  while (true) {
    if (r == 0) {
      if (scale >= 0) break;
      // Exact so far but the scale is negative: append zeros up to scale 0.
      const int k = std::min(9, -scale);
      // Appending k zeros would pass 96 bits, so the quotient overflows.
      if (q > kFit[k]) return std::nullopt;
      q *= kPow10[k];
      scale += k;
      continue;
    }
    inexact = true;
    // k is the number of further digits that keep q * 10^k within 96 bits and the scale at most
    // 28. It is zero once the scale is already 28.
    const int k = scale >= static_cast<int>(kMaxScale)
                      ? 0
                      : std::min(max_scale_up(q), static_cast<int>(kMaxScale) - scale);
    if (k == 0) {
      // No further digit fits: round the last one half to even.
      if (scale < 0) return std::nullopt;
      // Comparing 2r with d avoids halving an odd divisor. r < d < 2^96, so the shift cannot
      // overflow.
      const u128 twice = r << 1;
      if (twice > d || (twice == d && (q & 1) != 0)) {
        ++q;
        if (q > kMax96) {
          if (scale <= 0) return std::nullopt;
          // q was at most kMax96 before the increment, so it is exactly 2^96 here, and it is
          // replaced by its one-digit-shorter form.
          q = kTwoPow96Div10Rounded;
          --scale;
        }
      }
      break;
    }
    // Develop k more digits of the quotient.
    q *= kPow10[k];
    scale += k;
    // r < 2^96 and 10^k ≤ 10^9, so rr stays below 2^126.
    const u128 rr = r * kPow10[k];
    const u128 digits = rr / d;
    q += digits;
    r = rr - digits * d;
    // max_scale_up bounds only q * 10^k, and adding the new digits can still pass 2^96. The last
    // digit is then removed and rounded: above 5, or exactly 5 with a remainder left, always
    // rounds up; an exact 5 rounds up only an odd q.
    if (q > kMax96) {
      // The last digit did not fit after all: drop it, rounding half to even.
      if (scale <= 0) return std::nullopt;
      const u128 digit = q % 10;
      q /= 10;
      --scale;
      if (digit > 5 || (digit == 5 && (r != 0 || (q & 1) != 0))) ++q;
      break;
    }
  }
  // Only inexact quotients lose trailing zeros, so 1.00 / 1 stays 1.00.
  if (inexact) strip_quotient_zeros(q, scale);
  return make(q, static_cast<std::uint32_t>(scale), negative);
}

std::optional<Decimal> Decimal::checked_powu(std::uint64_t exponent) const {
  switch (exponent) {
    case 0:
      return ONE;
    case 1:
      return *this;
    case 2:
      return checked_mul(*this);
    default:
      break;
  }
  Decimal product = ONE;
  std::optional<Decimal> power = *this;
  // bits is the count of binary digits of exponent. For example, 5 gives 3: power is squared twice
  // and multiplied in at bits 0 and 2.
  const int bits = 64 - std::countl_zero(exponent);
  for (int n = 0; n < bits; ++n) {
    // A failed squaring is carried as nullopt. It becomes an error once a set bit needs that
    // power.
    if (n > 0 && power) power = power->checked_mul(*power);
    if ((exponent >> n) & 1) {
      if (!power) return std::nullopt;
      auto p = product.checked_mul(*power);
      if (!p) return std::nullopt;
      product = *p;
    }
  }
  // Repeated multiplication piles up trailing zeros. Exponents of three or more strip them, so
  // 1.0^3 gives 1.
  return product.normalize();
}

std::optional<Decimal> Decimal::checked_powi(std::int64_t exponent) const {
  if (exponent >= 0) return checked_powu(static_cast<std::uint64_t>(exponent));
  // Subtracting in unsigned arithmetic negates INT64_MIN without signed overflow. x^-n is computed
  // as 1 / x^n.
  auto power = checked_powu(0 - static_cast<std::uint64_t>(exponent));
  if (!power) return std::nullopt;
  return ONE.checked_div(*power);
}

Result<Decimal> Decimal::pow10(std::uint32_t n) {
  if (n > kMaxScale) return fail("pow err");
  // For n of at most 28, 10^n is below 2^96 and is made at scale 0.
  return make(kPow10[n], 0, false);
}

// --- rounding
// -------------------------------------------------------------------------------------

Decimal Decimal::normalize() const {
  // Every zero becomes ZERO, whatever its scale or sign. Example: 1.500 becomes 1.5.
  if (is_zero()) return ZERO;
  u128 m = unsigned_mantissa();
  std::uint32_t s = scale();
  while (s > 0 && m % 10 == 0) {
    m /= 10;
    --s;
  }
  return raw(m, s, is_sign_negative());
}

Decimal Decimal::round_dp(std::uint32_t dp) const {
  // A scale already at or below dp is returned as is, so round_dp never adds digits.
  if (scale() <= dp) return *this;
  if (is_zero()) return raw(0, dp, is_sign_negative());
  const u128 divisor = kPow10[scale() - dp];
  u128 q = unsigned_mantissa() / divisor;
  const u128 r = unsigned_mantissa() % divisor;
  const u128 half = divisor / 2;
  // Half to even at dp 0: 2.5 gives 2 and 3.5 gives 4.
  if (r > half || (r == half && (q & 1) != 0)) ++q;
  return make(q, dp, is_sign_negative());
}

Decimal Decimal::trunc() const {
  if (scale() == 0) return *this;
  // Integer division drops every fraction digit, so the result moves towards zero.
  return raw(unsigned_mantissa() / kPow10[scale()], 0, is_sign_negative());
}

Decimal Decimal::fract() const {
  // x - trunc(x) has x's sign. Its magnitude is below 1, so the subtraction cannot fail.
  return *checked_sub(trunc());
}

Decimal Decimal::floor() const {
  if (scale() == 0) return *this;
  const Decimal t = trunc();
  // A negative value with a fraction steps one further down: -1.5 gives -2.
  if (is_sign_negative() && !fract().is_zero()) return *t.checked_sub(ONE);
  return t;
}

Decimal Decimal::ceil() const {
  if (scale() == 0) return *this;
  const Decimal t = trunc();
  // A positive value with a fraction steps one up: 1.5 gives 2.
  if (is_sign_positive() && !fract().is_zero()) return *t.checked_add(ONE);
  return t;
}

// --- conversions
// ----------------------------------------------------------------------------------

std::optional<std::uint64_t> Decimal::to_u64() const {
  if (is_sign_negative()) return std::nullopt;
  // The integer part truncates towards zero, so 2.9 gives 2.
  const u128 t = unsigned_mantissa() / kPow10[scale()];
  if (t > ~std::uint64_t{0}) return std::nullopt;
  return static_cast<std::uint64_t>(t);
}

std::optional<std::int64_t> Decimal::to_i64() const {
  const u128 t = unsigned_mantissa() / kPow10[scale()];
  const u128 limit = u128{1} << 63;
  if (is_sign_negative()) {
    // A negative value may reach 2^63, which is INT64_MIN. A positive value stops at 2^63 - 1.
    if (t > limit) return std::nullopt;
    return static_cast<std::int64_t>(-static_cast<i128>(t));
  }
  if (t >= limit) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<u128> Decimal::to_u128() const {
  if (is_sign_negative()) return std::nullopt;
  return unsigned_mantissa() / kPow10[scale()];
}

i128 Decimal::to_i128() const {
  // The mantissa is below 2^96, so the integer part always fits in i128.
  const i128 t = static_cast<i128>(unsigned_mantissa() / kPow10[scale()]);
  return is_sign_negative() ? -t : t;
}

double Decimal::to_f64() const {
  if (scale() == 0) return static_cast<double>(mantissa());
  const u128 m = unsigned_mantissa();
  const u128 p = kPow10[scale()];
  // The integer and fraction parts are converted separately, so a large integer part loses no
  // digits to the division.
  const double integral = static_cast<double>(m / p);
  const double fraction = static_cast<double>(m % p) / static_cast<double>(p);
  if (fraction == 0) return is_sign_negative() ? -integral : integral;
  // Sum the parts, then round to the decimal's own number of digits to shed the sum's error.
  const double round_to = powi(10.0, static_cast<int>(scale()));
  // Example: 0.1 has integral 0 and fraction 1/10. It is scaled by 10, rounded and divided back by
  // 10.
  const double rounded = std::round((integral + fraction) * round_to) / round_to;
  return is_sign_negative() ? -rounded : rounded;
}

std::optional<Decimal> Decimal::from_binary_float(double value, bool drop_excess_digits) {
  if (!std::isfinite(value)) return std::nullopt;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // ±0 keeps its sign at scale 0.
  if (biased_exponent == 0 && fraction == 0) return raw(0, 0, negative);

  // value = m * 2^exp2 = m * 5^-exp2 * 10^exp2: fold the power of five into the mantissa, halving
  // (and losing a low bit) whenever multiplying by five would pass 96 bits.
  int exp2 = biased_exponent - 1023;
  u128 m = fraction;
  // Subnormals have an exponent of 1 - 1023 and no implicit leading bit.
  if (biased_exponent == 0) {
    exp2 += 1;  // subnormal
  } else {
    m |= std::uint64_t{1} << 52;
  }
  // m is now an integer, and value = m * 2^exp2.
  exp2 -= 52;
  int exp5 = -exp2;
  int exp10 = exp2;
  // Each factor 2^-1 equals 5 * 10^-1, and exp10 already counts the 10^-1. Multiplying m by 5 pays
  // it off. Halving m and raising exp10 pays it off too, since m/2 * 10 = 5m. The low bit is lost
  // only for an odd m that cannot take the 5.
  while (exp5 > 0) {
    --exp5;
    if ((m & 1) == 0) {
      ++exp10;
      m >>= 1;
    } else if (m * 5 <= kMax96) {
      m *= 5;
    } else {
      ++exp10;
      m >>= 1;
    }
  }
  // Each factor 2 equals 10 / 5. A left shift with exp10 lowered pays off the 10 while bit 95 is
  // free; after that, m is divided by 5 instead.
  while (exp5 < 0) {
    if ((m >> 95) == 0) {
      --exp10;
      ++exp5;
      m <<= 1;
    } else if (exp10 * 2 > -exp5) {
      return std::nullopt;
    } else {
      ++exp5;
      m /= 5;
    }
  }
  while (exp10 > 0) {
    // Multiplying out a positive decimal exponent must stay within 96 bits, or there is no Decimal
    // for the value.
    if (m * 10 > kMax96) return std::nullopt;
    m *= 10;
    --exp10;
  }
  // More than 28 decimals: digits are dropped, rounding half up. If every digit drops out, the
  // result is zero at scale 0.
  while (exp10 < -static_cast<int>(kMaxScale)) {
    const u128 rem = m % 10;
    m /= 10;
    ++exp10;
    if (m == 0) {
      exp10 = 0;
    } else if (rem >= 5) {
      ++m;
    }
  }
  if (drop_excess_digits) {
    // Keep no more digits than the double's 53 bits carry, then drop trailing zeros.
    while (exp10 < 0 && m >= (u128{1} << 52)) {
      const u128 rem = m % 10;
      m /= 10;
      ++exp10;
      if (rem >= 5) ++m;
    }
    while (exp10 < 0 && m % 10 == 0) {
      m /= 10;
      ++exp10;
    }
  }
  return raw(m, static_cast<std::uint32_t>(-exp10), negative);
}

std::optional<Decimal> Decimal::from_f64(double value) {
  // Drops the digits beyond what the double carries, so the result has few digits. from_f64_retain
  // keeps all of them up to scale 28.
  return from_binary_float(value, true);
}

std::optional<Decimal> Decimal::from_f64_retain(double value) {
  return from_binary_float(value, false);
}

Result<Decimal> Decimal::try_from_f64(double value) {
  if (auto d = from_f64(value)) return *d;
  return fail("Error while converting to Decimal");
}

// --- text
// -----------------------------------------------------------------------------------------

Result<Decimal> Decimal::from_str(std::string_view text) {
  if (text.empty()) return fail("Invalid decimal: empty");
  // The error text depends on the offending character.
  auto bad_character = [](char c) {
    if (c == '.') return fail("Invalid decimal: two decimal points");
    if (c == '_') return fail("Invalid decimal: must start lead with a number");
    return fail("Invalid decimal: unknown character");
  };

  std::size_t pos = 0;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    pos = 1;
  } else if (text[0] == '+') {
    pos = 1;
  }
  u128 m = 0;
  std::uint32_t scale = 0;
  bool point = false;
  bool any_digit = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (point && scale >= kMaxScale) {
      // 28 fractional digits read: the next character only decides the rounding, the rest of
      // the text is not read.
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c != '_' && c != '.') {
        return bad_character(c);
      }
      // The first dropped digit rounds half up. If that carry pushes m past kMax96, parsing fails.
      if (digit >= 5 && ++m > kMax96) return fail("Invalid decimal: overflow when rounding");
      break;
    }
    if (c >= '0' && c <= '9') {
      const unsigned digit = static_cast<unsigned>(c - '0');
      const u128 next = m * 10 + digit;
      // Too many digits before the point is an overflow. After the point, the extra digits are
      // rounded away.
      if (next > kMax96) {
        if (!point) return fail("Invalid decimal: overflow from too many digits");
        // Too many significant digits after the point: round on this one, drop the rest.
        if (digit >= 5 && ++m > kMax96) return fail("Invalid decimal: overflow when rounding");
        break;
      }
      m = next;
      if (point) ++scale;
      any_digit = true;
    } else if (c == '.' && !point) {
      // A second '.' falls through to bad_character, which reports two decimal points. A '_'
      // before any digit fails the same way.
      point = true;
    } else if (c == '_' && any_digit) {
      // digit separator
    } else {
      return bad_character(c);
    }
  }
  // Inputs such as "-", "." or "_" have no digit and are rejected.
  if (!any_digit) return fail("Invalid decimal: no digits found");
  return make(m, scale, negative);
}

Result<Decimal> Decimal::from_scientific(std::string_view text) {
  // The text before the first e or E must parse as a plain decimal.
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return fail("Failed to parse");
  Decimal base = KESTROM_TRY(from_str(text.substr(0, e)));
  std::string_view exponent_text = text.substr(e + 1);
  const std::uint32_t current = base.scale();
  const bool negative = base.is_sign_negative();
  const u128 m = base.unsigned_mantissa();

  if (!exponent_text.empty() && exponent_text[0] == '-') {
    auto exponent = parse_u32(exponent_text.substr(1));
    if (!exponent) return fail("Failed to parse");
    if (*exponent > kMaxScale) return scale_too_large(*exponent);
    // A negative exponent only raises the scale. Example: "1.5e-3" is m = 15 at scale 1 + 3 = 4,
    // which is 0.0015.
    if (current + *exponent > kMaxScale) return scale_too_large(current + *exponent);
    return raw(m, current + *exponent, negative);
  }
  auto exponent = parse_u32(exponent_text);
  if (!exponent) return fail("Failed to parse");
  // An exponent up to the current scale just lowers it. Example: "1.25e2" is 125 at scale 0.
  if (*exponent <= current) return raw(m, current - *exponent, negative);
  if (*exponent > kMaxScale) return scale_too_large(*exponent);
  // Multiply by 10^exponent in at most two steps of 10^19, then drop the zeros this leaves.
  std::uint32_t left = *exponent;
  while (left > 0) {
    const std::uint32_t step = std::min<std::uint32_t>(left, 19);
    left -= step;
    auto product = base.checked_mul(make(kPow10[step], 0, false));
    if (!product) return fail("Number exceeds maximum value that can be represented.");
    base = *product;
  }
  return base.normalize();
}

Result<Decimal> Decimal::from_str_or_scientific(std::string_view text) {
  auto plain = from_str(text);
  // The plain form is tried first. When both forms fail, the plain form's error is the one
  // returned.
  if (plain) return plain;
  if (auto scientific = from_scientific(text)) return scientific;
  return plain;
}

std::string Decimal::to_string() const {
  // A zero prints no mantissa digits, so padding alone produces its fraction, for example "0.00"
  // at scale 2.
  std::string digits = is_zero() ? std::string() : fmt::format("{}", unsigned_mantissa());
  const std::size_t s = scale();
  // Digits are left-padded to the scale. Example: mantissa 5 at scale 3 becomes "005", which
  // prints as "0.005".
  if (digits.size() < s) digits.insert(0, s - digits.size(), '0');
  const std::size_t whole = digits.size() - s;
  std::string out;
  out.reserve(digits.size() + 3);
  if (is_sign_negative()) out += '-';
  if (whole == 0) {
    out += '0';
  } else {
    out.append(digits, 0, whole);
  }
  if (s > 0) {
    out += '.';
    out.append(digits, whole, s);
  }
  return out;
}

std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) {
  const bool a_zero = a.is_zero();
  const bool b_zero = b.is_zero();
  if (a_zero || b_zero) {
    // Zeros compare equivalent whatever their sign or scale.
    if (a_zero && b_zero) return std::weak_ordering::equivalent;
    if (a_zero)
      return b.is_sign_negative() ? std::weak_ordering::greater : std::weak_ordering::less;
    return a.is_sign_negative() ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (a.is_sign_negative() != b.is_sign_negative())
    return a.is_sign_negative() ? std::weak_ordering::less : std::weak_ordering::greater;
  const auto magnitude = compare_magnitudes(a.unsigned_mantissa(), static_cast<int>(a.scale()),
                                            b.unsigned_mantissa(), static_cast<int>(b.scale()));
  // Equal signs compare magnitudes, and for negatives the order is reversed. The ordering is weak
  // because 1.0 and 1.00 are equivalent but stored differently.
  return a.is_sign_negative() ? 0 <=> magnitude : magnitude <=> 0;
}

}  // namespace kestrom::math
