#pragma once
// The integer routines the stake-pool routes share.

#include <cstdint>
#include <utility>

#include "base/error.h"

namespace kestrom::pools::stakedex {

// What to add to `amount` so that taking the share part / whole of the total leaves `amount`:
// floor(amount * part / (whole - part)). "100% withdrawal fees" when part exceeds whole, "Math
// error" when they are equal or the result leaves 64 bits.
Result<std::uint64_t> fee_gross_up(std::uint64_t amount, std::uint64_t part, std::uint64_t whole);

// The stakedex program's 10-basis-point fee on a pair route's output: (fee, amount - fee), the
// fee being floor(amount / 1,000) but at least 1. Callers pass amounts of at least 1.
std::pair<std::uint64_t, std::uint64_t> stakedex_fee_10bp(std::uint64_t amount);

}  // namespace kestrom::pools::stakedex
