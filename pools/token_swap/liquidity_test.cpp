/*
 * Checks every curve kind's liquidity operations against worked numbers. It covers the parameter
 * and initial-supply checks, compared as error strings, and proportional and single-sided amounts
 * under both roundings. It also covers pool values and the FixedPoint12 conversions, overflow
 * fallbacks and square root that those operations rest on. Each case gets its operations through
 * ops, which records a failure when a kind has none.
 */
#include "pools/token_swap/liquidity.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrom::pools::token_swap {
namespace {

using math::U256;
using Amounts = std::optional<std::pair<u128, u128>>;

std::unique_ptr<CurveLiquidity> ops(const TradingCurve& curve) {
  // EXPECT_TRUE records the failure without stopping the test, and the pointer is returned even
  // when null.
  auto l = curve_liquidity(curve);
  EXPECT_TRUE(l);
  return l;
}

// Turns a result into "ok" or its error message, so each check compares one string.
std::string message(const Result<void>& r) { return r ? "ok" : r.error().message(); }

TEST(TokenSwapLiquidity, ChecksAndFlagsPerCurveKind) {
  // One row per curve holds the expected check_parameters message, the message for amounts (5, 0),
  // and the deposit flag.
  struct Case {
    std::shared_ptr<TradingCurve> curve;
    std::string parameters;
    std::string supply_zero_b;  // amounts (5, 0)
    bool accepts_deposits;
  };
  // The runtime's hex forms of errors 26 and 6.
  const std::string invalid_curve = "custom program error: 0x1a";
  const std::string empty_supply = "custom program error: 0x6";
  for (const Case& c : {
           // Zero parameters fail check_parameters only for the offset and constant-price kinds,
           // and only those two kinds accept a zero token B amount.
           Case{std::make_shared<ConstantProductCurve>(), "ok", empty_supply, true},
           Case{std::make_shared<StableCurve>(100), "ok", empty_supply, true},
           Case{std::make_shared<OffsetCurve>(5), "ok", "ok", false},
           Case{std::make_shared<OffsetCurve>(0), invalid_curve, "ok", false},
           Case{std::make_shared<ConstantPriceCurve>(5), "ok", "ok", true},
           Case{std::make_shared<ConstantPriceCurve>(0), invalid_curve, "ok", true},
       }) {
    SCOPED_TRACE(c.curve->to_string());
    const auto l = ops(*c.curve);
    // Every kind starts with the same supply.
    EXPECT_EQ(l->initial_supply(), 1'000'000'000u);
    EXPECT_EQ(message(l->check_parameters()), c.parameters);
    EXPECT_EQ(message(l->check_initial_supply(5, 0)), c.supply_zero_b);
    // Every kind refuses a zero token A amount.
    EXPECT_EQ(message(l->check_initial_supply(0, 5)), empty_supply);
    EXPECT_EQ(message(l->check_initial_supply(5, 5)), "ok");
    EXPECT_EQ(l->accepts_deposits(), c.accepts_deposits);
  }
}

TEST(TokenSwapLiquidity, PoolTokensToAmountsRoundUpOnlyPastAWholeUnit) {
  const auto cp = ops(ConstantProductCurve());
  // 1 of 3 pool tokens: 10 / 3 = 3.3 and 2 / 3 = 0.7; Up raises the first only.
  EXPECT_EQ(cp->pool_tokens_to_amounts(1, 3, 10, 2, Rounding::Down), Amounts({3, 0}));
  EXPECT_EQ(cp->pool_tokens_to_amounts(1, 3, 10, 2, Rounding::Up), Amounts({4, 0}));
  // With all the pool tokens, 10 × 3 / 3 and 2 × 3 / 3 divide exactly, so Up adds nothing.
  EXPECT_EQ(cp->pool_tokens_to_amounts(3, 3, 10, 2, Rounding::Up), Amounts({10, 2}));
  // A zero supply gives no result.
  EXPECT_EQ(cp->pool_tokens_to_amounts(1, 0, 10, 2, Rounding::Up), std::nullopt);
  // Offset 4 makes reserve B 6: 10 / 3 rounds up to 4, while 6 × 1 / 3 = 2 is exact.
  EXPECT_EQ(ops(OffsetCurve(4))->pool_tokens_to_amounts(1, 3, 10, 2, Rounding::Up),
            Amounts({4, 2}));
  // Constant price 2: V = (5 × 2 + 10) / 2 = 10; 3 of 7 tokens: 30 / 7 and 15 / 7.
  const auto price = ops(ConstantPriceCurve(2));
  // Down gives 4 and 2.
  EXPECT_EQ(price->pool_tokens_to_amounts(3, 7, 10, 5, Rounding::Down), Amounts({4, 2}));
  // Up gives 5 and 3.
  EXPECT_EQ(price->pool_tokens_to_amounts(3, 7, 10, 5, Rounding::Up), Amounts({5, 3}));
  // V = 10, so 1 of 100 tokens gives 10 / 100 = 0 and (10 / 2) / 100 = 0.
  EXPECT_EQ(price->pool_tokens_to_amounts(1, 100, 10, 5, Rounding::Down), Amounts({0, 0}));
  // The same zero quotients give no result when rounded up.
  EXPECT_EQ(price->pool_tokens_to_amounts(1, 100, 10, 5, Rounding::Up), std::nullopt);
}

TEST(TokenSwapLiquidity, SingleSidedDepositsAndWithdrawals) {
  const auto cp = ops(ConstantProductCurve());
  // 1,000 × (√2 − 1) = 414.2; 750 of 1,000 out: 1,000 × (1 − √(1/4)) = 500.
  EXPECT_EQ(cp->deposit_one_side(1'000, 1'000, 50, 1'000, SwapDirection::AToB), u128{414});
  // The mirror case: BToA uses reserve B, 1,000, and ignores reserve A.
  EXPECT_EQ(cp->deposit_one_side(1'000, 50, 1'000, 1'000, SwapDirection::BToA), u128{414});
  EXPECT_EQ(cp->withdraw_one_side_exact(750, 1'000, 1, 1'000, SwapDirection::AToB, Rounding::Down),
            u128{500});
  // 1,000 × (1 − √(2/3)) = 183.5
  EXPECT_EQ(cp->withdraw_one_side_exact(1'000, 3'000, 1, 1'000, SwapDirection::AToB, Rounding::Down),
            u128{183});
  // Up raises 183.5 to 184.
  EXPECT_EQ(cp->withdraw_one_side_exact(1'000, 3'000, 1, 1'000, SwapDirection::AToB, Rounding::Up),
            u128{184});
  // More than the reserve: the whole supply.
  EXPECT_EQ(cp->withdraw_one_side_exact(5'000, 3'000, 1, 1'000, SwapDirection::AToB, Rounding::Up),
            u128{1'000});
  // A zero reserve for the deposited token fails the division n / r.
  EXPECT_EQ(cp->deposit_one_side(1, 0, 1, 1'000, SwapDirection::AToB), std::nullopt);
  // The offset joins token B's reserve: 1,000 into 600 + 400.
  EXPECT_EQ(ops(OffsetCurve(400))->deposit_one_side(1'000, 1, 600, 1'000, SwapDirection::BToA),
            u128{414});

  // Stable: the share of the invariant's growth, down for deposits, up for withdrawals.
  const auto stable = ops(StableCurve(100));
  // A zero deposit returns 0 at once.
  EXPECT_EQ(stable->deposit_one_side(0, 1'000, 1'000, 1'000, SwapDirection::AToB), u128{0});
  const auto in = stable->deposit_one_side(1'000, 1'000, 1'000, 1'000, SwapDirection::AToB);
  ASSERT_TRUE(in);
  EXPECT_GT(*in, 490u);
  EXPECT_LE(*in, 500u);  // at most the proportional share 1,000 × 1,000 / 2,000
  // Rounding::Down is passed, but the stable kind rounds withdrawals up regardless.
  const auto out = stable->withdraw_one_side_exact(100, 1'000, 1'000, 1'000, SwapDirection::BToA,
                                                   Rounding::Down);
  ASSERT_TRUE(out);
  // The bound is the proportional 1,000 × 100 / 2,000 = 50.
  EXPECT_GE(*out, 50u);
  // 1,001 exceeds reserve B, so the subtraction fails.
  EXPECT_EQ(stable->withdraw_one_side_exact(1'001, 1'000, 1'000, 1'000, SwapDirection::BToA,
                                            Rounding::Down),
            std::nullopt);
  // The invariant rejects amp 0.
  EXPECT_EQ(ops(StableCurve(0))->deposit_one_side(5, 1'000, 1'000, 1'000, SwapDirection::AToB),
            std::nullopt);
  // 2^63 is the smallest amp rejected from above.
  EXPECT_EQ(ops(StableCurve(std::uint64_t{1} << 63))
                ->deposit_one_side(5, 1'000, 1'000, 1'000, SwapDirection::AToB),
            std::nullopt);

  // Constant price 2 over a value of 5 × 2 + 10 = 20.
  const auto price = ops(ConstantPriceCurve(2));
  // 1,000 × 3 / 20 = 150.
  EXPECT_EQ(price->deposit_one_side(3, 10, 5, 1'000, SwapDirection::AToB), u128{150});
  // Token B counts at price 2: 1,000 × 6 / 20 = 300.
  EXPECT_EQ(price->deposit_one_side(3, 10, 5, 1'000, SwapDirection::BToA), u128{300});
  // 7 × 3 / 20 = 21 / 20, floored to 1.
  EXPECT_EQ(price->withdraw_one_side_exact(3, 10, 5, 7, SwapDirection::AToB, Rounding::Down),
            u128{1});
  // The same 21 / 20, raised to 2.
  EXPECT_EQ(price->withdraw_one_side_exact(3, 10, 5, 7, SwapDirection::AToB, Rounding::Up),
            u128{2});
  // 7 × 1 / 20 has a quotient of 0.
  EXPECT_EQ(price->withdraw_one_side_exact(1, 10, 5, 7, SwapDirection::AToB, Rounding::Up),
            std::nullopt);  // a zero quotient
}

TEST(TokenSwapLiquidity, PoolValues) {
  const auto whole = [](std::optional<FixedPoint12> v) {
    return v ? v->to_integer() : std::nullopt;
  };
  // √(4 × 9) = 6.
  EXPECT_EQ(whole(ops(ConstantProductCurve())->pool_value(4, 9)), u128{6});
  // Offset 5 makes reserve B 9, so again √36.
  EXPECT_EQ(whole(ops(OffsetCurve(5))->pool_value(4, 4)), u128{6});
  // For a balanced stable pool the test expects the invariant to equal the sum of the reserves.
  EXPECT_EQ(whole(ops(StableCurve(100))->pool_value(1'000, 1'000)), u128{2'000});
  EXPECT_EQ(ops(ConstantPriceCurve(2))->pool_value(11, 5),
            FixedPoint12::from_integer(u128{10}));  // (5 × 2 + 11) / 2, rounded down first
}

TEST(FixedPoint12, RoundingConversionsAndTheWideFallbacks) {
  const auto raw = [](u128 v) { return FixedPoint12::from_raw(U256(v)); };
  // 2.5 rounds half up to 3, and one raw unit less rounds to 2.
  EXPECT_EQ(raw(2'500'000'000'000).to_integer(), u128{3});
  EXPECT_EQ(raw(2'499'999'999'999).to_integer(), u128{2});
  // floor drops any fraction, while ceiling raises even one raw unit to the next whole number.
  EXPECT_EQ(raw(2'000'000'000'001).floor(), raw(2'000'000'000'000));
  EXPECT_EQ(raw(2'000'000'000'001).ceiling(), raw(3'000'000'000'000));
  // The largest raw value is far past 128 bits as a whole number.
  EXPECT_EQ(FixedPoint12::from_raw(U256::max()).to_integer(), std::nullopt);

  // 1.5 × 2.5 = 3.75; 1 / 3 and 2 / 3: the half added is half of one raw unit of the result's
  // scale, not half of the divisor, so 0.6666… stays 0.666666666666.
  EXPECT_EQ(raw(1'500'000'000'000).checked_mul(raw(2'500'000'000'000)), raw(3'750'000'000'000));
  EXPECT_EQ(raw(1'000'000'000'000).checked_div(raw(3'000'000'000'000)), raw(333'333'333'333));
  EXPECT_EQ(raw(2'000'000'000'000).checked_div(raw(3'000'000'000'000)), raw(666'666'666'666));
  // Dividing by zero gives no result.
  EXPECT_EQ(raw(1).checked_div(raw(0)), std::nullopt);

  // Past 256 bits: the product as (larger / one) × smaller, the quotient as ((v + half) / w) × one.
  const U256 big = U256::one() << 240;
  const U256 one(FixedPoint12::ONE_RAW);
  const auto product = FixedPoint12::from_raw(big).checked_mul(raw(u128{1} << 30));
  ASSERT_TRUE(product);
  EXPECT_EQ(product->raw(), big.checked_div(one)->checked_mul(U256(u128{1} << 30)).value());
  // 2^250 × 10^12 is past 256 bits, so the quotient takes the fallback.
  const U256 huge = U256::one() << 250;
  const auto quotient = FixedPoint12::from_raw(huge).checked_div(raw(u128{7} << 100));
  ASSERT_TRUE(quotient);
  EXPECT_EQ(quotient->raw(),
            huge.checked_add(U256(FixedPoint12::ONE_RAW / 2))
                ->checked_div(U256(u128{7} << 100))
                ->checked_mul(one)
                .value());
  // The fallback overflows too, so there is no result.
  EXPECT_EQ(FixedPoint12::from_raw(U256::max()).checked_mul(FixedPoint12::from_raw(U256::max())),
            std::nullopt);

  // Square roots to within 100 raw units.
  const auto root2 = FixedPoint12::from_integer(u128{2})->sqrt();
  ASSERT_TRUE(root2);
  EXPECT_NEAR(static_cast<double>(root2->raw().low_u128()), std::sqrt(2.0) * 1e12, 100.0);
  // The root of zero is zero.
  EXPECT_EQ(FixedPoint12().sqrt(), FixedPoint12());
  // A raw value above 2^128 − 1 has no root.
  EXPECT_EQ(FixedPoint12::from_raw(U256::max()).sqrt(), std::nullopt);
}

}  // namespace
}  // namespace kestrom::pools::token_swap
