/*
 * Tests the fixed-point helpers against hand-computed values: rounding, the 128-bit product, the
 * tier bounds, both scaling directions including zero factors, and the output-fee split.
 */
#include "pools/stabble/fixed_math.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrom::pools::stabble {
namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(StabbleFixedMath, MulDivRoundsAndFailsBeyond64Bits) {
  EXPECT_EQ(mul_div_floor(7, 3, 2), 10u);
  EXPECT_EQ(mul_div_ceil(7, 3, 2), 11u);
  EXPECT_EQ(mul_div_ceil(6, 3, 2), 9u);
  // The product is taken in 128 bits.
  EXPECT_EQ(mul_div_floor(MAX, MAX, MAX), MAX);
  EXPECT_EQ(mul_div_ceil(MAX, MAX - 1, MAX), MAX - 1);
  // The quotient 2 × MAX does not fit in 64 bits.
  EXPECT_FALSE(mul_div_floor(MAX, 2, 1));
  EXPECT_FALSE(mul_div_ceil(1, 1, 0));
  EXPECT_EQ(fee_complement(3'000'000), 997'000'000u);
  EXPECT_EQ(fee_complement(ONE + 1), 0u);
}

// The tier boundaries as the exchange's own SDK tests them, on a fee of 10,000.
TEST(StabbleFixedMath, TieredSwapFeeDiscountsByTier) {
  // Pairs of tier value and expected fee. Each bound is exclusive, so 200 × 10^12 already falls in
  // the 80 % tier.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 10'000},
      {99'999'999'999'999, 10'000},
      {100'000'000'000'000, 9'000},
      {199'999'999'999'999, 9'000},
      {200'000'000'000'000, 8'000},
      {799'999'999'999'999, 7'000},
      {800'000'000'000'000, 6'000},
      {3'200'000'000'000'000, 4'000},
      {12'799'999'999'999'999, 3'000},
      {25'600'000'000'000'000, 1'000},
      {51'199'999'999'999'999, 1'000},
      {51'200'000'000'000'000, 0},
      {MAX, 0},
  };
  for (const auto& [tier, fee] : cases) EXPECT_EQ(tiered_swap_fee(10'000, tier), fee) << tier;
  // Each discounted fee rounds up.
  EXPECT_EQ(tiered_swap_fee(3, 100'000'000'000'000), 3u);
}

TEST(StabbleFixedMath, ScalingBetweenTokenAmountsAndPoolUnits) {
  const TokenScaling down{.scaling_up = false, .scaling_factor = 1'000};
  const TokenScaling up{.scaling_up = true, .scaling_factor = 1'000};
  const TokenScaling one{.scaling_up = false, .scaling_factor = 1};
  EXPECT_EQ(round_amount_in(down, 12'345), 12'000u);
  // For a scaled-down token, upscale divides and downscale multiplies: 12,345 / 1,000 = 12 and 7 ×
  // 1,000 = 7,000.
  EXPECT_EQ(upscale_amount(down, 12'345), 12u);
  EXPECT_EQ(downscale_amount(down, 7), 7'000u);
  EXPECT_EQ(round_amount_in(up, 12'345), 12'345u);
  EXPECT_EQ(upscale_amount(up, 12'345), 12'345'000u);
  EXPECT_EQ(downscale_amount(up, 12'345), 12u);
  EXPECT_EQ(upscale_amount(one, MAX), MAX);
  EXPECT_EQ(round_amount_in(one, 12'345), 12'345u);
  // Overflow and a zero divisor give nothing; a zero factor that multiplies gives zero.
  EXPECT_FALSE(upscale_amount(up, MAX));
  // Downscaling this token multiplies, and MAX × 1,000 overflows.
  EXPECT_FALSE(downscale_amount(down, MAX));
  const TokenScaling zero_down{.scaling_up = false, .scaling_factor = 0};
  const TokenScaling zero_up{.scaling_up = true, .scaling_factor = 0};
  EXPECT_FALSE(upscale_amount(zero_down, 5));
  EXPECT_FALSE(round_amount_in(zero_down, 5));
  EXPECT_FALSE(downscale_amount(zero_up, 5));
  EXPECT_EQ(upscale_amount(zero_up, 5), 0u);
  EXPECT_EQ(round_amount_in(zero_up, 5), 5u);
}

TEST(StabbleFixedMath, TheFeeComesOffTheOutputAndBothPartsDownscaleApart) {
  const TokenScaling one{.scaling_up = true, .scaling_factor = 1};
  // 1,000 × 997,000,000 / 10^9 = 997 stays and the remaining 3 is fee. A fee above ONE has
  // complement 0, so all 1,000 goes to fee.
  EXPECT_EQ(take_output_fee(one, 1'000, 3'000'000), (SwapResult{997, 3}));
  EXPECT_EQ(take_output_fee(one, 1'000, ONE + 1), (SwapResult{0, 1'000}));
  // 12,345 units scaled up by 10: 12,307 units out (1,230) and 38 of fee (3): a unit is lost.
  const TokenScaling up{.scaling_up = true, .scaling_factor = 10};
  EXPECT_EQ(take_output_fee(up, 12'345, 3'000'000), (SwapResult{1'230, 3}));
}

}  // namespace
}  // namespace kestrom::pools::stabble
