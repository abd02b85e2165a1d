#include "pools/dynamic_bonding_curve/swap.h"

#include <gtest/gtest.h>

namespace kestrom::pools::dynamic_bonding_curve {
namespace {

constexpr u128 Q64 = u128{1} << 64;
const u128 LIQUIDITY = u128{1'000'000'000} << 64;

// Price 1 on one segment up to price 4 (square root 2^65) with a zero fee.
struct Fixture {
  VirtualPool pool;
  PoolConfig config;
  Fixture() {
    pool.sqrt_price = Q64;
    config.migration_quote_threshold = 5'000;
    config.curve[0] = {2 * Q64, LIQUIDITY};
  }
  Result<SwapResult> quote(bool input_is_base, std::uint64_t amount) const {
    return dbc_swap_quote(pool, config, input_is_base, 0, 0, amount, false);
  }
};

TEST(DbcCurve, DeltasAndNextPrices) {
  EXPECT_EQ(*dbc_quote_delta(Q64, 2 * Q64, LIQUIDITY, true), U256(u128{1'000'000'000}));
  EXPECT_EQ(*dbc_base_delta(Q64, 2 * Q64, LIQUIDITY, false), U256(u128{500'000'000}));
  for (const bool up : {false, true}) {
    EXPECT_TRUE(dbc_quote_delta(Q64 + 5, Q64 + 5, LIQUIDITY, up)->is_zero());
    EXPECT_TRUE(dbc_base_delta(Q64 + 5, Q64 + 5, LIQUIDITY, up)->is_zero());
  }
  // One unit of liquidity over one unit of price root: a remainder rounds up only when asked.
  EXPECT_TRUE(dbc_quote_delta(Q64, Q64 + 1, 1, false)->is_zero());
  EXPECT_EQ(*dbc_quote_delta(Q64, Q64 + 1, 1, true), U256(u128{1}));
  EXPECT_EQ(*dbc_next_sqrt_price(Q64 + 7, LIQUIDITY, 0, true), Q64 + 7);
  EXPECT_EQ(*dbc_next_sqrt_price(Q64, LIQUIDITY, 1'000'000, false), Q64 + 18'446'744'073'709'551);
  // A zero lower price divides by zero: an error, not a crash.
  EXPECT_TRUE(
      is_dbc_error(dbc_base_delta(0, Q64, LIQUIDITY, true).error(), DbcErrorCode::MathOverflow));
  EXPECT_TRUE(
      is_dbc_error(dbc_next_sqrt_price(0, LIQUIDITY, 1, true).error(), DbcErrorCode::InvalidCurve));
  EXPECT_TRUE(
      is_dbc_error(dbc_next_sqrt_price(Q64, 0, 1, false).error(), DbcErrorCode::AmountIsZero));
  // The 64-bit form refuses what does not fit.
  EXPECT_TRUE(is_dbc_error(dbc_quote_delta_u64(0, ~u128{0}, ~u128{0}, false).error(),
                           DbcErrorCode::MathOverflow));
}

TEST(DbcSwap, WorkedExampleBuysAndSellsBack) {
  Fixture f;
  const auto buy = f.quote(false, 1'000'000);
  ASSERT_TRUE(buy) << buy.error().message();
  EXPECT_EQ(buy->next_sqrt_price, Q64 + 18'446'744'073'709'551);
  EXPECT_EQ(buy->output_amount, 999'000u);
  EXPECT_EQ(buy->actual_input_amount, 1'000'000u);
  EXPECT_EQ(buy->trading_fee + buy->protocol_fee + buy->referral_fee, 0u);

  f.pool.sqrt_price = buy->next_sqrt_price;
  const auto sell = f.quote(true, 999'000);
  ASSERT_TRUE(sell) << sell.error().message();
  EXPECT_EQ(sell->output_amount, 999'999u);
}

TEST(DbcSwap, BuyBeyondTheLastPointAbsorbsAFifthOfTheThreshold) {
  Fixture f;  // threshold 5,000: up to 1,000 quote units are swallowed
  const auto whole = f.quote(false, 1'000'000'000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->output_amount, 500'000'000u);
  EXPECT_EQ(whole->next_sqrt_price, 2 * Q64);
  const auto over = f.quote(false, 1'000'001'000);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->output_amount, 500'000'000u);
  EXPECT_EQ(over->actual_input_amount, 1'000'001'000u);
  const auto too_much = f.quote(false, 1'000'001'001);
  ASSERT_FALSE(too_much);
  EXPECT_TRUE(is_dbc_error(too_much.error(), DbcErrorCode::SwapAmountIsOverAThreshold));
  EXPECT_NE(too_much.error().message().find("thrown in swap.cpp:"), std::string::npos);
}

TEST(DbcSwap, SellWalksDownThroughPointsAndBelowTheFirst) {
  // Two segments: [1, 4) with L and [4, 16) with 2L; the pool sits at price 9 (root 3).
  Fixture f;
  f.config.curve[1] = {4 * Q64, 2 * LIQUIDITY};
  f.pool.sqrt_price = 3 * Q64;
  // Selling down to root 2 takes 2L·(3 − 2)/(2·3) base and pays 2L·(3 − 2) quote.
  const std::uint64_t to_point = 333'333'334;  // ⌈2·10^9 / 6⌉
  const auto at_point = f.quote(true, to_point);
  ASSERT_TRUE(at_point);
  EXPECT_EQ(at_point->next_sqrt_price, 2 * Q64);
  EXPECT_EQ(at_point->output_amount, 2'000'000'000u);
  // Further down the walk uses the liquidity of point 0, past its price without a floor.
  const auto below = f.quote(true, to_point + 500'000'000);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->next_sqrt_price, Q64);
  EXPECT_EQ(below->output_amount, 3'000'000'000u);
  const auto further = f.quote(true, to_point + 1'500'000'000);
  ASSERT_TRUE(further);
  EXPECT_LT(further->next_sqrt_price, Q64);

  // A pool price equal to a point's price skips that point: the segment below it is used.
  f.pool.sqrt_price = 2 * Q64;
  const auto from_point = f.quote(true, 500'000'000);
  ASSERT_TRUE(from_point);
  EXPECT_EQ(from_point->next_sqrt_price, Q64);
  EXPECT_EQ(from_point->output_amount, 1'000'000'000u);
}

TEST(DbcSwap, FeeFromTheInputOrTheOutput) {
  Fixture f;
  f.config.pool_fees.base_fee.cliff_fee_numerator = 10'000'000;  // 1 %
  f.config.pool_fees.protocol_fee_percent = 20;
  const auto buy = f.quote(false, 1'000'000);
  ASSERT_TRUE(buy);
  EXPECT_EQ(buy->actual_input_amount + buy->trading_fee + buy->protocol_fee + buy->referral_fee,
            1'000'000u);
  EXPECT_EQ(buy->trading_fee, 8'000u);
  EXPECT_EQ(buy->protocol_fee, 2'000u);
  EXPECT_EQ(buy->fee_numerator, 10'000'000u);

  f.config.collect_fee_mode = 1;  // in the output token
  const auto out_fee = f.quote(false, 1'000'000);
  ASSERT_TRUE(out_fee);
  EXPECT_EQ(out_fee->actual_input_amount, 1'000'000u);
  EXPECT_EQ(out_fee->output_amount, 999'000u - 9'990u);
}

TEST(DbcSwapQuote, RefusalsInOrder) {
  Fixture f;
  f.pool.quote_reserve = f.config.migration_quote_threshold;
  EXPECT_EQ(f.quote(false, 0).error().message(), "virtual pool is completed");
  f.pool.quote_reserve = 0;
  EXPECT_EQ(f.quote(false, 0).error().message(), "amount is zero");

  // The activation type is checked after the volatility refresh.
  f.config.activation_type = 2;
  EXPECT_EQ(f.quote(false, 10).error().message(), "invalid activation type");
  f.config.pool_fees.dynamic_fee.enabled = true;
  f.pool.volatility_tracker.last_update_timestamp = 100;  // later than the clock's 0
  EXPECT_TRUE(is_dbc_error(f.quote(false, 10).error(), DbcErrorCode::MathOverflow));

  Fixture g;
  g.config.collect_fee_mode = 2;
  EXPECT_TRUE(is_dbc_error(g.quote(false, 10).error(), DbcErrorCode::InvalidCollectFeeMode));
}

TEST(DbcSwapQuote, ReadsThePointFromTheConfigsClock) {
  // A linear scheduler: 1 % at activation (point 1,000), less 0.1 % every 10 points.
  Fixture f;
  BaseFeeParameters& base = f.config.pool_fees.base_fee;
  base = {.cliff_fee_numerator = 10'000'000,
          .second_factor = 10,
          .third_factor = 1'000'000,
          .first_factor = 5,
          .base_fee_mode = 0};
  f.pool.activation_point = 1'000;
  // Slots: slot 1,020 is period 2; the unix time is ignored.
  const auto by_slot = dbc_swap_quote(f.pool, f.config, false, 5'000, 1'020, 1'000'000, false);
  ASSERT_TRUE(by_slot);
  EXPECT_EQ(by_slot->fee_numerator, 8'000'000u);
  f.config.activation_type = 1;
  const auto by_time = dbc_swap_quote(f.pool, f.config, false, 1'035, 5'000, 1'000'000, false);
  ASSERT_TRUE(by_time);
  EXPECT_EQ(by_time->fee_numerator, 7'000'000u);
  // Before activation the scheduler fails.
  EXPECT_TRUE(
      is_dbc_error(dbc_swap_quote(f.pool, f.config, false, 999, 5'000, 1'000'000, false).error(),
                   DbcErrorCode::MathOverflow));
}

}  // namespace
}  // namespace kestrom::pools::dynamic_bonding_curve
