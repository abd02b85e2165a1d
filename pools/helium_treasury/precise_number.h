#pragma once
// Decimal fixed point with 18 places on a 192-bit integer (`Precise`, V standing for V / 10^18)
// and its signed form, with the natural logarithm and exponential carried out in those steps
// (the reductions and polynomials of the classic libm routines). The Helium treasury's payout
// follows this rounding digit for digit. Every operation yields nothing on overflow or a zero
// divisor; the callers turn that into their error.

#include <cstdint>
#include <optional>

#include "math/wide_uint.h"

namespace kestrom::pools::helium_treasury {

using u128 = unsigned __int128;
using math::U192;

struct Precise {
  U192 value;  // the real number value / 10^18

  friend bool operator==(const Precise&, const Precise&) = default;
  friend auto operator<=>(const Precise& a, const Precise& b) { return a.value <=> b.value; }
};

struct SignedPrecise {
  Precise magnitude;
  bool negative = false;

  friend bool operator==(const SignedPrecise&, const SignedPrecise&) = default;
};

// The Precise whose integer is `raw` (for constants: 0.5 is from_raw(5 × 10^17)).
constexpr Precise precise_raw(u128 raw) {
  return Precise{U192(raw)};
}
inline constexpr u128 PRECISE_ONE_RAW = 1'000'000'000'000'000'000;

// n × 10^18.
Precise precise_new(u128 n);
// (a + 0.5) truncated to an integer; nothing when it does not fit 128 bits.
std::optional<u128> precise_round_u128(const Precise& a);
std::optional<Precise> precise_add(const Precise& a, const Precise& b);
std::optional<Precise> precise_mul(const Precise& a, const Precise& b);
std::optional<Precise> precise_div(const Precise& a, const Precise& b);

std::optional<SignedPrecise> signed_add(const SignedPrecise& a, const SignedPrecise& b);
std::optional<SignedPrecise> signed_sub(const SignedPrecise& a, const SignedPrecise& b);
std::optional<SignedPrecise> signed_mul(const SignedPrecise& a, const SignedPrecise& b);
std::optional<SignedPrecise> signed_div(const SignedPrecise& a, const SignedPrecise& b);

std::optional<SignedPrecise> precise_ln(const Precise& v);
std::optional<Precise> precise_exp(const SignedPrecise& x);

// Token amounts as whole tokens: amount × 10^(18 − decimals); nothing above 12 decimals.
std::optional<Precise> to_precise(std::uint64_t amount, std::uint8_t decimals);
// Back to base units, rounded down or up; nothing above 12 decimals or beyond 64 bits.
std::optional<std::uint64_t> from_precise(const Precise& p, std::uint8_t decimals, bool round_up);

}  // namespace kestrom::pools::helium_treasury
