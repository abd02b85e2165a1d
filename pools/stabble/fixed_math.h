#pragma once
// Fixed-point helpers shared by Stabble's stable and weighted pools: rates in billionths
// (1,000,000,000 = 100 %), the fee-tier discount and the scaling between token amounts and the
// pools' internal units. Every failure is an absent result.

#include <cstdint>
#include <optional>

#include "math/checked.h"

namespace kestrom::pools::stabble {

// 1.0 in billionths.
inline constexpr std::uint64_t ONE = 1'000'000'000;

// floor(a × b / c) and ceil(a × b / c) with a 128-bit product; absent for c = 0 or a quotient
// beyond 64 bits.
inline std::optional<std::uint64_t> mul_div_floor(std::uint64_t a, std::uint64_t b,
                                                  std::uint64_t c) {
  return math::mul_div_floor(a, b, c);
}
inline std::optional<std::uint64_t> mul_div_ceil(std::uint64_t a, std::uint64_t b,
                                                 std::uint64_t c) {
  return math::mul_div_ceil(a, b, c);
}

// ONE − rate, 0 for a rate above ONE.
constexpr std::uint64_t fee_complement(std::uint64_t rate) {
  return rate > ONE ? 0 : ONE - rate;
}

// The swap fee after the discount of the tier `tier_value` falls in: unchanged below 10^14,
// 90 % of it up to 2 × 10^14, and so on down to 10 % below 5.12 × 10^16, nothing above.
std::optional<std::uint64_t> tiered_swap_fee(std::uint64_t rate, std::uint64_t tier_value);

// How a token's amounts map to pool units: scaled up (pool units = amount × factor) or down
// (pool units = amount / factor).
struct TokenScaling {
  bool scaling_up = false;
  std::uint64_t scaling_factor = 1;
};

// Token amount → pool units; absent on overflow or a zero divisor.
std::optional<std::uint64_t> upscale_amount(const TokenScaling& token, std::uint64_t amount);
// Pool units → token amount; absent on overflow or a zero divisor.
std::optional<std::uint64_t> downscale_amount(const TokenScaling& token, std::uint64_t amount);
// The amount less what scaling down would lose: a multiple of the factor for a scaled-down token.
std::optional<std::uint64_t> round_amount_in(const TokenScaling& token, std::uint64_t amount);

// A swap's output and the fee taken from it, both in the output token's base units.
struct SwapResult {
  std::uint64_t amount_out = 0;
  std::uint64_t fee_amount = 0;
  friend bool operator==(const SwapResult&, const SwapResult&) = default;
};

// The fee comes off the curve's output `out` (pool units): what stays after `fee`, and the rest,
// each converted to the output token's base units on its own.
std::optional<SwapResult> take_output_fee(const TokenScaling& token_out, std::uint64_t out,
                                          std::uint64_t fee);

}  // namespace kestrom::pools::stabble
