/*
 * Checks the fixed-point routines digit for digit against expected raw values. It covers ln and
 * exp at points that take each reduction branch, the overflow fallback in multiplication,
 * fixed-half rounding in division, round-to-nearest, signed zero, and the conversions of token
 * amounts.
 */
#include "pools/helium_treasury/precise_number.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrom::pools::helium_treasury {
namespace {

// Parses the text as the raw integer, so "1" is 10^−18 and not 1.0.
Precise dec(std::string_view text) {
  return Precise{*U192::from_dec_str(text)};
}
// Renders the sign and then the raw digits, so the comparisons are exact down to the last raw
// unit.
std::string text(const SignedPrecise& v) {
  return (v.negative ? "-" : "") + v.magnitude.value.to_string();
}

TEST(HeliumPrecise, LogarithmsToTheLastDigit) {
  struct Case {
    const char* v;
    const char* ln;
  };
  // 0.5 takes the below-1.0 reduction and 2 takes the above-1.0 one; their results differ only in
  // sign.
  const Case cases[] = {
      {"500000000000000000", "-693147180559945308"},
      {"2000000000000000000", "693147180559945308"},
      {"10000000000000000000", "2302585092994045683"},
  };
  for (const auto& c : cases) {
    const auto ln = precise_ln(dec(c.v));
    ASSERT_TRUE(ln) << c.v;
    EXPECT_EQ(text(*ln), c.ln) << c.v;
  }
  // Exactly 1.0 returns a positive zero, and a zero input yields nothing.
  EXPECT_EQ(*precise_ln(precise_new(1)), SignedPrecise{});
  EXPECT_FALSE(precise_ln(Precise{}));
}

TEST(HeliumPrecise, ExponentialsToTheLastDigit) {
  struct Case {
    const char* x;
    bool negative;
    const char* exp;
  };
  // 0 takes no reduction, and ±1 take the t = ±1 branch.
  const Case cases[] = {
      {"0", false, "1000000000000000000"},
      {"1000000000000000000", false, "2718281828459045238"},
      {"1000000000000000000", true, "367879441171442321"},
      {"200000000000000000000", true, "0"},  // t = −289: shifted past every bit
  };
  for (const auto& c : cases) {
    const auto e = precise_exp({dec(c.x), c.negative});
    ASSERT_TRUE(e) << c.x;
    EXPECT_EQ(e->value.to_string(), c.exp) << c.x;
  }
}

TEST(HeliumPrecise, RoundingAndOverflowRules) {
  // Both operands of 10^30: the raw product leaves 192 bits, (larger / 10^18) × smaller fits.
  const Precise big = precise_new(u128{1'000'000'000'000});
  const auto product = precise_mul(big, big);
  ASSERT_TRUE(product);
  EXPECT_EQ(*product, precise_new(u128{1'000'000'000'000} * 1'000'000'000'000));
  EXPECT_FALSE(precise_mul(Precise{U192::max()}, precise_new(2)));
  EXPECT_FALSE(precise_div(precise_new(1), Precise{}));
  // The rounding correction is a fixed half, not half the divisor: 10^−18 / (3 × 10^−18) gives
  // (10^18 + 5 × 10^17) / 3 = 0.5, not 0.333….
  EXPECT_EQ(*precise_div(dec("1"), dec("3")), dec("500000000000000000"));
  // 10^−18 / 3.0 is (1·10^18 + 5×10^17) / (3×10^18), which truncates to 0.
  EXPECT_EQ(*precise_div(dec("1"), precise_new(3)), dec("0"));
  EXPECT_EQ(*precise_round_u128(dec("2500000000000000000")), u128{3});
  EXPECT_EQ(*precise_round_u128(dec("2499999999999999999")), u128{2});
  // Adding the half to the largest U192 overflows.
  EXPECT_FALSE(precise_round_u128(Precise{U192::max()}));

  const SignedPrecise x{precise_new(5), false};
  const SignedPrecise minus_x{precise_new(5), true};
  EXPECT_EQ(*signed_add(x, minus_x), SignedPrecise{});
  EXPECT_EQ(*signed_add(SignedPrecise{precise_new(2), true}, x),
            (SignedPrecise{precise_new(3), false}));
  // Zero keeps the product's sign rule.
  EXPECT_TRUE(signed_mul(SignedPrecise{}, minus_x)->negative);

  EXPECT_EQ(*to_precise(1, 6), dec("1000000000000"));
  EXPECT_EQ(*to_precise(7, 0), precise_new(7));
  EXPECT_FALSE(to_precise(1, 13));
  EXPECT_EQ(*from_precise(dec("1999000000000001024"), 6, false), 1'999'000u);
  EXPECT_EQ(*from_precise(dec("1999000000000001024"), 6, true), 1'999'001u);
  // 2^64 whole tokens at 0 decimals is one past the u64 range.
  EXPECT_FALSE(from_precise(precise_new(u128{1} << 64), 0, false));
}

}  // namespace
}  // namespace kestrom::pools::helium_treasury
