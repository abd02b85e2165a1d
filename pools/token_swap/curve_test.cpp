#include "pools/token_swap/curve.h"

#include <gtest/gtest.h>

namespace kestrom::pools::token_swap {
namespace {

constexpr u128 kMax = ~u128{0};

TEST(TokenSwapCurve, TradeFeeNeverRoundsANonZeroFeeAway) {
  TradeFees fees{.trade_fee_numerator = 25, .trade_fee_denominator = 10'000,
                 .owner_trade_fee_numerator = 5, .owner_trade_fee_denominator = 10'000};
  EXPECT_EQ(compute_trade_fee(fees, 100), u128{1});  // 0.25 rounds up to the minimum fee
  EXPECT_EQ(compute_trade_fee(fees, 1'000'000), u128{2'500});
  EXPECT_EQ(compute_trade_fee(fees, 0), u128{0});
  EXPECT_EQ(compute_owner_trade_fee(fees, 1'000'000), u128{500});
  EXPECT_EQ(compute_trade_fee(TradeFees{}, 5), u128{0});  // 0 / 0 is no fee
  EXPECT_EQ(compute_trade_fee(TradeFees{.trade_fee_numerator = 25}, 5), std::nullopt);
  EXPECT_EQ(compute_trade_fee(fees, kMax), std::nullopt);  // amount × numerator overflows
  EXPECT_EQ(trade_fees_fee_pct(fees)->to_string(), "0.0030");
}

TEST(TokenSwapCurve, CeilingDivisionRefusesZeroQuotients) {
  EXPECT_EQ(checked_ceil_div(10, 3), (std::pair<u128, u128>{4, 3}));
  EXPECT_EQ(checked_ceil_div(9, 3), (std::pair<u128, u128>{3, 3}));
  EXPECT_EQ(checked_ceil_div(2, 3), std::nullopt);
  EXPECT_EQ(checked_ceil_div(5, 0), std::nullopt);
  EXPECT_EQ(checked_ceil_div(kMax, 1), (std::pair<u128, u128>{kMax, 1}));
}

TEST(TokenSwapCurve, ConstantProductStepRoundsAgainstTheTrader) {
  struct Case {
    u128 amount, source, destination;
    std::optional<std::pair<u128, u128>> swapped;
  };
  const std::vector<Case> cases = {
      {100, 1'000, 1'000, std::pair<u128, u128>{99, 90}},
      {10, 1'000'000, 1'000'000, std::pair<u128, u128>{10, 9}},
      {1, 1'000, 1'000, std::nullopt},  // pays out nothing
      {0, 1'000, 1'000, std::nullopt},
      {1, kMax, 2, std::nullopt},        // invariant overflows
      {kMax, 1, 1, std::nullopt},        // new source reserve overflows
  };
  for (const auto& c : cases) {
    auto r = constant_product_swap(c.amount, c.source, c.destination);
    if (!c.swapped) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source_amount_swapped, c.swapped->first);
    EXPECT_EQ(r->destination_amount_swapped, c.swapped->second);
  }
}

}  // namespace
}  // namespace kestrom::pools::token_swap
