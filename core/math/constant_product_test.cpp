#include "core/math/constant_product.h"

#include <gtest/gtest.h>

#include <array>

namespace kestrom::core {
namespace {

using pools::token_swap::TradeFees;

const TradeFees kFees{.trade_fee_numerator = 25, .trade_fee_denominator = 10'000,
                      .owner_trade_fee_numerator = 5, .owner_trade_fee_denominator = 10'000};

TEST(ConstantProductCurve, FeesOnInputAreTakenBeforeTheStep) {
  ConstantProductCurve curve(kFees, true);
  const std::array<u128, 2> reserves{1'000'000, 2'000'000};
  auto r = curve.swap(reserves, 10'000, 0);
  ASSERT_TRUE(r);
  // Fees 25 + 5 on 10,000; 9,970 enters the curve.
  EXPECT_EQ(r->total_fees, u128{30});
  auto plain = pools::token_swap::constant_product_swap(9'970, 1'000'000, 2'000'000);
  EXPECT_EQ(r->source_amount_swapped, plain->source_amount_swapped);
  EXPECT_EQ(r->destination_amount_swapped, plain->destination_amount_swapped);
  EXPECT_EQ(r->fee_pct.to_string(), "0.0030");

  // The reverse direction uses the other reserve as the source.
  auto back = curve.swap(reserves, 10'000, 1);
  auto plain_back = pools::token_swap::constant_product_swap(9'970, 2'000'000, 1'000'000);
  EXPECT_EQ(back->destination_amount_swapped, plain_back->destination_amount_swapped);
}

TEST(ConstantProductCurve, FeesOnOutputAreTakenFromTheStepsResult) {
  ConstantProductCurve curve(kFees, false);
  const std::array<u128, 2> reserves{1'000'000, 2'000'000};
  auto r = curve.swap(reserves, 10'000, 0);
  ASSERT_TRUE(r);
  auto plain = pools::token_swap::constant_product_swap(10'000, 1'000'000, 2'000'000);
  const u128 out = plain->destination_amount_swapped;
  const u128 fee = out * 25 / 10'000 + out * 5 / 10'000;
  EXPECT_EQ(r->total_fees, fee);
  EXPECT_EQ(r->destination_amount_swapped, out - fee);
}

TEST(ConstantProductCurve, SmallAndFeeFreeAmounts) {
  const std::array<u128, 2> reserves{1'000'000, 1'000'000};
  // Without fees the curve is the plain step with a total fee of 0.
  ConstantProductCurve free_curve(TradeFees{}, true);
  auto r = free_curve.swap(reserves, 10, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total_fees, u128{0});
  EXPECT_EQ(r->destination_amount_swapped, u128{9});
  // An amount of 1 pays the minimum fee of 1, sending 0 into the step: no result.
  ConstantProductCurve curve(TradeFees{.trade_fee_numerator = 1, .trade_fee_denominator = 10'000}, true);
  EXPECT_FALSE(curve.swap(reserves, 1, 0));
  // A total fee above the amount: 1 + 1 on an amount of 1.
  ConstantProductCurve both(kFees, true);
  EXPECT_FALSE(both.swap(reserves, 1, 0));
}

}  // namespace
}  // namespace kestrom::core
