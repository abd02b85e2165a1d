#include "pools/perps/pool_math.h"

#include <gtest/gtest.h>

#include "pools/perps/errors.h"

namespace kestrom::pools::perps {
namespace {

constexpr OraclePrice ONE_USD{1, 0};
constexpr std::uint64_t USD = 1'000'000;

// A 6-decimal stable custody at 1 USD, so that its value in USD equals what it owns; half of
// the pool is its target.
Custody stable_custody(std::uint64_t owned) {
  Custody c;
  c.decimals = 6;
  c.is_stable = true;
  c.target_ratio_bps = 5'000;
  c.assets.owned = owned;
  return c;
}

TEST(PerpsPoolMath, FeeCurveAroundTheTarget) {
  constexpr u128 POOL_VALUE = 1'000 * USD;  // target 500 USD
  struct Case {
    std::string name;
    std::uint64_t owned;
    std::uint64_t amount;
    bool increase;
    u128 pool_value;
    std::uint64_t fee;
  };
  const std::vector<Case> cases = {
      {"pool value 0: base", 900 * USD, 100 * USD, true, 0, 10},
      // d0 = 0, d1 = 100: base + 20 x 50 / 500.
      {"at target, increase", 500 * USD, 100 * USD, true, POOL_VALUE, 12},
      {"at target, decrease", 500 * USD, 100 * USD, false, POOL_VALUE, 12},
      // From 100 below to 50 above: towards, the rebate on d0 = 100.
      {"overshoot counts as towards", 400 * USD, 150 * USD, true, POOL_VALUE, 6},
      // d0 = 100, d1 = 200: the average 150 of the target.
      {"away", 600 * USD, 100 * USD, true, POOL_VALUE, 16},
      // A decrease below zero stops at 0: d0 = 400, d1 = 500, the average 450.
      {"decrease past empty", 100 * USD, 900 * USD, false, POOL_VALUE, 10 + 20 * 450 / 500},
      // A rebate larger than the base stops at 0.
      {"rebate above base", 0, 100 * USD, true, POOL_VALUE, 0},
  };
  for (const auto& c : cases) {
    const auto fee = custody_fee_bps(stable_custody(c.owned), c.amount, 10, 20, 1, c.increase,
                                     c.pool_value, ONE_USD);
    ASSERT_TRUE(fee) << c.name << ": " << fee.error().message();
    EXPECT_EQ(*fee, c.fee) << c.name;
  }
}

TEST(PerpsPoolMath, SwapFeesUseTheStableTripleOnlyBetweenStableCustodies) {
  Pool pool;  // aum 0: each fee is its base
  pool.swap_base_fee_bps = 30;
  pool.stable_swap_base_fee_bps = 4;
  const auto stable = stable_custody(USD);
  auto token = stable;
  token.is_stable = false;
  EXPECT_EQ(*swap_fee_bps(pool, USD, stable, ONE_USD, stable, ONE_USD), 4u);
  EXPECT_EQ(*swap_fee_bps(pool, USD, stable, ONE_USD, token, ONE_USD), 30u);
  pool.liquidity_base_fee_bps = 7;
  EXPECT_EQ(*add_liquidity_fee_bps(pool, token, USD, 0, ONE_USD), 7u);
  EXPECT_EQ(*remove_liquidity_fee_bps(pool, token, USD, 0, ONE_USD), 7u);
}

TEST(PerpsPoolMath, WeightAndCapChecks) {
  Pool pool;
  pool.token_weightage_buffer_bps = 2'000;  // 20 % of the target: 100 USD
  constexpr u128 POOL_VALUE = 1'000 * USD;
  const auto weight = [&](std::uint64_t owned, std::uint64_t amount, bool increase) {
    return check_token_weightage(pool, stable_custody(owned), amount, increase, POOL_VALUE,
                                 ONE_USD);
  };
  EXPECT_TRUE(weight(0, 10'000 * USD, true));           // owns nothing
  EXPECT_TRUE(weight(100 * USD, 600 * USD, true));      // towards, though beyond the buffer
  EXPECT_TRUE(weight(550 * USD, 40 * USD, true));       // 90 away: within 100
  const auto away = weight(550 * USD, 50 * USD, true);  // 100 away: at the limit
  ASSERT_FALSE(away);
  EXPECT_TRUE(is_perpetuals_error(away.error(), PerpetualsErrorCode::ExceedTokenWeightage));

  pool.max_aum_usd = 1'000 * USD;
  EXPECT_FALSE(*check_pool_amount_limit(pool, 900 * USD, 100 * USD));  // reaching the cap
  EXPECT_TRUE(*check_pool_amount_limit(pool, 900 * USD, 100 * USD - 1));
  EXPECT_TRUE(*check_pool_amount_limit(pool, 2'000 * USD, 0));
  pool.max_aum_usd = 0;
  EXPECT_TRUE(*check_pool_amount_limit(pool, 2'000 * USD, 1));
}

TEST(PerpsPoolMath, ValuesSwapsFeesAndLiquidityTokens) {
  // A 9-decimal token at 150 USD (15,000,000,000 e-8) owning 10 tokens, 2 locked, with 50 USD
  // guaranteed and 1,000 USD of shorts opened at 160 USD (in profit by 62.5 USD).
  Custody token;
  token.decimals = 9;
  token.assets.owned = 10'000'000'000;
  token.assets.locked = 2'000'000'000;
  token.assets.guaranteed_value_usd = 50 * USD;
  token.assets.short_size_usd = 1'000 * USD;
  token.assets.short_average_price = 160 * USD;
  const OraclePrice token_price{15'000'000'000, -8};
  const auto stable = stable_custody(300 * USD);
  EXPECT_EQ(*custody_value_usd(token, token_price), 1'250 * USD);
  const std::vector<PricedCustody> custodies = {{&token, token_price}, {&stable, ONE_USD}};
  EXPECT_TRUE(*pool_value_usd(custodies) == u128{1'250 * USD + 300 * USD - 62'500'000});
  auto overlocked = token;
  overlocked.assets.locked = overlocked.assets.owned + 1;
  EXPECT_FALSE(custody_value_usd(overlocked, token_price));

  // Equal prices, no spread: the output equals the input; 25 bps of spread come off the rate.
  auto usdc = stable_custody(0);
  EXPECT_EQ(*swap_amount_out(ONE_USD, ONE_USD, usdc, usdc, 1'234'567), 1'234'567u);
  usdc.swap_spread_bps = 25;
  EXPECT_EQ(*swap_amount_out(ONE_USD, ONE_USD, usdc, usdc, 1'000'000), 997'500u);
  // 1 token at 150 USD into USDC.
  auto spread_free = token;
  EXPECT_EQ(*swap_amount_out(token_price, ONE_USD, spread_free, stable, 1'000'000'000), 150 * USD);

  EXPECT_EQ(*split_fee(9'999, 1), (std::pair<std::uint64_t, std::uint64_t>{9'999, 0}));
  EXPECT_EQ(*split_fee(10'000, 1), (std::pair<std::uint64_t, std::uint64_t>{9'999, 1}));
  EXPECT_FALSE(split_fee(10'000, 10'001));  // a fee above the amount

  EXPECT_EQ(*lp_tokens_for_deposit(5 * USD, 123, 0), 5 * USD);
  EXPECT_EQ(*lp_tokens_for_deposit(5 * USD, 1'000 * USD, 2'000 * USD), 2'500'000u);
  EXPECT_EQ(*usd_for_withdrawal(2'500'000, 1'000 * USD, 2'000 * USD), 5 * USD);
  EXPECT_FALSE(usd_for_withdrawal(1, 0, 2'000 * USD));
}

}  // namespace
}  // namespace kestrom::pools::perps
