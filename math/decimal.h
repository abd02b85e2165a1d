#pragma once
// Decimal: a signed number with a 96-bit unsigned integer mantissa m and a scale s from 0 to 28,
// worth m / 10^s. It is the decimal of the pool interface (fee percentages), of the price tracker
// (prices, price impact, swap values) and of the quote answers, and it reproduces the results
// of the Rust crate rust_decimal, scale for scale, since those results travel as text.
//
// Scale rules (the scale is part of the value's text: 1 with scale 1 prints "1.0"):
//  - Parsing keeps the digits given: "0.0025" has mantissa 25 and scale 4.
//  - Addition and subtraction: scale max(s1, s2). A zero operand returns the other operand as it
//    is (0.00 + 1.5 = 1.5).
//  - Multiplication: scale s1 + s2 (1.0 * 2.01 = 2.010). A zero operand gives 0 with scale 0.
//  - When a sum or product needs more than 96 bits or more than 28 fractional digits, the
//    smallest possible number of trailing digits is dropped, rounding half to even; when even
//    scale 0 does not fit, the operation overflows.
//  - Division: see checked_div.
// Comparison is by value: 1.0 == 1, and zero equals zero whatever its sign and scale.
// Arithmetic never yields a negative zero; negation, truncation and from_f64(-0.0) can, and it
// prints as "-0".

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "math/wide_uint.h"

namespace kestrom::math {

class Decimal {
 public:
  static constexpr std::uint32_t kMaxScale = 28;
  static constexpr u128 kMaxMantissa = (u128{1} << 96) - 1;

  static const Decimal ZERO;
  static const Decimal ONE;
  static const Decimal NEGATIVE_ONE;
  static const Decimal TWO;
  static const Decimal TEN;
  static const Decimal ONE_HUNDRED;
  static const Decimal ONE_THOUSAND;
  static const Decimal MAX;  //  79228162514264337593543950335
  static const Decimal MIN;  // -79228162514264337593543950335

  // Zero, scale 0.
  constexpr Decimal() = default;

  // --- construction ---------------------------------------------------------------------------
  // mantissa / 10^scale; nullopt when |mantissa| >= 2^96 or scale > 28.
  static constexpr std::optional<Decimal> try_new(std::int64_t num, std::uint32_t scale) {
    return from_i128_with_scale(num, scale);
  }
  static constexpr std::optional<Decimal> from_i128_with_scale(i128 num, std::uint32_t scale) {
    const bool negative = num < 0;
    const u128 magnitude = negative ? u128(0) - static_cast<u128>(num) : static_cast<u128>(num);
    return from_parts(magnitude, scale, negative);
  }
  static constexpr std::optional<Decimal> from_parts(u128 mantissa, std::uint32_t scale,
                                                     bool negative) {
    if (mantissa > kMaxMantissa || scale > kMaxScale) return std::nullopt;
    return make(mantissa, scale, negative);
  }
  // For constants: an invalid scale does not compile.
  static consteval Decimal literal(std::int64_t num, std::uint32_t scale) {
    auto d = try_new(num, scale);
    if (!d) throw "Decimal scale above 28";
    return *d;
  }

  static constexpr Decimal from_u64(std::uint64_t value) { return make(value, 0, false); }
  static constexpr Decimal from_i64(std::int64_t value) { return *from_i128_with_scale(value, 0); }
  static constexpr std::optional<Decimal> from_u128(u128 value) {
    return from_parts(value, 0, false);
  }
  static constexpr std::optional<Decimal> from_i128(i128 value) {
    return from_i128_with_scale(value, 0);
  }

  // From a double, dropping the binary digits beyond the double's precision, so that 0.1 gives
  // 0.1; nullopt for infinities, NaN and magnitudes of 2^96 or more.
  static std::optional<Decimal> from_f64(double value);
  // From a double keeping every binary digit that fits: 0.1 gives 0.1000000000000000055511151231.
  static std::optional<Decimal> from_f64_retain(double value);
  // from_f64 with the error "Error while converting to Decimal".
  static Result<Decimal> try_from_f64(double value);

  // Plain decimal text: optional sign, digits with at most one point, '_' between digits.
  // Digits past the 28th fractional digit, or past what fits in 96 bits after the point, are
  // dropped, rounding up when the first dropped digit is 5 or more; too many integer digits
  // fail. Errors: "Invalid decimal: empty", "Invalid decimal: no digits found",
  // "Invalid decimal: two decimal points", "Invalid decimal: unknown character",
  // "Invalid decimal: must start lead with a number",
  // "Invalid decimal: overflow from too many digits".
  static Result<Decimal> from_str(std::string_view text);
  // Scientific text "<decimal>e<exponent>" (or E): "1.2e-3" is 0.0012, "1.5e3" is 1500.
  static Result<Decimal> from_scientific(std::string_view text);
  // Plain text, or else scientific text (how decimals are read from JSON strings).
  static Result<Decimal> from_str_or_scientific(std::string_view text);

  // --- inspection -------------------------------------------------------------------------------
  constexpr std::uint32_t scale() const { return (flags_ >> 16) & 0xFF; }
  constexpr u128 unsigned_mantissa() const { return (u128{hi_} << 64) | lo_; }
  constexpr i128 mantissa() const {
    i128 m = static_cast<i128>(unsigned_mantissa());
    return is_sign_negative() ? -m : m;
  }
  constexpr bool is_zero() const { return lo_ == 0 && hi_ == 0; }
  constexpr bool is_sign_negative() const { return (flags_ & kSignBit) != 0; }
  constexpr bool is_sign_positive() const { return !is_sign_negative(); }

  // --- arithmetic: nullopt on overflow or a zero divisor ----------------------------------------
  std::optional<Decimal> checked_add(const Decimal& other) const;
  std::optional<Decimal> checked_sub(const Decimal& other) const;
  std::optional<Decimal> checked_mul(const Decimal& other) const;
  // Division. The quotient is developed digit by digit up to 28 fractional digits, or fewer when
  // the mantissa would pass 96 bits; when digits remain, the last kept digit is rounded half to
  // even (2 / 3 = 0.6666666666666666666666666667, 10000 / 3 = 3333.3333333333333333333333333).
  // Scale of the result:
  //  - a division without remainder keeps scale s1 - s2, or 0 when that is negative
  //    (4.00 / 2 = 2.00, 1.25 / 0.01 = 125, 1 / 0.01 = 100);
  //  - otherwise trailing zeros are stripped with rust_decimal's shortcut, which leaves one zero
  //    in some terminating quotients: 1 / 4 = 0.25 but 1 / 10 = 0.10, 5 / 2 = 2.50 and
  //    0.1 / 2 = 0.050.
  // A quotient whose integer part needs more than 96 bits overflows.
  std::optional<Decimal> checked_div(const Decimal& other) const;
  // Integer powers by repeated squaring of checked products; a negative exponent divides 1 by the
  // positive power. Powers of 3 and more come back with trailing zeros stripped.
  std::optional<Decimal> checked_powu(std::uint64_t exponent) const;
  std::optional<Decimal> checked_powi(std::int64_t exponent) const;
  // 10^n with scale 0; 10^29 and above fail with "pow err".
  static Result<Decimal> pow10(std::uint32_t n);

  constexpr Decimal abs() const { return raw(unsigned_mantissa(), scale(), false); }
  constexpr Decimal operator-() const {
    return raw(unsigned_mantissa(), scale(), !is_sign_negative());
  }

  // The same value with trailing fractional zeros removed (and zero as plain 0).
  Decimal normalize() const;
  // Rounded half to even to dp fractional digits; unchanged when the scale is already <= dp.
  Decimal round_dp(std::uint32_t dp) const;
  // Integer part (toward zero), scale 0.
  Decimal trunc() const;
  // Largest integer <= value / smallest integer >= value, scale 0.
  Decimal floor() const;
  Decimal ceil() const;
  // value - trunc().
  Decimal fract() const;

  // --- conversion out ---------------------------------------------------------------------------
  // Integer part toward zero; nullopt when it does not fit. The unsigned forms refuse every value
  // with the sign set, -0.5 included.
  std::optional<std::uint64_t> to_u64() const;
  std::optional<std::int64_t> to_i64() const;
  std::optional<u128> to_u128() const;
  i128 to_i128() const;
  double to_f64() const;

  // Plain text: the mantissa's digits with exactly scale() digits after the point, a leading
  // "0" when no integer digit is left, "-" when the sign is set; never an exponent.
  std::string to_string() const;

  friend bool operator==(const Decimal& a, const Decimal& b) {
    return (a <=> b) == std::weak_ordering::equivalent;
  }
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b);

 private:
  static constexpr std::uint32_t kSignBit = 0x8000'0000u;

  // Sign and scale as given, zero included (no sign normalisation).
  static constexpr Decimal raw(u128 mantissa, std::uint32_t scale, bool negative) {
    Decimal d;
    d.lo_ = static_cast<std::uint64_t>(mantissa);
    d.hi_ = static_cast<std::uint32_t>(mantissa >> 64);
    d.flags_ = (scale << 16) | (negative ? kSignBit : 0u);
    return d;
  }
  // As rust_decimal's from_parts: a zero mantissa is never negative.
  static constexpr Decimal make(u128 mantissa, std::uint32_t scale, bool negative) {
    return raw(mantissa, scale, negative && mantissa != 0);
  }

  static std::optional<Decimal> add_sub(const Decimal& a, const Decimal& b, bool subtract);
  static std::optional<Decimal> from_binary_float(double value, bool drop_excess_digits);

  std::uint64_t lo_ = 0;
  std::uint32_t hi_ = 0;
  std::uint32_t flags_ = 0;  // bits 16..23 scale, bit 31 sign, as rust_decimal lays them out
};

inline constexpr Decimal Decimal::ZERO = Decimal();
inline constexpr Decimal Decimal::ONE = Decimal::make(1, 0, false);
inline constexpr Decimal Decimal::NEGATIVE_ONE = Decimal::make(1, 0, true);
inline constexpr Decimal Decimal::TWO = Decimal::make(2, 0, false);
inline constexpr Decimal Decimal::TEN = Decimal::make(10, 0, false);
inline constexpr Decimal Decimal::ONE_HUNDRED = Decimal::make(100, 0, false);
inline constexpr Decimal Decimal::ONE_THOUSAND = Decimal::make(1000, 0, false);
inline constexpr Decimal Decimal::MAX = Decimal::make(Decimal::kMaxMantissa, 0, false);
inline constexpr Decimal Decimal::MIN = Decimal::make(Decimal::kMaxMantissa, 0, true);

}  // namespace kestrom::math

template <>
struct fmt::formatter<kestrom::math::Decimal> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kestrom::math::Decimal& value, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(value.to_string(), ctx);
  }
};
