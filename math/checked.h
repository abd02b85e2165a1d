#pragma once
// Overflow-checked integer arithmetic for pool math, over the built-in unsigned types
// (uint8_t .. uint64_t), u128 and the wide types of wide_uint.h.
//
// Every helper has two forms. Without a name it returns std::optional: nullopt on overflow,
// underflow or a zero divisor. With the name of the quantity it returns Result, and the error
// names that quantity:
//   checked_mul(a, b, "invariant")   -> "Overflow in invariant"
//   checked_sub(a, b, "reserve")     -> "Underflow in reserve"
//   checked_div(a, b, "price")       -> "Division by zero in price"
// Both operands must have the same type, so that nothing narrows on the way in.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "math/wide_uint.h"

namespace kestrom::math {

template <class T>
concept CheckedUint = (std::unsigned_integral<T> && !std::same_as<T, bool>) ||
                      std::same_as<T, u128> || is_wide_uint_v<T>;

// Error texts, built out of line so that the fast paths stay small.
[[gnu::cold]] Error overflow_error(std::string_view what);
[[gnu::cold]] Error underflow_error(std::string_view what);
[[gnu::cold]] Error division_by_zero_error(std::string_view what);

namespace detail {

template <class T>
constexpr bool is_zero(const T& v) {
  if constexpr (is_wide_uint_v<T>) {
    return v.is_zero();
  } else {
    return v == 0;
  }
}

template <class T>
constexpr T all_ones() {
  if constexpr (is_wide_uint_v<T>) {
    return T::max();
  } else {
    return static_cast<T>(~T{0});
  }
}

// The type that holds the full product of two T.
template <class T>
struct Double;
template <class T>
requires(std::unsigned_integral<T> && sizeof(T) <= 4) struct Double<T> {
  using type = std::uint64_t;
};
template <class T>
requires(std::unsigned_integral<T> && sizeof(T) == 8) struct Double<T> {
  using type = u128;
};
template <>
struct Double<u128> {
  using type = U256;
};
template <std::size_t N>
struct Double<WideUint<N>> {
  using type = WideUint<2 * N>;
};

// a * b / c rounded down or up, for a non-zero c; nullopt when the quotient does not fit in T.
std::optional<u128> mul_div_u128_wide(u128 a, u128 b, u128 c, bool round_up);

template <class T>
constexpr std::optional<T> mul_div(const T& a, const T& b, const T& c, bool round_up) {
  if (is_zero(c)) return std::nullopt;
  if constexpr (std::same_as<T, u128>) {
    u128 p;
    if (!__builtin_mul_overflow(a, b, &p)) {
      u128 q = p / c;
      if (round_up && q * c != p) {
        if (q == all_ones<u128>()) return std::nullopt;
        ++q;
      }
      return q;
    }
    return mul_div_u128_wide(a, b, c, round_up);
  } else if constexpr (is_wide_uint_v<T>) {
    auto p = a.widening_mul(b);
    using W = decltype(p);
    auto qr = p.div_rem(W(c));  // c != 0
    auto q = qr->first.template resize<T::kLimbs>();
    if (!q) return std::nullopt;
    if (round_up && !qr->second.is_zero()) return q->checked_add(T::one());
    return q;
  } else {
    using W = typename Double<T>::type;
    W p = static_cast<W>(a) * static_cast<W>(b);
    W q = p / c;
    if (round_up && p % c != 0) ++q;
    if (q > static_cast<W>(all_ones<T>())) return std::nullopt;
    return static_cast<T>(q);
  }
}

}  // namespace detail

// --- optional forms ---------------------------------------------------------------------------

template <CheckedUint T>
constexpr std::optional<T> checked_add(const T& a, const T& b) {
  if constexpr (is_wide_uint_v<T>) {
    return a.checked_add(b);
  } else {
    T r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
  }
}

template <CheckedUint T>
constexpr std::optional<T> checked_sub(const T& a, const T& b) {
  if constexpr (is_wide_uint_v<T>) {
    return a.checked_sub(b);
  } else {
    T r;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
  }
}

template <CheckedUint T>
constexpr std::optional<T> checked_mul(const T& a, const T& b) {
  if constexpr (is_wide_uint_v<T>) {
    return a.checked_mul(b);
  } else {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
  }
}

template <CheckedUint T>
constexpr std::optional<T> checked_div(const T& a, const T& b) {
  if constexpr (is_wide_uint_v<T>) {
    return a.checked_div(b);
  } else {
    if (b == 0) return std::nullopt;
    return static_cast<T>(a / b);
  }
}

template <CheckedUint T>
constexpr std::optional<T> checked_rem(const T& a, const T& b) {
  if constexpr (is_wide_uint_v<T>) {
    return a.checked_rem(b);
  } else {
    if (b == 0) return std::nullopt;
    return static_cast<T>(a % b);
  }
}

// a / b rounded up (Rust's div_ceil); it cannot overflow, only the divisor can be zero.
template <CheckedUint T>
constexpr std::optional<T> checked_div_ceil(const T& a, const T& b) {
  if constexpr (is_wide_uint_v<T>) {
    auto qr = a.div_rem(b);
    if (!qr) return std::nullopt;
    if (qr->second.is_zero()) return qr->first;
    return qr->first.checked_add(T::one());
  } else {
    if (b == 0) return std::nullopt;
    T q = static_cast<T>(a / b);
    return static_cast<T>(a % b != 0 ? q + 1 : q);
  }
}

// a * b / c with a double-width intermediate, rounded down / up.
template <CheckedUint T>
constexpr std::optional<T> mul_div_floor(const T& a, const T& b, const T& c) {
  return detail::mul_div(a, b, c, false);
}
template <CheckedUint T>
constexpr std::optional<T> mul_div_ceil(const T& a, const T& b, const T& c) {
  return detail::mul_div(a, b, c, true);
}

// a << shift; fails when a set bit would be shifted out or the shift is the full width or more.
template <CheckedUint T>
constexpr std::optional<T> checked_shl(const T& a, unsigned shift) {
  if constexpr (is_wide_uint_v<T>) {
    return a.checked_shl(shift);
  } else {
    constexpr unsigned bits = 8 * sizeof(T);
    if (a == 0) return a;
    if (shift >= bits || (a >> (bits - 1 - shift)) > 1) return std::nullopt;
    return static_cast<T>(a << shift);
  }
}

template <CheckedUint T>
constexpr std::optional<T> checked_pow(const T& base, std::uint32_t exponent) {
  T result = T(1), b = base;
  while (true) {
    if (exponent & 1) {
      auto p = checked_mul(result, b);
      if (!p) return std::nullopt;
      result = *p;
    }
    exponent >>= 1;
    if (exponent == 0) return result;
    auto sq = checked_mul(b, b);
    if (!sq) return std::nullopt;
    b = *sq;
  }
}

// Conversion between any two of the types, exact or nullopt.
template <CheckedUint To, CheckedUint From>
constexpr std::optional<To> checked_cast(const From& value) {
  if constexpr (is_wide_uint_v<From>) {
    if constexpr (is_wide_uint_v<To>) {
      return value.template resize<To::kLimbs>();
    } else {
      auto v = value.to_u128();
      if (!v) return std::nullopt;
      return checked_cast<To>(*v);
    }
  } else if constexpr (is_wide_uint_v<To>) {
    return To(static_cast<u128>(value));
  } else {
    if (static_cast<u128>(value) > static_cast<u128>(detail::all_ones<To>())) return std::nullopt;
    return static_cast<To>(value);
  }
}

// --- Result forms -----------------------------------------------------------------------------

template <CheckedUint T>
Result<T> checked_add(const T& a, const T& b, std::string_view what) {
  if (auto r = checked_add(a, b)) return *r;
  return std::unexpected(overflow_error(what));
}

template <CheckedUint T>
Result<T> checked_sub(const T& a, const T& b, std::string_view what) {
  if (auto r = checked_sub(a, b)) return *r;
  return std::unexpected(underflow_error(what));
}

template <CheckedUint T>
Result<T> checked_mul(const T& a, const T& b, std::string_view what) {
  if (auto r = checked_mul(a, b)) return *r;
  return std::unexpected(overflow_error(what));
}

template <CheckedUint T>
Result<T> checked_div(const T& a, const T& b, std::string_view what) {
  if (auto r = checked_div(a, b)) return *r;
  return std::unexpected(division_by_zero_error(what));
}

template <CheckedUint T>
Result<T> checked_rem(const T& a, const T& b, std::string_view what) {
  if (auto r = checked_rem(a, b)) return *r;
  return std::unexpected(division_by_zero_error(what));
}

template <CheckedUint T>
Result<T> checked_div_ceil(const T& a, const T& b, std::string_view what) {
  if (auto r = checked_div_ceil(a, b)) return *r;
  return std::unexpected(division_by_zero_error(what));
}

template <CheckedUint T>
Result<T> mul_div_floor(const T& a, const T& b, const T& c, std::string_view what) {
  if (detail::is_zero(c)) return std::unexpected(division_by_zero_error(what));
  if (auto r = mul_div_floor(a, b, c)) return *r;
  return std::unexpected(overflow_error(what));
}

template <CheckedUint T>
Result<T> mul_div_ceil(const T& a, const T& b, const T& c, std::string_view what) {
  if (detail::is_zero(c)) return std::unexpected(division_by_zero_error(what));
  if (auto r = mul_div_ceil(a, b, c)) return *r;
  return std::unexpected(overflow_error(what));
}

template <CheckedUint T>
Result<T> checked_shl(const T& a, unsigned shift, std::string_view what) {
  if (auto r = checked_shl(a, shift)) return *r;
  return std::unexpected(overflow_error(what));
}

template <CheckedUint T>
Result<T> checked_pow(const T& base, std::uint32_t exponent, std::string_view what) {
  if (auto r = checked_pow(base, exponent)) return *r;
  return std::unexpected(overflow_error(what));
}

template <CheckedUint To, CheckedUint From>
Result<To> checked_cast(const From& value, std::string_view what) {
  if (auto r = checked_cast<To>(value)) return *r;
  return std::unexpected(overflow_error(what));
}

}  // namespace kestrom::math
