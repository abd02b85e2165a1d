#pragma once
// Unsigned integers from decimal text by the rules of Rust's `str::parse`: one optional leading
// "+", then decimal digits only ("007" is 7); no "-", blanks, separators or points. Failures are
// told apart by their kind, which has a debug text ("ParseIntError { kind: Empty }") and a
// display text ("cannot parse integer from empty string").

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>

namespace kestrom {

enum class IntErrorKind : std::uint8_t { Empty, InvalidDigit, PosOverflow };

// "ParseIntError { kind: Empty }" and its kin.
std::string_view int_error_debug(IntErrorKind kind);
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::string_view int_error_display(IntErrorKind kind);

template <std::unsigned_integral T>
constexpr std::expected<T, IntErrorKind> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::unexpected(IntErrorKind::Empty);
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(IntErrorKind::InvalidDigit);
  }
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(IntErrorKind::InvalidDigit);
    const auto digit = static_cast<T>(c - '0');
    // The first digit that overflows ends the reading: later characters are not looked at.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) {
      return std::unexpected(IntErrorKind::PosOverflow);
    }
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

}  // namespace kestrom
