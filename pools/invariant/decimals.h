#pragma once
// The decimal fixed-point types of the Invariant program and the 256-bit intermediate ("value")
// its swap arithmetic goes through. Each type is a raw integer with a fixed number of decimal
// places: `Price` 24 (square-root prices, and the scale of values), `Liquidity` 6, `FixedPoint`
// 12 (fee rates: 0.3 % is 3,000,000,000), `TokenAmount` 0. Every product and quotient is formed
// in 256 bits and every operation states its rounding: the "_up" forms round towards positive
// infinity, the others truncate. Failures are plain texts here, except for
// `checked_big_div_values_up`, which starts a traced error.

#include <compare>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "math/wide_uint.h"
#include "pools/invariant/traced_error.h"

namespace kestrom::pools::invariant {

using math::u128;
using Value = math::U256;

inline constexpr u128 PRICE_ONE = u128{1'000'000'000'000} * 1'000'000'000'000;  // 10^24
inline constexpr u128 LIQUIDITY_ONE = 1'000'000;                                // 10^6
inline constexpr u128 FIXED_POINT_ONE = 1'000'000'000'000;                      // 10^12

struct Price {
  u128 v = 0;
  friend constexpr auto operator<=>(const Price&, const Price&) = default;
};
struct Liquidity {
  u128 v = 0;
  friend constexpr auto operator<=>(const Liquidity&, const Liquidity&) = default;
};
struct FixedPoint {
  u128 v = 0;
  friend constexpr auto operator<=>(const FixedPoint&, const FixedPoint&) = default;
};
struct TokenAmount {
  std::uint64_t v = 0;
  constexpr bool is_zero() const { return v == 0; }
  friend constexpr auto operator<=>(const TokenAmount&, const TokenAmount&) = default;
};

// a · l / 10^6 and its rounded-up form; a value at the price scale. Cannot fail.
Value mul_to_value(Price a, Liquidity l);
Value mul_to_value_up(Price a, Liquidity l);
// a · b / 10^24 and its rounded-up form. Cannot fail.
Value mul_to_value(Price a, Price b);
Value mul_to_value_up(Price a, Price b);

// ⌊n / d⌋ in whole units (truncated twice, through the 24-decimal scale); nothing when n · 10^24
// needs more than 256 bits, d = 0, or the result needs more than 64 bits.
std::optional<TokenAmount> div_values_to_amount(const Value& n, const Value& d);
// ⌈n / d⌉ in whole units (rounded up twice); nothing on an overflow, d = 0, or a result of more
// than 64 bits.
std::optional<TokenAmount> div_values_to_amount_up(const Value& n, const Value& d);

// (n · 10^24 + d − 1) / d as a `Price`, failing with a traced error at each step.
Traced<Price> checked_big_div_values_up(const Value& n, const Value& d);
// p · 10^24 / d and (p · 10^24 + d − 1) / d as a `Price`.
Result<Price> checked_big_div_by_number(Price p, const Value& d);
Result<Price> checked_big_div_by_number_up(Price p, const Value& d);
// t · 10^24 as a `Price`: fails once the product reaches 2^128.
Result<Price> checked_from_scale(TokenAmount t);

// a · 10^12 / b.
Result<FixedPoint> big_div(FixedPoint a, FixedPoint b);
// t · f / 10^12, truncated and rounded up.
Result<TokenAmount> big_mul(TokenAmount t, FixedPoint f);
Result<TokenAmount> big_mul_up(TokenAmount t, FixedPoint f);

Result<TokenAmount> checked_add(TokenAmount a, TokenAmount b);
Result<Price> checked_add(Price a, Price b);
Result<Liquidity> checked_add(Liquidity a, Liquidity b);
Result<TokenAmount> checked_sub(TokenAmount a, TokenAmount b);
Result<Price> checked_sub(Price a, Price b);
Result<Liquidity> checked_sub(Liquidity a, Liquidity b);

inline constexpr std::string_view CHECKED_ADD_OVERFLOW =
    "checked_add: (self + rhs) additional overflow";
inline constexpr std::string_view CHECKED_SUB_UNDERFLOW =
    "checked_sub: (self - rhs) subtraction underflow";
inline constexpr std::string_view CHECKED_FROM_SCALE_OVERFLOW =
    "checked_from_scale: (multiplier * base) overflow";

}  // namespace kestrom::pools::invariant
