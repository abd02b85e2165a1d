#pragma once
// The arithmetic of the 1DEX program's weighted pools: its checked multiply-divide and the
// floating-point weighted-pool output, in the program's own order of double operations.

#include <cstdint>

#include "base/error.h"

namespace kestrom::pools::onedex {

// floor(a × b / c) in 128 bits; a quotient above 64 bits (or c = 0) fails with the program's
// calculation error ("CalculationFailure", number 6000).
Result<std::uint64_t> onedex_checked_mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c);

// floor((1 - (x / ((1 - f / 10^9) × dx + x)) ^ (w_in / w_out)) × y) in doubles, each integer
// rounded to the nearest double; converted to u64 saturating (NaN and negatives give 0).
std::uint64_t onedex_weighted_out_amount(std::uint64_t x, std::uint64_t w_in, std::uint64_t y,
                                         std::uint64_t w_out, std::uint64_t dx, std::uint64_t f);

}  // namespace kestrom::pools::onedex
