#pragma once
// The ceiling division of the pool programs: the quotient rounded up together with the divisor
// that this quotient really needs (dividend / quotient, rounded up). A constant-product step
// uses the second value as the input it charges, so rounding never favours the trader.

#include <optional>
#include <utility>

#include "math/checked.h"

namespace kestrom::math {

// Nothing for a zero divisor, for a dividend below the divisor (a zero quotient) and when the
// rounded-up quotient would overflow. An exact division returns (quotient, divisor).
template <CheckedUint T>
constexpr std::optional<std::pair<T, T>> checked_ceil_div(const T& dividend, const T& divisor) {
  const T zero{};
  if (divisor == zero || dividend < divisor) return std::nullopt;
  const T quotient = *checked_div(dividend, divisor);
  if (*checked_rem(dividend, divisor) == zero) return std::pair{quotient, divisor};
  const auto rounded = checked_add(quotient, T(1u));
  if (!rounded) return std::nullopt;
  const T needed = *checked_div_ceil(dividend, *rounded);
  return std::pair{*rounded, needed};
}

}  // namespace kestrom::math
