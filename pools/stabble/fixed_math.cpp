/*
 * Implements the tier discount on the swap fee, the conversions between token base units and pool
 * units, and the split of a swap's output into amount and fee. take_output_fee is the last step of
 * a quote and runs downscale_amount on both parts.
 */
#include "pools/stabble/fixed_math.h"

#include <array>
#include <utility>

namespace kestrom::pools::stabble {

std::optional<std::uint64_t> tiered_swap_fee(std::uint64_t rate, std::uint64_t tier_value) {
  if (tier_value < 100'000'000'000'000) return rate;
  // Upper bound (exclusive) of each tier and the share of the fee it keeps.
  static constexpr std::array<std::pair<std::uint64_t, std::uint64_t>, 9> TIERS = {{
      {200'000'000'000'000, 900'000'000},
      {400'000'000'000'000, 800'000'000},
      {800'000'000'000'000, 700'000'000},
      {1'600'000'000'000'000, 600'000'000},
      {3'200'000'000'000'000, 500'000'000},
      {6'400'000'000'000'000, 400'000'000},
      {12'800'000'000'000'000, 300'000'000},
      {25'600'000'000'000'000, 200'000'000},
      {51'200'000'000'000'000, 100'000'000},
  }};
  // Tiers are scanned in ascending order, and the first exclusive bound above tier_value picks the
  // share, rounded up. A rate of 10,000 at 10^14 gives 10,000 × 0.9 = 9,000, and a rate of 3 gives
  // ceil(2.7) = 3.
  for (const auto& [bound, share] : TIERS) {
    if (tier_value < bound) return mul_div_ceil(rate, share, ONE);
  }
  return 0;
}

std::optional<std::uint64_t> upscale_amount(const TokenScaling& token, std::uint64_t amount) {
  if (token.scaling_factor == 1) return amount;
  if (token.scaling_up) return math::checked_mul(amount, token.scaling_factor);
  return math::checked_div(amount, token.scaling_factor);
}

std::optional<std::uint64_t> downscale_amount(const TokenScaling& token, std::uint64_t amount) {
  if (token.scaling_factor == 1) return amount;
  if (token.scaling_up) return math::checked_div(amount, token.scaling_factor);
  return math::checked_mul(amount, token.scaling_factor);
}

std::optional<std::uint64_t> round_amount_in(const TokenScaling& token, std::uint64_t amount) {
  if (token.scaling_up) return amount;
  if (token.scaling_factor == 0) return std::nullopt;
  // Rounds down to a multiple of the factor, so 12,345 becomes 12,000 for a factor of 1,000; this
  // cannot overflow because the result never exceeds amount.
  return amount / token.scaling_factor * token.scaling_factor;
}

std::optional<SwapResult> take_output_fee(const TokenScaling& token_out, std::uint64_t out,
                                          std::uint64_t fee) {
  const auto after = mul_div_floor(out, fee_complement(fee), ONE);
  if (!after) return std::nullopt;
  const auto amount_out = downscale_amount(token_out, *after);
  // out − after cannot underflow because the complement is at most ONE. The two parts floor
  // separately, so together they may come to one base unit less than out downscaled whole.
  const auto fee_amount = downscale_amount(token_out, out - *after);
  if (!amount_out || !fee_amount) return std::nullopt;
  return SwapResult{*amount_out, *fee_amount};
}

}  // namespace kestrom::pools::stabble
