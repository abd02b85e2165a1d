#pragma once
// A signed 128-bit fixed-point number with 48 fractional bits (value = raw / 2^48), the form in
// which OpenBook V2 holds oracle prices. Every operation yields nothing rather than wrapping.

#include <cstdint>
#include <optional>

namespace kestrom::pools::openbook_v2 {

struct Fix48 {
  static constexpr int FRAC_BITS = 48;
  __int128 raw = 0;

  static Fix48 from_raw(__int128 raw) { return Fix48{raw}; }
  static Fix48 from_i64(std::int64_t v) { return Fix48{static_cast<__int128>(v) << FRAC_BITS}; }
  // Rounded to nearest, ties to even; nothing for a non-finite or out-of-range value.
  static std::optional<Fix48> from_f64(double v);

  // The 256-bit product shifted right by 48 (rounding toward minus infinity).
  std::optional<Fix48> checked_mul(Fix48 other) const;
  // The dividend shifted left by 48 into 256 bits, then divided (truncating toward zero).
  std::optional<Fix48> checked_div(Fix48 other) const;
  // Rounded toward minus infinity.
  std::optional<std::int64_t> floor_to_i64() const;
  double to_f64() const;

  friend bool operator==(const Fix48&, const Fix48&) = default;
};

}  // namespace kestrom::pools::openbook_v2
