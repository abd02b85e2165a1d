#pragma once
// Unsigned 256-bit fixed-point numbers with twelve decimals (v stands for v / 10^12), as
// Unstake.it's fee model computes: products and quotients rounded half up, failures as none.

#include <cstdint>
#include <optional>

#include "math/wide_uint.h"

namespace kestrom::pools::unstake_it {

class Precise {
 public:
  static constexpr std::uint64_t ONE = 1'000'000'000'000;

  Precise() = default;
  static Precise from_int(unsigned __int128 n);
  static Precise from_raw(const math::U256& raw) { return Precise(raw); }
  const math::U256& raw() const { return raw_; }

  std::optional<Precise> add(const Precise& o) const;
  std::optional<Precise> sub(const Precise& o) const;  // none below zero
  std::optional<Precise> mul(const Precise& o) const;  // (a b + 10^12 / 2) / 10^12
  std::optional<Precise> div(const Precise& o) const;  // (a 10^12 + 10^12 / 2) / b; none for 0
  std::optional<Precise> ceiling() const;              // the next whole number at or above
  std::optional<std::uint64_t> to_u64() const;         // rounded half up; none beyond 64 bits

  friend bool operator==(const Precise&, const Precise&) = default;
  friend auto operator<=>(const Precise& a, const Precise& b) { return a.raw_ <=> b.raw_; }

 private:
  explicit Precise(const math::U256& raw) : raw_(raw) {}
  math::U256 raw_;
};

}  // namespace kestrom::pools::unstake_it
