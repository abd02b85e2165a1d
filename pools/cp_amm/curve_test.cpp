/*
 * Checks the curve functions against hand-worked Q64.64 values, with ONE = 2^64 as the unit so
 * that ratios of small integers read directly. The tests cover the rounding of the 256-bit mul-div
 * and the zero price and liquidity guards. They also cover the direction each sqrt-price step
 * rounds, the edge where a sqrt price reaches 2^128, and where a token delta stops fitting in 64
 * bits.
 */
#include "pools/cp_amm/curve.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrom::pools::cp_amm {
namespace {

constexpr u128 ONE = u128{1} << 64;
constexpr u128 U128_MAX = ~u128{0};

// Throws on text that does not parse, so a typo fails the test instead of becoming some other
// number.
U256 u256(std::string_view digits) {
  return U256::from_dec_str(digits).value();
}

TEST(CpAmmCurve, MulDivRoundsUpOnlyWhenTheDivisionLeavesARemainder) {
  struct Case {
    const char* x;
    const char* y;
    const char* d;
    std::optional<const char*> down;
    std::optional<const char*> up;
  };
  // Each row is x, y, d and the expected floor and ceiling as decimal text, with nullopt where the
  // division must be refused; in the last row, with a = 2^128, a·(a − 1) = (a + 1)·(a − 2) + 2, so
  // the floor is a − 2 and the remainder lifts the ceiling to a − 1.
  const Case cases[] = {
      {"7", "3", "2", "10", "11"},
      {"7", "4", "2", "14", "14"},
      {"0", "5", "3", "0", "0"},
      {"5", "5", "0", std::nullopt, std::nullopt},
      // The product needs 512 bits; the quotient fits in 256.
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935", "3", "2",
       std::nullopt, std::nullopt},
      {"340282366920938463463374607431768211456", "340282366920938463463374607431768211455",
       "340282366920938463463374607431768211457", "340282366920938463463374607431768211454",
       "340282366920938463463374607431768211455"},
  };
  for (const Case& c : cases) {
    const auto down = mul_div_rounded(u256(c.x), u256(c.y), u256(c.d), false);
    const auto up = mul_div_rounded(u256(c.x), u256(c.y), u256(c.d), true);
    // Presence is compared on its own so that a refused division where a value was expected, or
    // the reverse, still fails, with the inputs printed.
    EXPECT_EQ(down.has_value(), c.down.has_value()) << c.x << " " << c.y << " " << c.d;
    EXPECT_EQ(up.has_value(), c.up.has_value()) << c.x << " " << c.y << " " << c.d;
    if (down && c.down) {
      EXPECT_EQ(down->to_string(), *c.down);
    }
    if (up && c.up) {
      EXPECT_EQ(up->to_string(), *c.up);
    }
  }
}

TEST(CpAmmCurve, ZeroPriceOrLiquidityIsInsufficientLiquidityEvenForNothing) {
  for (const bool a_to_b : {true, false}) {
    for (const std::uint64_t amount : {0ull, 1ull}) {
      EXPECT_EQ(next_sqrt_price_from_input(ONE, 0, amount, a_to_b).error(),
                CpAmmError::InsufficientLiquidity);
      EXPECT_EQ(next_sqrt_price_from_input(0, ONE, amount, a_to_b).error(),
                CpAmmError::InsufficientLiquidity);
    }
    // A zero amount leaves the price where it is.
    EXPECT_EQ(next_sqrt_price_from_input(3 * ONE, 5 * ONE, 0, a_to_b).value(), 3 * ONE);
  }
}

TEST(CpAmmCurve, NextSqrtPriceRoundsTowardsThePool) {
  // L = 1, √P = 1: token A in gives ⌈1 / (1 + Δa)⌉ in Q64.64, rounded up.
  EXPECT_EQ(next_sqrt_price_from_input(ONE, ONE, 1, true).value(), ONE / 2);
  // Δa = 1 divides exactly: 2^128 / 2^65 = 2^63. Δa = 2 gives 2^64/3, which leaves a remainder and
  // so gains one.
  EXPECT_EQ(next_sqrt_price_from_input(ONE, ONE, 2, true).value(), ONE / 3 + 1);
  // Token B in gives √P + ⌊Δb·2^128 / L⌋, rounded down.
  EXPECT_EQ(next_sqrt_price_from_input(ONE, 3 * ONE, 1, false).value(), ONE + ONE / 3);
  // A 256-bit product of √P and Δa does not overflow: near the top of both ranges.
  EXPECT_TRUE(next_sqrt_price_from_input(U128_MAX, U128_MAX, UINT64_MAX, true).has_value());
}

TEST(CpAmmCurve, ASqrtPricePushedTo2Pow128IsATypeCastFailure) {
  // ⌊2^128 / (2^128 − 1)⌋ = 1 on top of 2^128 − 1.
  EXPECT_EQ(next_sqrt_price_from_input(U128_MAX, U128_MAX, 1, false).error(),
            CpAmmError::TypeCastFailed);
  // One below the maximum leaves room for the +1 step, which lands exactly on 2^128 − 1.
  EXPECT_EQ(next_sqrt_price_from_input(U128_MAX - 1, U128_MAX, 1, false).value(), U128_MAX);
  // With L = 1 the quotient is Δb·2^128 itself, far past 128 bits.
  EXPECT_EQ(next_sqrt_price_from_input(ONE, 1, UINT64_MAX, false).error(),
            CpAmmError::TypeCastFailed);
}

TEST(CpAmmCurve, DeltasRoundAsAskedAndFailBeyond64Bits) {
  for (const bool up : {false, true}) {
    // Equal bounds give a zero numerator, so neither rounding direction can lift the result above
    // 0.
    EXPECT_EQ(amount_a_delta(ONE, ONE, ONE, up).value(), 0u);
    EXPECT_EQ(amount_b_delta(ONE, ONE, ONE, up).value(), 0u);
  }
  // Δb = L·Δ√P / 2^128: an exact multiple rounds the same both ways.
  EXPECT_EQ(amount_b_delta(ONE, 2 * ONE, 7 * ONE, false).value(), 7u);
  EXPECT_EQ(amount_b_delta(ONE, 2 * ONE, 7 * ONE, true).value(), 7u);
  EXPECT_EQ(amount_b_delta(ONE, 2 * ONE, 7 * ONE + 1, false).value(), 7u);
  // The extra 1 in L leaves 2^64 in the low 128 bits of the product, which only the rounded-up
  // call counts.
  EXPECT_EQ(amount_b_delta(ONE, 2 * ONE, 7 * ONE + 1, true).value(), 8u);
  // Δa = L·(u − l) / (l·u): 3 · (1/1 − 1/2) = 1.5.
  EXPECT_EQ(amount_a_delta(ONE, 2 * ONE, 3 * ONE, false).value(), 1u);
  // The numerator 3·2^128 over the denominator 2^64·2^65 = 2^129 is 1.5.
  EXPECT_EQ(amount_a_delta(ONE, 2 * ONE, 3 * ONE, true).value(), 2u);

  // Exactly 2^64 − 1 fits, 2^64 (a 65-bit delta) does not.
  const u128 max_amount = UINT64_MAX;
  // The product (2^64 − 1)·2^128 shifts down to exactly UINT64_MAX.
  EXPECT_EQ(amount_b_delta(ONE, 2 * ONE, max_amount << 64, false).value(), UINT64_MAX);
  EXPECT_EQ(amount_b_delta(ONE, 2 * ONE, (max_amount + 1) << 64, false).error(),
            CpAmmError::MathOverflow);
  // The low bits are nonzero here, so rounding up adds one to 2^64 − 1 and the amount no longer
  // fits.
  EXPECT_EQ(amount_b_delta(ONE, 2 * ONE, (max_amount << 64) + 1, true).error(),
            CpAmmError::MathOverflow);
  EXPECT_EQ(amount_a_delta(ONE, 2 * ONE, (max_amount + 1) << 65, false).error(),
            CpAmmError::MathOverflow);
}

TEST(CpAmmCurve, AZeroSqrtPriceInTheADeltaFailsInsteadOfDividingByZero) {
  // A zero bound makes lower·upper zero, which the mul-div refuses and the delta reports as
  // MathOverflow.
  EXPECT_EQ(amount_a_delta(0, ONE, ONE, false).error(), CpAmmError::MathOverflow);
  EXPECT_EQ(amount_a_delta(0, 0, ONE, true).error(), CpAmmError::MathOverflow);
}

}  // namespace
}  // namespace kestrom::pools::cp_amm
