#pragma once
// Fixed-width unsigned integers wider than 128 bits: U192, U256 and U512, for pool arithmetic
// that outgrows u128 (Q64.64 square-root prices, products of reserves, 256-bit multiply-divide).
//
// Arithmetic is checked: checked_add/sub/mul/div/rem return std::nullopt on overflow, underflow
// or a zero divisor, and overflowing_* report the wrapped value with a flag. There are no
// arithmetic operators, so nothing wraps silently. The bit operators and the shifts behave like
// those of the built-in types, except that a shift by the full width or more gives zero
// (checked_shl fails instead when a set bit would be lost).

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"

namespace kestrom::math {

using u128 = unsigned __int128;
using i128 = __int128;

namespace detail {

// Long division of u (m limbs) by v (n limbs), both little-endian 64-bit limbs. Requires
// m >= n >= 1 and v[n - 1] != 0; writes m - n + 1 quotient limbs to q and n remainder limbs to r.
void divmod_limbs(const std::uint64_t* u, std::size_t m, const std::uint64_t* v, std::size_t n,
                  std::uint64_t* q, std::uint64_t* r);

std::string limbs_to_dec_string(const std::uint64_t* limbs, std::size_t n);

// Parses decimal digits into n limbs; fails on an empty text, a non-digit or an overflow.
Result<void> limbs_from_dec_string(std::string_view text, std::uint64_t* limbs, std::size_t n);

}  // namespace detail

template <std::size_t N>
class WideUint {
  static_assert(N >= 2, "use the built-in types up to 128 bits");

 public:
  static constexpr std::size_t kLimbs = N;
  static constexpr unsigned kBits = 64 * N;

  // Little-endian 64-bit limbs, the layout of the Rust `uint` types.
  std::array<std::uint64_t, N> limbs{};

  constexpr WideUint() = default;
  constexpr explicit WideUint(u128 value) {
    limbs[0] = static_cast<std::uint64_t>(value);
    limbs[1] = static_cast<std::uint64_t>(value >> 64);
  }
  // Widening from a narrower type is exact; narrowing goes through resize().
  template <std::size_t M>
  requires(M < N) constexpr explicit WideUint(const WideUint<M>& value) {
    for (std::size_t i = 0; i < M; ++i) limbs[i] = value.limbs[i];
  }

  static constexpr WideUint from_limbs(const std::array<std::uint64_t, N>& value) {
    WideUint r;
    r.limbs = value;
    return r;
  }
  static constexpr WideUint zero() { return WideUint(); }
  static constexpr WideUint one() { return WideUint(u128{1}); }
  static constexpr WideUint max() {
    WideUint r;
    for (auto& l : r.limbs) l = ~std::uint64_t{0};
    return r;
  }

  constexpr bool is_zero() const {
    for (auto l : limbs)
      if (l != 0) return false;
    return true;
  }
  // Number of significant bits (0 for zero).
  constexpr unsigned bits() const {
    for (std::size_t i = N; i-- > 0;)
      if (limbs[i] != 0) return static_cast<unsigned>(64 * i + 64 - std::countl_zero(limbs[i]));
    return 0;
  }
  constexpr unsigned leading_zeros() const { return kBits - bits(); }
  constexpr bool bit(unsigned index) const {
    return index < kBits && ((limbs[index / 64] >> (index % 64)) & 1) != 0;
  }

  // The low bits, dropping the rest.
  constexpr std::uint64_t low_u64() const { return limbs[0]; }
  constexpr u128 low_u128() const { return (u128{limbs[1]} << 64) | limbs[0]; }

  // Checked narrowing to the built-in types.
  constexpr std::optional<std::uint64_t> to_u64() const {
    for (std::size_t i = 1; i < N; ++i)
      if (limbs[i] != 0) return std::nullopt;
    return limbs[0];
  }
  constexpr std::optional<u128> to_u128() const {
    for (std::size_t i = 2; i < N; ++i)
      if (limbs[i] != 0) return std::nullopt;
    return low_u128();
  }
  // Conversion to any width: exact when widening, nullopt when the value does not fit.
  template <std::size_t M>
  constexpr std::optional<WideUint<M>> resize() const {
    WideUint<M> r;
    for (std::size_t i = 0; i < N; ++i) {
      if (i < M) {
        r.limbs[i] = limbs[i];
      } else if (limbs[i] != 0) {
        return std::nullopt;
      }
    }
    return r;
  }

  constexpr std::pair<WideUint, bool> overflowing_add(const WideUint& other) const {
    WideUint r;
    bool carry = false;
    for (std::size_t i = 0; i < N; ++i) {
      std::uint64_t s = limbs[i] + other.limbs[i];
      bool c1 = s < limbs[i];
      std::uint64_t t = s + (carry ? 1 : 0);
      bool c2 = t < s;
      r.limbs[i] = t;
      carry = c1 || c2;
    }
    return {r, carry};
  }
  constexpr std::pair<WideUint, bool> overflowing_sub(const WideUint& other) const {
    WideUint r;
    bool borrow = false;
    for (std::size_t i = 0; i < N; ++i) {
      std::uint64_t d = limbs[i] - other.limbs[i];
      bool b1 = limbs[i] < other.limbs[i];
      std::uint64_t t = d - (borrow ? 1 : 0);
      bool b2 = d < (borrow ? 1u : 0u);
      r.limbs[i] = t;
      borrow = b1 || b2;
    }
    return {r, borrow};
  }
  // The full product, N + M limbs wide; it never overflows.
  template <std::size_t M>
  constexpr WideUint<N + M> widening_mul(const WideUint<M>& other) const {
    WideUint<N + M> r;
    for (std::size_t i = 0; i < N; ++i) {
      if (limbs[i] == 0) continue;
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < M; ++j) {
        u128 t = u128{limbs[i]} * other.limbs[j] + r.limbs[i + j] + carry;
        r.limbs[i + j] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
      }
      r.limbs[i + M] = carry;
    }
    return r;
  }
  constexpr std::pair<WideUint, bool> overflowing_mul(const WideUint& other) const {
    auto full = widening_mul(other);
    WideUint r;
    bool overflow = false;
    for (std::size_t i = 0; i < N; ++i) {
      r.limbs[i] = full.limbs[i];
      overflow = overflow || full.limbs[N + i] != 0;
    }
    return {r, overflow};
  }
  constexpr WideUint wrapping_add(const WideUint& o) const { return overflowing_add(o).first; }
  constexpr WideUint wrapping_sub(const WideUint& o) const { return overflowing_sub(o).first; }
  constexpr WideUint wrapping_mul(const WideUint& o) const { return overflowing_mul(o).first; }

  constexpr std::optional<WideUint> checked_add(const WideUint& other) const {
    auto [r, overflow] = overflowing_add(other);
    if (overflow) return std::nullopt;
    return r;
  }
  constexpr std::optional<WideUint> checked_sub(const WideUint& other) const {
    auto [r, borrow] = overflowing_sub(other);
    if (borrow) return std::nullopt;
    return r;
  }
  constexpr std::optional<WideUint> checked_mul(const WideUint& other) const {
    auto [r, overflow] = overflowing_mul(other);
    if (overflow) return std::nullopt;
    return r;
  }

  // Quotient and remainder; nullopt for a zero divisor.
  std::optional<std::pair<WideUint, WideUint>> div_rem(const WideUint& divisor) const {
    std::size_t n = significant_limbs(divisor);
    if (n == 0) return std::nullopt;
    std::size_t m = significant_limbs(*this);
    WideUint q, r;
    if (m <= 2 && n <= 2) {
      u128 a = low_u128(), b = divisor.low_u128();
      q = WideUint(a / b);
      r = WideUint(a % b);
    } else if (m < n || *this < divisor) {
      r = *this;
    } else {
      detail::divmod_limbs(limbs.data(), m, divisor.limbs.data(), n, q.limbs.data(),
                           r.limbs.data());
    }
    return std::pair{q, r};
  }
  std::optional<WideUint> checked_div(const WideUint& divisor) const {
    auto qr = div_rem(divisor);
    if (!qr) return std::nullopt;
    return qr->first;
  }
  std::optional<WideUint> checked_rem(const WideUint& divisor) const {
    auto qr = div_rem(divisor);
    if (!qr) return std::nullopt;
    return qr->second;
  }

  // Exponentiation by squaring; nullopt when the result does not fit.
  constexpr std::optional<WideUint> checked_pow(std::uint32_t exponent) const {
    WideUint result = one(), base = *this;
    while (true) {
      if (exponent & 1) {
        auto p = result.checked_mul(base);
        if (!p) return std::nullopt;
        result = *p;
      }
      exponent >>= 1;
      if (exponent == 0) return result;
      auto sq = base.checked_mul(base);
      if (!sq) return std::nullopt;
      base = *sq;
    }
  }

  // Left shift that fails when a set bit would be shifted out.
  constexpr std::optional<WideUint> checked_shl(unsigned shift) const {
    if (is_zero()) return *this;
    if (shift >= kBits || leading_zeros() < shift) return std::nullopt;
    return *this << shift;
  }
  // Right shift that fails only for a shift by the full width or more.
  constexpr std::optional<WideUint> checked_shr(unsigned shift) const {
    if (shift >= kBits) return std::nullopt;
    return *this >> shift;
  }

  friend constexpr bool operator==(const WideUint&, const WideUint&) = default;
  friend constexpr std::strong_ordering operator<=>(const WideUint& a, const WideUint& b) {
    for (std::size_t i = N; i-- > 0;)
      if (a.limbs[i] != b.limbs[i]) return a.limbs[i] <=> b.limbs[i];
    return std::strong_ordering::equal;
  }

  friend constexpr WideUint operator&(WideUint a, const WideUint& b) {
    for (std::size_t i = 0; i < N; ++i) a.limbs[i] &= b.limbs[i];
    return a;
  }
  friend constexpr WideUint operator|(WideUint a, const WideUint& b) {
    for (std::size_t i = 0; i < N; ++i) a.limbs[i] |= b.limbs[i];
    return a;
  }
  friend constexpr WideUint operator^(WideUint a, const WideUint& b) {
    for (std::size_t i = 0; i < N; ++i) a.limbs[i] ^= b.limbs[i];
    return a;
  }
  friend constexpr WideUint operator~(WideUint a) {
    for (auto& l : a.limbs) l = ~l;
    return a;
  }
  friend constexpr WideUint operator<<(const WideUint& a, unsigned shift) {
    WideUint r;
    if (shift >= kBits) return r;
    std::size_t words = shift / 64;
    unsigned bits = shift % 64;
    for (std::size_t i = N; i-- > words;) {
      std::uint64_t v = a.limbs[i - words] << bits;
      if (bits != 0 && i - words > 0) v |= a.limbs[i - words - 1] >> (64 - bits);
      r.limbs[i] = v;
    }
    return r;
  }
  friend constexpr WideUint operator>>(const WideUint& a, unsigned shift) {
    WideUint r;
    if (shift >= kBits) return r;
    std::size_t words = shift / 64;
    unsigned bits = shift % 64;
    for (std::size_t i = 0; i + words < N; ++i) {
      std::uint64_t v = a.limbs[i + words] >> bits;
      if (bits != 0 && i + words + 1 < N) v |= a.limbs[i + words + 1] << (64 - bits);
      r.limbs[i] = v;
    }
    return r;
  }

  // Decimal digits only ("0" .. the maximum); no sign, no separators.
  static Result<WideUint> from_dec_str(std::string_view text) {
    WideUint r;
    KESTROM_TRY(detail::limbs_from_dec_string(text, r.limbs.data(), N));
    return r;
  }
  std::string to_string() const { return detail::limbs_to_dec_string(limbs.data(), N); }

 private:
  static constexpr std::size_t significant_limbs(const WideUint& v) {
    std::size_t n = N;
    while (n > 0 && v.limbs[n - 1] == 0) --n;
    return n;
  }
};

using U192 = WideUint<3>;
using U256 = WideUint<4>;
using U512 = WideUint<8>;

template <class T>
inline constexpr bool is_wide_uint_v = false;
template <std::size_t N>
inline constexpr bool is_wide_uint_v<WideUint<N>> = true;

}  // namespace kestrom::math

template <std::size_t N>
struct fmt::formatter<kestrom::math::WideUint<N>> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kestrom::math::WideUint<N>& value, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(value.to_string(), ctx);
  }
};
