#include "pools/stabble/weighted_math.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pools/stabble/test_fixtures.h"

namespace kestrom::pools::stabble {
namespace {

using testing::weighted_token;

// Values of the exchange's own SDK tests: equal weights, and 70/30 and 60/40 pools, whose
// exponents take the fractional power.
TEST(StabbleWeightedMath, OutputMatchesTheExchangeSdk) {
  struct Case {
    std::uint64_t balance_in, weight_in, balance_out, weight_out, amount_in, out;
  };
  const Case cases[] = {
      {5'000'000'000'000'000'000, 500'000'000, 1'000'000'000'000'000'000, 500'000'000,
       100'000'000'000, 19'000'000'000},
      {5'000'000'000'000'000'000, 500'000'000, 1'000'000'000'000'000'000, 500'000'000,
       1'000'000'000'000'000, 199'960'000'000'000},
      {538'787'471'887'000'000, 700'000'000, 898'152'463'000'000, 300'000'000, 100'000'000'000,
       396'983'388},
      {366'851'436'508'161'000, 600'000'000, 958'530'278'657'000, 400'000'000, 100'000'000'000,
       390'121'823},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        weighted_out_given_in(c.balance_in, c.weight_in, c.balance_out, c.weight_out, c.amount_in),
        c.out)
        << c.weight_in << "/" << c.weight_out << " " << c.amount_in;
  }
}

TEST(StabbleWeightedMath, OutputLimitsAndSpecialExponents) {
  // 1,000,000 / 1,000,000 with equal weights: 100,000 in gives 90,909 (base rounded up).
  EXPECT_EQ(weighted_out_given_in(1'000'000, 1, 1'000'000, 1, 100'000), 90'909u);
  // At most 30 % of the input balance.
  EXPECT_TRUE(weighted_out_given_in(1'000'000, 1, 1'000'000, 1, 300'000));
  EXPECT_FALSE(weighted_out_given_in(1'000'000, 1, 1'000'000, 1, 300'001));
  // Input weight four times the output's: two squarings, 1,000,000 × (1 − 0.909090910^4).
  EXPECT_EQ(weighted_out_given_in(1'000'000, 4, 1'000'000, 1, 100'000), 316'986u);
  // Twice: one squaring.
  EXPECT_EQ(weighted_out_given_in(1'000'000, 2, 1'000'000, 1, 100'000), 173'553u);
  EXPECT_FALSE(weighted_out_given_in(1'000'000, 1, 1'000'000, 0, 100'000));
  EXPECT_FALSE(weighted_out_given_in(0, 1, 1'000'000, 1, 0));
}

TEST(StabbleWeightedMath, FixedPowSpecialAndGeneralExponents) {
  for (const std::uint64_t base : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{500'000'000},
                                   std::uint64_t{999'999'999}, ONE}) {
    EXPECT_EQ(fixed_pow(base, 0), ONE) << base;
    EXPECT_EQ(fixed_pow(base, ONE), base) << base;
  }
  EXPECT_EQ(fixed_pow(500'000'000, 2 * ONE), 250'000'000u);
  EXPECT_EQ(fixed_pow(500'000'000, 4 * ONE), 62'500'000u);
  // General exponents stay within a few billionths of the real power and never below it by more
  // than the Q30 steps allow (every conversion rounds up).
  const std::pair<std::uint64_t, std::uint64_t> general[] = {{500'000'000, 500'000'000},
                                                             {900'000'000, 2'333'333'333},
                                                             {250'000'000, 1'500'000'000},
                                                             {999'000'000, 100'000'000}};
  for (const auto& [base, exponent] : general) {
    const auto power = fixed_pow(base, exponent);
    ASSERT_TRUE(power);
    const double real =
        std::pow(static_cast<double>(base) / 1e9, static_cast<double>(exponent) / 1e9) * 1e9;
    EXPECT_NEAR(static_cast<double>(*power), real, 20.0) << base << "^" << exponent;
  }
  EXPECT_FALSE(fixed_pow(~std::uint64_t{0}, 1'500'000'000));
}

TEST(StabbleWeightedMath, Q30PowerAndRoot) {
  const auto q30_square = [](std::uint64_t v) {
    return static_cast<unsigned __int128>(v) * v >> 30;
  };
  // From 1.0 up the bisection finds the largest root whose square stays at or below x.
  EXPECT_EQ(sqrt_q30(4 * Q30_ONE), 2 * Q30_ONE);
  EXPECT_EQ(sqrt_q30(0), 0u);
  EXPECT_EQ(sqrt_q30(Q30_ONE), Q30_ONE);
  for (const std::uint64_t x : {std::uint64_t{3}, std::uint64_t{12'345}, Q30_ONE - 1, Q30_ONE + 1,
                                3 * Q30_ONE, (std::uint64_t{1} << 62) - 1}) {
    const auto s = sqrt_q30(x);
    ASSERT_TRUE(s) << x;
    EXPECT_LE(q30_square(*s), x) << x;
    EXPECT_GT(q30_square(*s + 1), x) << x;
  }
  // Below 1.0 it searches from the first power of two whose square is below x up to twice it,
  // exclusive, as the program does: an exact power-of-two root comes out one unit short, and a
  // tiny x stops at the top of its range.
  EXPECT_EQ(sqrt_q30(Q30_ONE / 4), Q30_ONE / 2 - 1);
  EXPECT_EQ(sqrt_q30(1), (std::uint64_t{1} << 15) - 1);
  EXPECT_FALSE(sqrt_q30(std::uint64_t{1} << 62));

  EXPECT_EQ(pow_q30(0, 0), Q30_ONE);
  EXPECT_EQ(pow_q30(0, Q30_ONE / 2), 0u);
  EXPECT_EQ(pow_q30(4 * Q30_ONE, Q30_ONE / 2), 2 * Q30_ONE);      // 4^0.5
  EXPECT_EQ(pow_q30(4 * Q30_ONE, 3 * Q30_ONE / 2), 8 * Q30_ONE);  // 4^1.5
  EXPECT_EQ(pow_q30(2 * Q30_ONE, 5 * Q30_ONE), 32 * Q30_ONE);
  EXPECT_EQ(frac_pow_q30(16 * Q30_ONE, Q30_ONE / 4), 2 * Q30_ONE);  // 16^0.25
  // A square beyond 64 bits on the way: no result.
  EXPECT_FALSE(pow_q30(std::uint64_t{1} << 40, 3 * Q30_ONE));
}

WeightedPool pool_with(std::uint64_t weight_in, std::uint64_t weight_out, std::uint64_t fee) {
  WeightedPool p;
  p.quote_gate = 1;
  p.swap_fee = fee;
  p.tokens = {
      weighted_token(Pubkey::from_seed_text("kestrom-test:stabble:a"), 1'000'000, weight_in),
      weighted_token(Pubkey::from_seed_text("kestrom-test:stabble:b"), 1'000'000, weight_out)};
  return p;
}

TEST(StabbleWeightedMath, SwapQuote) {
  EXPECT_EQ(stabble_weighted_swap_quote(pool_with(1, 1, 0), 0, 1, 100'000, 0),
            (SwapResult{90'909, 0}));
  EXPECT_EQ(stabble_weighted_swap_quote(pool_with(1, 1, 3'000'000), 0, 1, 100'000, 0),
            (SwapResult{90'636, 273}));
  EXPECT_FALSE(stabble_weighted_swap_quote(pool_with(1, 1, 0), 0, 1, 300'001, 0));
  EXPECT_FALSE(stabble_weighted_swap_quote(pool_with(1, 0, 0), 0, 1, 100'000, 0));
  EXPECT_FALSE(stabble_weighted_swap_quote(pool_with(1, 1, 0), 2, 1, 100'000, 0));
  EXPECT_FALSE(stabble_weighted_swap_quote(pool_with(1, 1, 0), 0, 2, 100'000, 0));
  // A zero quote gate answers zero, whatever is asked.
  WeightedPool gated = pool_with(1, 0, 0);
  gated.quote_gate = 0;
  for (const std::uint64_t amount : {std::uint64_t{0}, std::uint64_t{100'000}, ~std::uint64_t{0}})
    EXPECT_EQ(stabble_weighted_swap_quote(gated, 0, 7, amount, 0), SwapResult{});
}

}  // namespace
}  // namespace kestrom::pools::stabble
