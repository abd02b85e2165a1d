/*
 * Implements the 1DEX weighted-pool arithmetic. One function does a 128-bit multiply-divide that
 * fails once the quotient leaves u64. The other computes the weighted output amount in doubles and
 * converts it back to u64 with saturation.
 */
#include "pools/onedex/weighted.h"

#include <cmath>
#include <limits>

namespace kestrom::pools::onedex {

Result<std::uint64_t> onedex_checked_mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  using u128 = unsigned __int128;
  // Division by zero becomes the all-ones 128-bit value, which is above the u64 maximum, so it
  // takes the same failure path as an overflow. For example, a = 2^63, b = 4, c = 1 gives 2^65 and
  // fails.
  const u128 q = c == 0 ? ~u128{0} : u128{a} * b / c;
  if (q > std::numeric_limits<std::uint64_t>::max()) {
    Error error("CalculationFailure");
    error.with_cause(Error("1DEX program error 6000"));
    return fail(std::move(error));
  }
  return static_cast<std::uint64_t>(q);
}

std::uint64_t onedex_weighted_out_amount(std::uint64_t x, std::uint64_t w_in, std::uint64_t y,
                                         std::uint64_t w_out, std::uint64_t dx, std::uint64_t f) {
  const auto d = [](std::uint64_t v) { return static_cast<double>(v); };
  // The fee f is in billionths: f = 3,000,000 keeps 0.997 of dx.
  const double effective_in = (1.0 - d(f) / 1'000'000'000.0) * d(dx);
  const double ratio = d(x) / (effective_in + d(x));
  const double out = std::floor((1.0 - std::pow(ratio, d(w_in) / d(w_out))) * d(y));
  if (std::isnan(out) || out <= 0.0) return 0;
  // This is 2^64 as a double; at or above it the cast would be undefined, so the result saturates,
  // and a NaN from 0/0 (x = 0 with no effective input) has already returned 0.
  if (out >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(out);
}

}  // namespace kestrom::pools::onedex
