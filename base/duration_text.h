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

}  // namespace kestrom
