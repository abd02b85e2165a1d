#pragma once
// The arithmetic of Stabble's weighted pools: the exact-in output B_o × (1 − (B_i / (B_i + a))
// ^ (W_i / W_o)) with the base rounded up and the output down, and the power function behind it,
// which works in Q30 fixed point (2^30 = 1.0) between conversions from and to billionths that
// round up. Every failure is an absent result.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pools/stabble/accounts.h"
#include "pools/stabble/fixed_math.h"

namespace kestrom::pools::stabble {

// 1.0 in Q30.
inline constexpr std::uint64_t Q30_ONE = std::uint64_t{1} << 30;

// The largest s with floor(s² / 2^30) <= x, found by bisection; absent from 2^62 on.
std::optional<std::uint64_t> sqrt_q30(std::uint64_t x);
// x^f for the fraction bits f (0 < f < 2^30) of a Q30 exponent: one square root per bit from the
// half down to the lowest set bit, multiplied together over the set bits.
std::optional<std::uint64_t> frac_pow_q30(std::uint64_t x, std::uint64_t f);
// x^y in Q30: the whole part of y by repeated squaring, times the fractional power.
std::optional<std::uint64_t> pow_q30(std::uint64_t x, std::uint64_t y);
// base^exponent, both in billionths, rounded up; exponents 0, 1, 2 and 4 are computed directly.
std::optional<std::uint64_t> fixed_pow(std::uint64_t base, std::uint64_t exponent);

// Pool units out for `amount_in` pool units in; the input may be at most 30 % of its balance.
std::optional<std::uint64_t> weighted_out_given_in(std::uint64_t balance_in,
                                                   std::uint64_t weight_in,
                                                   std::uint64_t balance_out,
                                                   std::uint64_t weight_out,
                                                   std::uint64_t amount_in);

// An exact-in swap of `amount` base units of token `i` for token `j`, the fee after the tier
// discount of `tier_value`; a pool whose quote gate is 0 answers zero for everything.
std::optional<SwapResult> stabble_weighted_swap_quote(const WeightedPool& pool, std::size_t i,
                                                      std::size_t j, std::uint64_t amount,
                                                      std::uint64_t tier_value);

}  // namespace kestrom::pools::stabble
