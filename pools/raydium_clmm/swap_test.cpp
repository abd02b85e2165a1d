#include "pools/raydium_clmm/swap.h"

#include <gtest/gtest.h>

#include "pools/raydium_clmm/test_fixtures.h"

namespace kestrom::pools::raydium_clmm {
namespace {

using testing::code_of;
using testing::PoolFixture;

constexpr u128 L = u128{1} << 64;  // enough depth for amounts around 10^9

// Spacing 1, price at tick 0, one position over [−100, 100) and a second over [100, 200).
PoolFixture two_ranges() {
  return PoolFixture(1, 0, Q64, L,
                     {{-100, static_cast<i128>(L), L},
                      {100, static_cast<i128>(L), 2 * L},
                      {200, -static_cast<i128>(2 * L), 2 * L}});
}

Result<RaydiumClmmSwapResult> run(const PoolFixture& fx, const AmmConfig& config,
                                  std::uint64_t amount, bool sells_token_0, bool exact_input,
                                  std::optional<std::size_t> arrays = std::nullopt) {
  auto queue = fx.queue(sells_token_0);
  if (arrays) queue.resize(std::min(*arrays, queue.size()));
  const u128 limit = sells_token_0 ? CLMM_MIN_SQRT_PRICE + 1 : CLMM_MAX_SQRT_PRICE - 1;
  return clmm_swap(config, fx.pool, RaydiumClmmSwapState::of_pool(fx.pool, sells_token_0), queue,
                   &fx.extension, amount, limit, sells_token_0, exact_input, 0);
}

AmmConfig fee(std::uint32_t trade, std::uint32_t protocol = 0, std::uint32_t fund = 0) {
  AmmConfig c;
  c.trade_fee_rate = trade;
  c.protocol_fee_rate = protocol;
  c.fund_fee_rate = fund;
  return c;
}

TEST(RaydiumClmmSwap, RefusalsInOrder) {
  PoolFixture fx = two_ranges();
  fx.pool.status = 1 << 4;
  EXPECT_EQ(code_of(run(fx, fee(2500), 0, true, true)), RaydiumClmmErrorCode::ZeroAmountSpecified);
  EXPECT_EQ(code_of(run(fx, fee(2500), 10, true, true)), RaydiumClmmErrorCode::NotApproved);
  fx.pool.status = 1 << 3;  // other status bits do not stop swaps
  EXPECT_TRUE(run(fx, fee(2500), 10, true, true));
  EXPECT_EQ(code_of(run(fx, fee(2500), 10, true, true, 0)),
            RaydiumClmmErrorCode::InvalidTickArrayBoundary);
  // Buying token 0 walks the arrays at 60 and 180 (ticks 100 and 200); a queue of one is short.
  EXPECT_EQ(fx.queue(false).size(), 2u);
  EXPECT_EQ(code_of(run(fx, fee(2500), UINT64_MAX / 4, false, true, 1)),
            RaydiumClmmErrorCode::InvalidTickArrayBoundary);
  EXPECT_EQ(code_of(run(fx, fee(2500), UINT64_MAX / 4, false, true)),
            RaydiumClmmErrorCode::LiquidityInsufficient);
  EXPECT_EQ(code_of(run(fx, fee(1'000'000), 10, true, true)),
            RaydiumClmmErrorCode::CalculateOverflow);
}

TEST(RaydiumClmmSwap, ExactInputStoppingShortPaysTheRemainderAsFee) {
  const PoolFixture fx = two_ranges();
  const auto r = run(fx, fee(2500), 1'000'000, true, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->amount_0, 1'000'000u);
  EXPECT_EQ(r->state.amount_left, 0u);
  // One step: whatever of the amount did not move the price is fee, at least 0.25 %.
  const std::uint64_t in_net = *clmm_delta_amount_0(r->state.sqrt_price_x64, Q64, L, true);
  EXPECT_EQ(r->state.fee_amount, 1'000'000u - in_net);
  EXPECT_GE(r->state.fee_amount, 2500u);
  EXPECT_EQ(r->amount_1, *clmm_delta_amount_1(r->state.sqrt_price_x64, Q64, L, false));
  EXPECT_EQ(r->state.tick, *clmm_tick_at_sqrt_price(r->state.sqrt_price_x64));
}

TEST(RaydiumClmmSwap, CrossingsBothWaysAndEmptyGaps) {
  const PoolFixture fx = two_ranges();
  // Up past 100: the second position joins (net +L), the tick ends at or above 100.
  const u128 p100 = *clmm_sqrt_price_at_tick(100), p150 = *clmm_sqrt_price_at_tick(150);
  const std::uint64_t to_150 =
      *clmm_delta_amount_1(Q64, p100, L, true) + *clmm_delta_amount_1(p100, p150, 2 * L, true);
  const auto up = run(fx, fee(0), to_150, false, true);
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(up->state.liquidity, 2 * L);
  EXPECT_EQ(up->state.tick, 150);
  EXPECT_EQ(up->state.sqrt_price_x64, p150);
  // Down past −100 the only position leaves (−net) and the price crosses an empty stretch to
  // nothing more: no initialised array remains.
  const u128 pm100 = *clmm_sqrt_price_at_tick(-100);
  const std::uint64_t to_m100 = *clmm_delta_amount_0(pm100, Q64, L, true);
  const auto down = run(fx, fee(0), to_m100, true, true);
  ASSERT_TRUE(down) << down.error().message();
  EXPECT_EQ(down->state.liquidity, 0u);
  EXPECT_EQ(down->state.tick, -101);
  EXPECT_EQ(down->state.sqrt_price_x64, pm100);
  EXPECT_EQ(code_of(run(fx, fee(0), to_m100 + 1, true, true)),
            RaydiumClmmErrorCode::LiquidityInsufficient);

  // A gap without liquidity between two positions costs nothing and charges no fee.
  const PoolFixture gap(1, 0, Q64, L,
                        {{-10, static_cast<i128>(L), L},
                         {10, -static_cast<i128>(L), L},
                         {50, static_cast<i128>(L), L},
                         {70, -static_cast<i128>(L), L}});
  const u128 p10 = *clmm_sqrt_price_at_tick(10), p50 = *clmm_sqrt_price_at_tick(50),
             p60 = *clmm_sqrt_price_at_tick(60);
  const std::uint64_t a = *clmm_delta_amount_1(Q64, p10, L, true);
  const std::uint64_t b = *clmm_delta_amount_1(p50, p60, L, true);
  const auto through = run(gap, fee(0), a + b, false, true);
  ASSERT_TRUE(through) << through.error().message();
  EXPECT_EQ(through->state.sqrt_price_x64, p60);
  EXPECT_EQ(through->amount_1, a + b);
}

TEST(RaydiumClmmSwap, ExactOutputAndFeeShares) {
  const PoolFixture fx = two_ranges();
  // Exact out: the output is what was asked for, the input includes the fee.
  const auto out = run(fx, fee(2500), 1'000'000, true, false);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->amount_1, 1'000'000u);
  EXPECT_EQ(out->state.amount_left, 0u);
  const std::uint64_t in_net = *clmm_delta_amount_0(out->state.sqrt_price_x64, Q64, L, true);
  EXPECT_EQ(out->amount_0, in_net + *clmm_mul_div_ceil(in_net, 2500, 997500));

  // Shares come from each step's whole fee: 200,000 of it to the protocol, 100,000 to the fund.
  const auto whole = run(fx, fee(2500), 1'000'000, true, false);
  const auto shared = run(fx, fee(2500, 200'000, 100'000), 1'000'000, true, false);
  ASSERT_TRUE(shared);
  const std::uint64_t f = whole->state.fee_amount;
  EXPECT_EQ(shared->state.protocol_fee, f / 5);
  EXPECT_EQ(shared->state.fund_fee, f / 10);
  EXPECT_EQ(shared->state.fee_amount, f - f / 5 - f / 10);
  EXPECT_EQ(shared->amount_0, whole->amount_0);
  // Rates summing past the whole fee are refused rather than underflowing.
  EXPECT_EQ(code_of(run(fx, fee(2500, 700'000, 700'000), 1'000'000, true, false)),
            RaydiumClmmErrorCode::CalculateOverflow);
}

// Orders resting on a tick fill at the tick's price before its liquidity is crossed; while some
// remain the price stays on the tick. An amount too small to buy anything from them leaves the
// swap where it was, which the program would repeat without end: the swap is refused instead.
TEST(RaydiumClmmSwap, LimitOrdersFillAtTheirTickAndNeverLoop) {
  // 10^6 of token 1 for sale at tick −10 in an array of orders only, no liquidity anywhere.
  const PoolFixture orders(1, 0, Q64, 0, {{-10, 0, 0, 1'000'000, 0}});
  const auto part = run(orders, fee(0), 400'000, true, true);
  ASSERT_TRUE(part) << part.error().message();
  EXPECT_EQ(part->state.sqrt_price_x64, *clmm_sqrt_price_at_tick(-10));
  EXPECT_EQ(part->state.tick, -10);     // the orders left keep the tick current
  EXPECT_LT(part->amount_1, 400'000u);  // token 0 is worth a little less than 1 there
  EXPECT_GT(part->amount_1, 398'000u);
  // More than the orders hold: they fill wholly and nothing is left to swap against.
  EXPECT_EQ(code_of(run(orders, fee(0), 2'000'000, true, true)),
            RaydiumClmmErrorCode::LiquidityInsufficient);
  // One unit at a 0.25 % fee pays one unit of fee and buys nothing.
  const auto stuck = run(orders, fee(2500), 1, true, true);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message(),
            "Limit orders on tick -10 take no input: the swap makes no progress");
}

}  // namespace
}  // namespace kestrom::pools::raydium_clmm
