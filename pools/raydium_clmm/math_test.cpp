/*
 * Checks the CLMM fixed-point functions against known values and their own rules: tick and price
 * conversion at fixed points, at the bounds and across the whole tick range, the symmetry and
 * rounding of the delta amounts, the direction and rounding of next prices, and the signed
 * liquidity update. Each error path is checked by its program error code, which code_of pulls from
 * a failed Result.
 */
#include "pools/raydium_clmm/math.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrom::pools::raydium_clmm {
namespace {

// A missing RaydiumClmmError detail fails through EXPECT_NE; both that case and a detail without a
// code return LOK, so the caller's EXPECT_EQ against the expected code fails instead of
// dereferencing null.
RaydiumClmmErrorCode code_of(const Error& e) {
  const auto* d = RaydiumClmmError::of(e);
  EXPECT_NE(d, nullptr) << e.message();
  return d && d->code ? *d->code : RaydiumClmmErrorCode::LOK;
}

// Tick 0 gives exactly 2^64, which is price 1 in Q64.64, and the end ticks give the bound
// constants exactly. The int32 minimum is tried among the out-of-range ticks.
TEST(RaydiumClmmTickMath, KnownPricesAndBounds) {
  EXPECT_EQ(*clmm_sqrt_price_at_tick(0), Q64);
  EXPECT_EQ(*clmm_sqrt_price_at_tick(1), Q64 + 922314146405474);
  EXPECT_EQ(*clmm_sqrt_price_at_tick(-1), u128{18445821805675395072ULL});
  EXPECT_EQ(*clmm_sqrt_price_at_tick(MIN_TICK), CLMM_MIN_SQRT_PRICE);
  EXPECT_EQ(*clmm_sqrt_price_at_tick(MAX_TICK), CLMM_MAX_SQRT_PRICE);
  // Confirms that the two-word construction of CLMM_MAX_SQRT_PRICE in math.h equals its decimal
  // value.
  EXPECT_EQ(U256(CLMM_MAX_SQRT_PRICE).to_string(), "79226673521066979257578248091");
  for (const std::int32_t tick :
       {MIN_TICK - 1, MAX_TICK + 1, std::numeric_limits<std::int32_t>::min()}) {
    const auto r = clmm_sqrt_price_at_tick(tick);
    ASSERT_FALSE(r) << tick;
    EXPECT_EQ(code_of(r.error()), RaydiumClmmErrorCode::TickUpperOverflow);
    EXPECT_EQ(RaydiumClmmError::of(r.error())->number, 6009u);
  }
}

TEST(RaydiumClmmTickMath, TickAtPriceInvertsOverTheWholeRange) {
  // Every tick's own price gives the tick, one unit below it the tick before.
  for (std::int32_t tick = MIN_TICK; tick < MAX_TICK; ++tick) {
    const u128 price = *clmm_sqrt_price_at_tick(tick);
    ASSERT_EQ(*clmm_tick_at_sqrt_price(price), tick);
    if (tick > MIN_TICK) {
      // Checking price − 1 as well shows that no tick's price is shared with, or skipped by, its
      // neighbour.
      ASSERT_EQ(*clmm_tick_at_sqrt_price(price - 1), tick - 1) << tick;
    }
  }
  EXPECT_EQ(*clmm_tick_at_sqrt_price(CLMM_MAX_SQRT_PRICE - 1), MAX_TICK - 1);
  // The accepted range is half-open: the upper bound, one below the lower bound, and zero all
  // fail.
  for (const u128 p : {CLMM_MAX_SQRT_PRICE, CLMM_MIN_SQRT_PRICE - 1, u128{0}}) {
    const auto r = clmm_tick_at_sqrt_price(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(code_of(r.error()), RaydiumClmmErrorCode::SqrtPriceX64);
  }
}

TEST(RaydiumClmmPriceMath, DeltaAmounts) {
  // Prices at ticks −1000 and 2000 with L = 2^60 serve as fixed test points on both sides of price
  // 1.
  const u128 a = *clmm_sqrt_price_at_tick(-1000), b = *clmm_sqrt_price_at_tick(2000);
  const u128 l = u128{1} << 60;
  for (const bool up : {true, false}) {
    EXPECT_EQ(*clmm_delta_amount_0(a, b, l, up), *clmm_delta_amount_0(b, a, l, up));
    EXPECT_EQ(*clmm_delta_amount_1(a, b, l, up), *clmm_delta_amount_1(b, a, l, up));
    EXPECT_EQ(*clmm_delta_amount_0(a, a, l, up), 0u);
    EXPECT_EQ(*clmm_delta_amount_1(b, b, l, up), 0u);
  }
  // Rounding up exceeds rounding down by at most one unit, and here by exactly one.
  EXPECT_EQ(*clmm_delta_amount_1(a, b, l, true), *clmm_delta_amount_1(a, b, l, false) + 1);
  EXPECT_EQ(*clmm_delta_amount_0(a, b, l, true), *clmm_delta_amount_0(a, b, l, false) + 1);
  // Amounts beyond 64 bits fail instead of wrapping.
  const u128 huge = ~u128{0};
  // Full u128 liquidity across the whole price range needs more than 64 bits, so both directions
  // must report MaxTokenOverflow.
  const auto r0 = clmm_delta_amount_0(CLMM_MIN_SQRT_PRICE, CLMM_MAX_SQRT_PRICE, huge, true);
  const auto r1 = clmm_delta_amount_1(CLMM_MIN_SQRT_PRICE, CLMM_MAX_SQRT_PRICE, huge, false);
  ASSERT_FALSE(r0);
  ASSERT_FALSE(r1);
  EXPECT_EQ(code_of(r0.error()), RaydiumClmmErrorCode::MaxTokenOverflow);
  EXPECT_EQ(code_of(r1.error()), RaydiumClmmErrorCode::MaxTokenOverflow);
  EXPECT_EQ(RaydiumClmmError::of(r0.error())->number, 6042u);
  // A zero lower price is a bad input, not a crash.
  EXPECT_FALSE(clmm_delta_amount_0(0, a, l, true));
}

TEST(RaydiumClmmPriceMath, NextPrices) {
  const u128 p = Q64, l = u128{1} << 70;
  EXPECT_EQ(*clmm_next_sqrt_price_from_amount_0(p, l, 0, true), p);
  EXPECT_EQ(*clmm_next_sqrt_price_from_amount_0(p, l, 0, false), p);
  // Token 0 in lowers the price (rounded up), token 1 in raises it (rounded down).
  const u128 down = *clmm_next_sqrt_price_from_input(p, l, 1'000'000'000, true);
  const u128 up = *clmm_next_sqrt_price_from_input(p, l, 1'000'000'000, false);
  EXPECT_LT(down, p);
  EXPECT_GT(up, p);
  // Token 1 in moves the price up by amount·2^64/L: 10^9·2^64/2^70 = 10^9/64 = 15625000 exactly.
  EXPECT_EQ(up, p + (u128{1'000'000'000} << 64) / l);
  // ⌈L·p / (L + amount·p/2^64)⌉ with L·2^64 = 2^134, p = 2^64, amount 10^9.
  const U256 n = U256(l) << 64;
  const U256 d = n.wrapping_add(U256(u128{1'000'000'000}).wrapping_mul(U256(p)));
  EXPECT_EQ(U256(down), *math::mul_div_ceil(n, U256(p), d));
  // Removing more of token 1 than the price allows, or from zero liquidity, fails.
  EXPECT_FALSE(clmm_next_sqrt_price_from_output(p, 1, UINT64_MAX, true));
  EXPECT_FALSE(clmm_next_sqrt_price_from_input(p, 0, 5, true));
  // Here the output is token 0: L·2^64 = 2^124 is smaller than amount·p ≈ 2^128, so no price
  // exists.
  EXPECT_FALSE(clmm_next_sqrt_price_from_output(p, u128{1} << 60, UINT64_MAX, false));
}

TEST(RaydiumClmmLiquidityMath, AddDelta) {
  EXPECT_EQ(*clmm_add_liquidity_delta(100, -100), 0u);
  EXPECT_EQ(*clmm_add_liquidity_delta(100, 28), 128u);
  const auto sub = clmm_add_liquidity_delta(100, -101);
  ASSERT_FALSE(sub);
  EXPECT_EQ(code_of(sub.error()), RaydiumClmmErrorCode::LiquiditySubValueErr);
  EXPECT_EQ(sub.error().message(),
            "Liquidity sub delta L must be smaller than before (100 vs 101)");
  const auto add = clmm_add_liquidity_delta(~u128{0}, 1);
  ASSERT_FALSE(add);
  EXPECT_EQ(code_of(add.error()), RaydiumClmmErrorCode::LiquidityAddValueErr);
  // i128's minimum has no positive counterpart in i128, so it is reported as CalculateOverflow
  // rather than as a subtraction error.
  const auto min = clmm_add_liquidity_delta(~u128{0}, std::numeric_limits<i128>::min());
  ASSERT_FALSE(min);
  EXPECT_EQ(code_of(min.error()), RaydiumClmmErrorCode::CalculateOverflow);
}

}  // namespace
}  // namespace kestrom::pools::raydium_clmm
