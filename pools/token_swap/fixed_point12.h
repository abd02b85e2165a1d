#pragma once
// A 256-bit unsigned number with 12 decimal places (1 is stored as 10^12), the fixed point of the
// token-swap curves' pool-token operations. Every operation is checked: nothing wraps.

#include <compare>
#include <optional>

#include "math/wide_uint.h"

namespace kestrom::pools::token_swap {

class FixedPoint12 {
 public:
  static constexpr unsigned __int128 ONE_RAW = 1'000'000'000'000;

  constexpr FixedPoint12() = default;
  static constexpr FixedPoint12 from_raw(const math::U256& raw) { return FixedPoint12(raw); }
  static FixedPoint12 one() { return FixedPoint12(math::U256(ONE_RAW)); }
  // n × 10^12; nullopt past 256 bits.
  static std::optional<FixedPoint12> from_integer(const math::U256& n);
  static std::optional<FixedPoint12> from_integer(unsigned __int128 n) {
    return from_integer(math::U256(n));
  }

  const math::U256& raw() const { return raw_; }
  // The nearest integer, halves up; nullopt past 128 bits.
  std::optional<unsigned __int128> to_integer() const;
  FixedPoint12 floor() const;
  std::optional<FixedPoint12> ceiling() const;

  std::optional<FixedPoint12> checked_add(const FixedPoint12& other) const;
  std::optional<FixedPoint12> checked_sub(const FixedPoint12& other) const;
  // (v × w + half) / one; past 256 bits, (the larger / one) × the smaller.
  std::optional<FixedPoint12> checked_mul(const FixedPoint12& other) const;
  // (v × one + half) / w; past 256 bits, ((v + half) / w) × one; nullopt for w = 0.
  std::optional<FixedPoint12> checked_div(const FixedPoint12& other) const;
  // Newton's iteration from (v + 1) / 2, at most 100 rounds, stopping when two guesses differ by
  // less than 100 raw units; nullopt for a value above 2^128 − 1.
  std::optional<FixedPoint12> sqrt() const;

  friend bool operator==(const FixedPoint12&, const FixedPoint12&) = default;
  friend std::strong_ordering operator<=>(const FixedPoint12& a, const FixedPoint12& b) {
    return a.raw_ <=> b.raw_;
  }

 private:
  constexpr explicit FixedPoint12(const math::U256& raw) : raw_(raw) {}
  math::U256 raw_;
};

}  // namespace kestrom::pools::token_swap
