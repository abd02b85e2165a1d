#pragma once
// Durations as log lines show them: the largest unit that leaves a non-zero integer part (s, ms,
// µs, ns) with every non-zero fractional digit and no trailing zeros: "5s", "1.5ms",
// "12.000345ms", "250ns".

#include <chrono>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace kestrom {

inline std::string duration_text(std::chrono::nanoseconds duration) {
  const auto total = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  const auto with_fraction = [](std::uint64_t whole, std::uint64_t fraction, std::uint64_t unit,
                                const char* suffix) {
    std::string text = fmt::format("{}", whole);
    if (fraction != 0) {
      text += '.';
      for (std::uint64_t digit = unit / 10; fraction != 0 && digit != 0; digit /= 10) {
        text += static_cast<char>('0' + fraction / digit);
        fraction %= digit;
      }
    }
    return text + suffix;
  };
  if (total >= 1'000'000'000)
    return with_fraction(total / 1'000'000'000, total % 1'000'000'000, 1'000'000'000, "s");
  if (total >= 1'000'000)
    return with_fraction(total / 1'000'000, total % 1'000'000, 1'000'000, "ms");
  if (total >= 1'000) return with_fraction(total / 1'000, total % 1'000, 1'000, "µs");
  return fmt::format("{}ns", total);
}

// The same unit choice with exactly `decimals` digits after the point, rounded half up:
// "2.41s", "15.00ms", "250.00ns".
inline std::string duration_text_fixed(std::chrono::nanoseconds duration, unsigned decimals) {
  const auto total = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  std::uint64_t unit = 1;
  const char* suffix = "ns";
  if (total >= 1'000'000'000) {
    unit = 1'000'000'000;
    suffix = "s";
  } else if (total >= 1'000'000) {
    unit = 1'000'000;
    suffix = "ms";
  } else if (total >= 1'000) {
    unit = 1'000;
    suffix = "µs";
  }
  std::uint64_t scale = 1;
  for (unsigned i = 0; i < decimals && scale < unit; ++i) scale *= 10;
  // Digits beyond the unit's resolution are zeros.
  const unsigned exact = [&] {
    unsigned n = 0;
    for (std::uint64_t s = 1; s < scale; s *= 10) ++n;
    return n;
  }();
  std::uint64_t whole = total / unit;
  const std::uint64_t rest = total % unit;
  std::uint64_t fraction = static_cast<std::uint64_t>(
      (static_cast<unsigned __int128>(rest) * scale * 2 + unit) / (2 * unit));
  if (fraction == scale) {
    ++whole;
    fraction = 0;
  }
  if (decimals == 0) return fmt::format("{}{}", whole, suffix);
  std::string digits = exact == 0 ? std::string() : fmt::format("{:0{}}", fraction, exact);
  digits.append(decimals - exact, '0');
  return fmt::format("{}.{}{}", whole, digits, suffix);
}

}  // namespace kestrom
