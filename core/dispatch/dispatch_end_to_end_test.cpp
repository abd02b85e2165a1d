// Quotes through real pool kinds, built from their on-chain bytes: a route through a Raydium CP
// pool and a token-swap pool, a split across the two side by side, routes through a Saber pool
// and through a Meteora stable pool, a route through a Meteora DAMM v2 pool and a GooseFX GAMMA
// pool, routes through concentrated-liquidity Whirlpool and Raydium CLMM pools, from wrapped SOL
// through a Pump.fun bonding curve, through a Dynamic Bonding Curve pool, through a Stabble
// stable-swap pool and a Stabble weighted pool, and through a three-token Perena pool then a
// token-swap pool. Every amount is checked against the pools' own quotes and against
// re-executing the plan.

#include <gtest/gtest.h>

#include "core/amms/registry.h"
#include "core/dispatch/quote_dispatch.h"
#include "core/quoters/execute_route_plan.h"
#include "core/testing/launchpad_pools.h"
#include "core/testing/pool_graph.h"
#include "core/testing/quote_inputs.h"
#include "core/testing/real_pools.h"
#include "core/testing/stake_pools.h"
#include "pools/crema/math.h"
#include "pools/invariant/math.h"
#include "pools/invariant/tick_math.h"
#include "pools/raydium_clmm/math.h"
#include "pools/stakedex/setup.h"
#include "pools/whirlpool/swap_math.h"

namespace kestrom::core {
namespace {

using testing::PoolAccounts;

const Pubkey X = testing::real_pool_key("mints", "x");
const Pubkey Y = testing::real_pool_key("mints", "y");
const Pubkey Z = testing::real_pool_key("mints", "z");

class DispatchEndToEndTest : public ::testing::Test {
 public:
  amm::SharedAmm add(const PoolAccounts& accounts) {
    Result<amm::AmmPtr> built = amm_from_keyed_account(accounts.pool, amm::AmmContext{});
    EXPECT_TRUE(built && *built) << (built ? "unsupported" : built.error().message());
    if (!built || !*built) return nullptr;
    const Result<void> updated = (*built)->update(accounts.all());
    EXPECT_TRUE(updated) << updated.error().message();
    amm::SharedAmm pool(std::move(*built));
    graph.add(pool);
    return pool;
  }

  QuoteInputs inputs() const {
    return testing::quote_inputs(graph, intermediate_tokens, calculator);
  }

  static QuoteRequest request(const Pubkey& in, const Pubkey& out, std::uint64_t amount) {
    QuoteRequest r;
    r.input_mint = in;
    r.output_mint = out;
    r.amount = amount;
    r.slippage_bps = 50;
    r.restrict_intermediate_tokens = false;
    return r;
  }

  static amm::Quote pool_quote(const amm::SharedAmm& pool, const Pubkey& in, const Pubkey& out,
                               std::uint64_t amount) {
    const auto quote = pool->quote({.amount = amount, .input_mint = in, .output_mint = out});
    EXPECT_TRUE(quote) << quote.error().message();
    return quote.value_or(amm::Quote{});
  }
  static std::uint64_t pool_out(const amm::SharedAmm& pool, const Pubkey& in, const Pubkey& out,
                                std::uint64_t amount) {
    return pool_quote(pool, in, out, amount).out_amount;
  }

  std::uint64_t executed(const QuoteResponse& quote) const {
    const auto run = execute_route_plan(AmmQuoteContext{.amm_key_to_amm_map = &graph.amms},
                                        quote.route_plan, quote.in_amount, SwapMode::ExactIn);
    EXPECT_TRUE(run) << run.error().message();
    return run ? run->amount : 0;
  }

  // X → Z through the concentrated-liquidity `pool` (X → Y, crossing a tick: more than
  // `above_tick` of Y comes out) and a token-swap pool (Y → Z), under each algorithm; then
  // ExactOut Y → X through `pool` alone asks the input the pool itself asks.
  void expect_route_across_ticks(const amm::SharedAmm& pool, std::string_view label,
                                 std::uint64_t amount, std::uint64_t above_tick) {
    const amm::SharedAmm swap =
        add(testing::token_swap_pool("swap", Y, Z, 80'000'000'000, 30'000'000'000));
    ASSERT_TRUE(pool && swap);
    EXPECT_EQ(pool->label(), label);
    const amm::Quote first_leg = pool_quote(pool, X, Y, amount);
    const amm::Quote second_leg = pool_quote(swap, Y, Z, first_leg.out_amount);
    ASSERT_GT(second_leg.out_amount, 0u);
    EXPECT_GT(first_leg.out_amount, above_tick);
    for (const QuoteAlgorithm algorithm :
         {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
      const auto quote = dispatch_quote(request(X, Z, amount), algorithm, inputs());
      ASSERT_TRUE(quote) << quote.error().message();
      ASSERT_EQ(quote->route_plan.size(), 2u);
      const SwapInfo& first = quote->route_plan[0].swap_info;
      EXPECT_EQ(first.amm_key, pool->key());
      EXPECT_EQ(first.label, label);
      EXPECT_EQ(first.out_amount, first_leg.out_amount);
      EXPECT_EQ(first.fee_amount, first_leg.fee_amount);
      EXPECT_EQ(quote->out_amount, second_leg.out_amount);
      EXPECT_EQ(executed(*quote), second_leg.out_amount);
    }

    QuoteRequest exact_out = request(Y, X, 1'000'000'000'000);
    exact_out.swap_mode = SwapMode::ExactOut;
    const auto quote = dispatch_quote(exact_out, QuoteAlgorithm::BellmanFord, inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    const auto direct = pool->quote({.amount = 1'000'000'000'000,
                                     .input_mint = Y,
                                     .output_mint = X,
                                     .swap_mode = SwapMode::ExactOut});
    ASSERT_TRUE(direct) << direct.error().message();
    EXPECT_EQ(quote->out_amount, 1'000'000'000'000u);
    EXPECT_EQ(quote->in_amount, direct->in_amount);
  }

  // `input` (X unless given) → Z through `pool` (to the token-swap pool's other token, quoted
  // alone as `first_leg`) and a token-swap pool (that token → Z), under each algorithm: the
  // route pays `expected`, its first leg is the pool's own quote, and re-executing the plan pays
  // the same.
  void expect_route_then_token_swap(const amm::SharedAmm& pool, std::string_view label,
                                    std::uint64_t amount, const amm::Quote& first_leg,
                                    std::uint64_t expected, const Pubkey& input = X) {
    for (const QuoteAlgorithm algorithm :
         {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
      SCOPED_TRACE(static_cast<int>(algorithm));
      const auto quote = dispatch_quote(request(input, Z, amount), algorithm, inputs());
      ASSERT_TRUE(quote) << quote.error().message();
      EXPECT_EQ(quote->out_amount, expected);
      ASSERT_EQ(quote->route_plan.size(), 2u);
      const SwapInfo& first = quote->route_plan[0].swap_info;
      EXPECT_EQ(first.label, label);
      EXPECT_EQ(first.amm_key, pool->key());
      EXPECT_EQ(first.in_amount, amount);
      EXPECT_EQ(first.out_amount, first_leg.out_amount);
      EXPECT_EQ(first.fee_amount, first_leg.fee_amount);
      EXPECT_EQ(first.fee_mint, first_leg.fee_mint);
      EXPECT_EQ(executed(*quote), expected);
    }
  }

  testing::PoolGraph graph;
  PubkeySet intermediate_tokens;
  PairPriceImpactCalculator calculator{.input_decimals = 6, .output_decimals = 6};
};

TEST_F(DispatchEndToEndTest, ARouteThroughRaydiumCpThenTokenSwap) {
  const amm::SharedAmm cp =
      add(testing::raydium_cp_pool("cp", X, Y, 50'000'000'000, 120'000'000'000));
  const amm::SharedAmm swap =
      add(testing::token_swap_pool("swap", Y, Z, 80'000'000'000, 30'000'000'000));
  ASSERT_TRUE(cp && swap);
  EXPECT_EQ(cp->label(), "Raydium CP");

  constexpr std::uint64_t AMOUNT = 1'234'567'890;
  const amm::Quote first_leg = pool_quote(cp, X, Y, AMOUNT);
  const std::uint64_t middle = first_leg.out_amount;
  const amm::Quote second_leg = pool_quote(swap, Y, Z, middle);
  const std::uint64_t expected = second_leg.out_amount;
  ASSERT_GT(expected, 0u);
  for (const QuoteAlgorithm algorithm :
       {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
    const auto quote = dispatch_quote(request(X, Z, AMOUNT), algorithm, inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->out_amount, expected);
    EXPECT_EQ(quote->other_amount_threshold, expected * 9'950 / 10'000);
    ASSERT_EQ(quote->route_plan.size(), 2u);
    const SwapInfo& first = quote->route_plan[0].swap_info;
    const SwapInfo& second = quote->route_plan[1].swap_info;
    EXPECT_EQ(first.amm_key, cp->key());
    EXPECT_EQ(first.label, "Raydium CP");
    // The walk reports what each pool says it took in; the other quoters what they handed it.
    const bool walk = algorithm == QuoteAlgorithm::Walk;
    EXPECT_EQ(first.in_amount, walk ? first_leg.in_amount : AMOUNT);
    EXPECT_EQ(first.out_amount, middle);
    EXPECT_EQ(second.amm_key, swap->key());
    EXPECT_EQ(second.in_amount, walk ? second_leg.in_amount : middle);
    EXPECT_EQ(second.out_amount, expected);
    EXPECT_FALSE(is_complex_plan(quote->route_plan));
    EXPECT_EQ(quote->in_amount, AMOUNT);
    EXPECT_EQ(executed(*quote), expected);
  }
}

// A stable pool trading X and Y near one to one, then a token-swap pool from Y to Z: X is the
// stable pool's rich side, so it pays a little under par, far from the constant-product price.
// Its fee is in `fee_mint`.
void route_through_stable_pool(DispatchEndToEndTest& test, const amm::SharedAmm& stable,
                               std::string_view label, const Pubkey& fee_mint) {
  const amm::SharedAmm swap =
      test.add(testing::token_swap_pool("swap", Y, Z, 80'000'000'000, 30'000'000'000));
  ASSERT_TRUE(stable && swap);
  EXPECT_EQ(stable->label(), label);

  constexpr std::uint64_t AMOUNT = 2'000'000'000;
  const amm::Quote first_leg = DispatchEndToEndTest::pool_quote(stable, X, Y, AMOUNT);
  EXPECT_LT(first_leg.out_amount, AMOUNT);
  EXPECT_GT(first_leg.out_amount, AMOUNT / 100 * 99);
  EXPECT_EQ(first_leg.fee_mint, fee_mint);
  const std::uint64_t expected = DispatchEndToEndTest::pool_out(swap, Y, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  for (const QuoteAlgorithm algorithm :
       {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const auto quote =
        dispatch_quote(DispatchEndToEndTest::request(X, Z, AMOUNT), algorithm, test.inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->out_amount, expected);
    ASSERT_EQ(quote->route_plan.size(), 2u);
    const SwapInfo& first = quote->route_plan[0].swap_info;
    EXPECT_EQ(first.amm_key, stable->key());
    EXPECT_EQ(first.label, label);
    EXPECT_EQ(first.out_amount, first_leg.out_amount);
    EXPECT_EQ(first.fee_amount, first_leg.fee_amount);
    EXPECT_EQ(first.fee_mint, fee_mint);
    EXPECT_EQ(quote->route_plan[1].swap_info.amm_key, swap->key());
    EXPECT_EQ(test.executed(*quote), expected);
  }
}

TEST_F(DispatchEndToEndTest, ARouteThroughSaberThenTokenSwap) {
  route_through_stable_pool(
      *this, add(testing::saber_pool("saber", Y, X, 40'000'000'000, 60'000'000'000, 100)), "Saber",
      Y);
}

// The Meteora pool's reserves sit in lending vaults; its fee is taken from the input.
TEST_F(DispatchEndToEndTest, ARouteThroughAMeteoraStablePoolThenTokenSwap) {
  route_through_stable_pool(
      *this, add(testing::meteora_pool("meteora", X, Y, 60'000'000'000, 40'000'000'000, 100)),
      "Meteora", X);
}

TEST_F(DispatchEndToEndTest, ASplitAcrossRaydiumCpAndTokenSwapSideBySide) {
  const amm::SharedAmm cp =
      add(testing::raydium_cp_pool("cp", X, Y, 10'000'000'000, 10'000'000'000));
  const amm::SharedAmm swap =
      add(testing::token_swap_pool("swap", X, Y, 12'000'000'000, 12'000'000'000));
  ASSERT_TRUE(cp && swap);

  constexpr std::uint64_t AMOUNT = 3'000'000'000;  // large against both pools: a split pays
  const auto single = dispatch_quote(request(X, Y, AMOUNT), QuoteAlgorithm::BellmanFord, inputs());
  const auto split =
      dispatch_quote(request(X, Y, AMOUNT), QuoteAlgorithm::RouteByPartition, inputs());
  ASSERT_TRUE(single) << single.error().message();
  ASSERT_TRUE(split) << split.error().message();
  ASSERT_EQ(split->route_plan.size(), 2u);
  EXPECT_TRUE(is_complex_plan(split->route_plan));
  EXPECT_GT(split->out_amount, single->out_amount);

  std::uint64_t spent = 0, received = 0;
  unsigned percents = 0;
  for (const RoutePlanStep& step : split->route_plan) {
    const SwapInfo& info = step.swap_info;
    const amm::SharedAmm& pool = info.amm_key == cp->key() ? cp : swap;
    EXPECT_EQ(info.out_amount, pool_out(pool, X, Y, info.in_amount)) << info.label;
    spent += info.in_amount;
    received += info.out_amount;
    percents += step.percent;
  }
  EXPECT_EQ(spent, AMOUNT);
  EXPECT_EQ(received, split->out_amount);
  EXPECT_EQ(percents, 100u);
  EXPECT_EQ(executed(*split), split->out_amount);
}

TEST_F(DispatchEndToEndTest, ARouteThroughMeteoraDammV2ThenGooseFxGamma) {
  // DAMM v2 at price 1 with about 5·10^10 of each token; GAMMA with 8·10^10 Y and 3·10^10 Z.
  const amm::SharedAmm damm = add(testing::meteora_damm_v2_pool(
      "damm", X, Y, static_cast<unsigned __int128>(50'000'000'000) << 64,
      static_cast<unsigned __int128>(1) << 64));
  const amm::SharedAmm gamma =
      add(testing::gamma_pool("gamma", Y, Z, 80'000'000'000, 30'000'000'000));
  ASSERT_TRUE(damm && gamma);
  EXPECT_EQ(damm->label(), "Meteora DAMM v2");
  EXPECT_EQ(gamma->label(), "GooseFX GAMMA");

  constexpr std::uint64_t AMOUNT = 1'234'567'890;
  const std::uint64_t middle = pool_out(damm, X, Y, AMOUNT);
  const std::uint64_t expected = pool_out(gamma, Y, Z, middle);
  ASSERT_GT(expected, 0u);
  for (const QuoteAlgorithm algorithm :
       {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
    const auto quote = dispatch_quote(request(X, Z, AMOUNT), algorithm, inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->out_amount, expected);
    ASSERT_EQ(quote->route_plan.size(), 2u);
    EXPECT_EQ(quote->route_plan[0].swap_info.label, "Meteora DAMM v2");
    EXPECT_EQ(quote->route_plan[0].swap_info.out_amount, middle);
    EXPECT_EQ(quote->route_plan[1].swap_info.label, "GooseFX GAMMA");
    EXPECT_EQ(quote->route_plan[1].swap_info.in_amount, middle);
    EXPECT_EQ(quote->route_plan[1].swap_info.out_amount, expected);
    EXPECT_EQ(executed(*quote), expected);
  }

  // The other way round, Z to X through both.
  const std::uint64_t back_middle = pool_out(gamma, Z, Y, 500'000'000);
  const auto back =
      dispatch_quote(request(Z, X, 500'000'000), QuoteAlgorithm::BellmanFord, inputs());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->out_amount, pool_out(damm, Y, X, back_middle));
}

TEST_F(DispatchEndToEndTest, ARouteThroughAWhirlpoolThatCrossesTicks) {
  const amm::SharedAmm whirlpool =
      add(testing::whirlpool_pool("whirlpool", X, Y, 20'000'000'000'000));
  // Selling X (token A): about 3.2 × 10^12 reach the tick at −2,048, 4.4 × 10^12 the one at
  // −4,096, where the liquidity ends.
  const auto above_tick = pools::whirlpool::token_b_delta(
      pools::whirlpool::u128{1} << 64, pools::whirlpool::tick_to_sqrt_price(-2048),
      30'000'000'000'000, false);
  expect_route_across_ticks(whirlpool, "Whirlpool", 4'000'000'000'000, above_tick.value);
}

TEST_F(DispatchEndToEndTest, ARouteThroughARaydiumClmmPoolThatCrossesTicks) {
  const amm::SharedAmm clmm = add(testing::raydium_clmm_pool("clmm", X, Y, 20'000'000'000'000));
  // Selling X (token 0): about 1.2 × 10^12 reach the tick at −1,200, where the inner range ends.
  namespace rc = pools::raydium_clmm;
  const auto above_tick = rc::clmm_delta_amount_1(*rc::clmm_sqrt_price_at_tick(-1200), rc::Q64,
                                                  30'000'000'000'000, false);
  ASSERT_TRUE(above_tick);
  expect_route_across_ticks(clmm, "Raydium CLMM", 2'000'000'000'000, *above_tick);
}

TEST_F(DispatchEndToEndTest, ARouteFromWrappedSolThroughAPumpFunCurve) {
  const testing::PumpFunCurve curve;
  const amm::SharedAmm pump = add(curve.accounts());
  const amm::SharedAmm cp =
      add(testing::raydium_cp_pool("cp", curve.mint, Z, 500'000'000'000'000, 900'000'000'000));
  ASSERT_TRUE(pump && cp);
  EXPECT_EQ(pump->label(), "Pump.fun");
  const Pubkey wsol = solana::WSOL_MINT;

  constexpr std::uint64_t AMOUNT = 2'000'000'000;
  // One hop onto the curve, and on through the Raydium CP pool.
  const amm::Quote on_curve = pool_quote(pump, wsol, curve.mint, AMOUNT);
  ASSERT_GT(on_curve.out_amount, 0u);
  const std::uint64_t two_hops = pool_out(cp, curve.mint, Z, on_curve.out_amount);
  for (const QuoteAlgorithm algorithm :
       {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
    auto quote = dispatch_quote(request(wsol, curve.mint, AMOUNT), algorithm, inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->out_amount, on_curve.out_amount);
    ASSERT_EQ(quote->route_plan.size(), 1u);
    EXPECT_EQ(quote->route_plan[0].swap_info.label, "Pump.fun");
    EXPECT_EQ(quote->route_plan[0].swap_info.amm_key, curve.curve);
    EXPECT_EQ(quote->in_amount, AMOUNT);
    EXPECT_EQ(executed(*quote), on_curve.out_amount);

    quote = dispatch_quote(request(wsol, Z, AMOUNT), algorithm, inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->out_amount, two_hops);
    ASSERT_EQ(quote->route_plan.size(), 2u);
    EXPECT_EQ(quote->route_plan[0].swap_info.label, "Pump.fun");
    EXPECT_EQ(quote->route_plan[1].swap_info.label, "Raydium CP");
    EXPECT_EQ(executed(*quote), two_hops);
  }
}

TEST_F(DispatchEndToEndTest, ARouteThroughADynamicBondingCurveThenTokenSwap) {
  // X buys the launched token Y on the curve; Y goes on to Z through a token-swap pool.
  testing::DbcCurve curve;
  curve.config.quote_mint = X;
  curve.pool.base_mint = Y;
  const amm::SharedAmm dbc = add(curve.accounts());
  const amm::SharedAmm swap =
      add(testing::token_swap_pool("swap", Y, Z, 80'000'000'000, 30'000'000'000));
  ASSERT_TRUE(dbc && swap);
  EXPECT_EQ(dbc->label(), "Dynamic Bonding Curve");

  constexpr std::uint64_t AMOUNT = 300'000'000;
  const std::uint64_t middle = pool_out(dbc, X, Y, AMOUNT);
  const std::uint64_t expected = pool_out(swap, Y, Z, middle);
  ASSERT_GT(expected, 0u);
  for (const QuoteAlgorithm algorithm :
       {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
    const auto quote = dispatch_quote(request(X, Z, AMOUNT), algorithm, inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->out_amount, expected);
    ASSERT_EQ(quote->route_plan.size(), 2u);
    EXPECT_EQ(quote->route_plan[0].swap_info.label, "Dynamic Bonding Curve");
    EXPECT_EQ(quote->route_plan[0].swap_info.amm_key, curve.pool_key);
    EXPECT_EQ(quote->route_plan[0].swap_info.out_amount, middle);
    EXPECT_EQ(executed(*quote), expected);
  }
  // And back: Z through the token-swap pool, then selling Y on the curve.
  const std::uint64_t back_middle = pool_out(swap, Z, Y, 100'000'000);
  const auto back =
      dispatch_quote(request(Z, X, 100'000'000), QuoteAlgorithm::BellmanFord, inputs());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->out_amount, pool_out(dbc, Y, X, back_middle));
}

TEST_F(DispatchEndToEndTest, ARouteThroughAStabbleStablePoolThenAStabbleWeightedPool) {
  // X and Y near one to one in the stable pool; Z from an 80/20 weighted pool.
  const amm::SharedAmm stable = add(
      testing::stabble_stable_pool("stabble-stable", X, Y, 60'000'000'000, 40'000'000'000, 200));
  const amm::SharedAmm weighted = add(testing::stabble_weighted_pool(
      "stabble-weighted", Y, Z, 80'000'000'000, 5'000'000'000, 800'000'000, 200'000'000));
  ASSERT_TRUE(stable && weighted);
  EXPECT_EQ(stable->label(), "Stabble Stable Swap");
  EXPECT_EQ(weighted->label(), "Stabble Weighted Swap");

  constexpr std::uint64_t AMOUNT = 2'000'000'000;
  const amm::Quote first_leg = pool_quote(stable, X, Y, AMOUNT);
  EXPECT_LT(first_leg.out_amount, AMOUNT);
  EXPECT_GT(first_leg.out_amount, AMOUNT / 100 * 99);
  EXPECT_EQ(first_leg.fee_mint, Y);
  const amm::Quote second_leg = pool_quote(weighted, Y, Z, first_leg.out_amount);
  const std::uint64_t expected = second_leg.out_amount;
  ASSERT_GT(expected, 0u);
  for (const QuoteAlgorithm algorithm :
       {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const auto quote = dispatch_quote(request(X, Z, AMOUNT), algorithm, inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->out_amount, expected);
    ASSERT_EQ(quote->route_plan.size(), 2u);
    const SwapInfo& first = quote->route_plan[0].swap_info;
    const SwapInfo& second = quote->route_plan[1].swap_info;
    EXPECT_EQ(first.amm_key, stable->key());
    EXPECT_EQ(first.label, "Stabble Stable Swap");
    EXPECT_EQ(first.out_amount, first_leg.out_amount);
    EXPECT_EQ(first.fee_amount, first_leg.fee_amount);
    EXPECT_EQ(second.amm_key, weighted->key());
    EXPECT_EQ(second.label, "Stabble Weighted Swap");
    EXPECT_EQ(second.in_amount, first_leg.out_amount);
    EXPECT_EQ(second.fee_amount, second_leg.fee_amount);
    EXPECT_EQ(second.fee_mint, Z);
    EXPECT_EQ(executed(*quote), expected);
  }

  // The other way, Z to X through both.
  const std::uint64_t back_middle = pool_out(weighted, Z, Y, 100'000'000);
  const auto back =
      dispatch_quote(request(Z, X, 100'000'000), QuoteAlgorithm::BellmanFord, inputs());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->out_amount, pool_out(stable, Y, X, back_middle));
}

TEST_F(DispatchEndToEndTest, ARouteThroughAPerenaPoolThenTokenSwap) {
  // A Perena pool of X, Y and a third token, 10^12 virtual units each; Y to Z on a token-swap pool.
  const amm::SharedAmm perena = add(testing::perena_pool(
      "perena", {X, Y, testing::real_pool_key("mints", "w")}, 1'000'000'000'000));
  const amm::SharedAmm token_swap =
      add(testing::token_swap_pool("token-swap", Y, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(perena && token_swap);
  EXPECT_EQ(perena->label(), "Perena");

  constexpr std::uint64_t AMOUNT = 2'500'000'000;
  const std::uint64_t middle = pool_out(perena, X, Y, AMOUNT);
  const std::uint64_t expected = pool_out(token_swap, Y, Z, middle);
  ASSERT_GT(expected, 0u);
  for (const QuoteAlgorithm algorithm :
       {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
    const auto quote = dispatch_quote(request(X, Z, AMOUNT), algorithm, inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->out_amount, expected);
    ASSERT_EQ(quote->route_plan.size(), 2u);
    EXPECT_EQ(quote->route_plan[0].swap_info.label, "Perena");
    EXPECT_EQ(quote->route_plan[0].swap_info.out_amount, middle);
    EXPECT_EQ(quote->route_plan[0].swap_info.fee_amount, AMOUNT - AMOUNT * 9'996 / 10'000);
    EXPECT_EQ(quote->route_plan[1].swap_info.in_amount, middle);
    EXPECT_EQ(executed(*quote), expected);
  }
}

// X sold into a Phoenix market's bids across two levels, then Y to Z on a token-swap pool.
TEST_F(DispatchEndToEndTest, ARouteThroughAPhoenixMarketThenTokenSwap) {
  const amm::SharedAmm phoenix = add(testing::phoenix_market(
      "phoenix", X, Y, {{2'000, 1'000'000}, {1'900, 3'000'000}}, {{2'100, 1'000'000}}));
  const amm::SharedAmm token_swap =
      add(testing::token_swap_pool("token-swap", Y, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(phoenix && token_swap);
  EXPECT_EQ(phoenix->label(), "Phoenix");

  constexpr std::uint64_t AMOUNT = 2'000'000'000;  // 2,000,000 lots: all of the first level
  const amm::Quote first_leg = pool_quote(phoenix, X, Y, AMOUNT);
  EXPECT_EQ(first_leg.out_amount, 3'898'050'000u);  // 3.9e9 gross less 5 bps
  const std::uint64_t expected = pool_out(token_swap, Y, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  EXPECT_EQ(first_leg.fee_mint, Y);
  expect_route_then_token_swap(phoenix, "Phoenix", AMOUNT, first_leg, expected);
}

// X sold into an OpenBook V2 market's bids across two levels, then Y to Z on a token-swap pool.
TEST_F(DispatchEndToEndTest, ARouteThroughAnOpenBookV2MarketThenTokenSwap) {
  const amm::SharedAmm openbook = add(testing::openbook_v2_market(
      "openbook", X, Y, {{2'000, 1'000'000}, {1'900, 3'000'000}}, {{2'100, 1'000'000}}));
  const amm::SharedAmm token_swap =
      add(testing::token_swap_pool("token-swap", Y, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(openbook && token_swap);
  EXPECT_EQ(openbook->label(), "OpenBook V2");

  constexpr std::uint64_t AMOUNT = 1'500'000'000;  // 1,500,000 lots: both bid levels
  const amm::Quote first_leg = pool_quote(openbook, X, Y, AMOUNT);
  EXPECT_EQ(first_leg.in_amount, AMOUNT);
  EXPECT_EQ(first_leg.out_amount, 1'000'000u * 2'000 + 500'000u * 1'900);
  const std::uint64_t expected = pool_out(token_swap, Y, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  EXPECT_EQ(first_leg.fee_mint, Y);
  expect_route_then_token_swap(openbook, "OpenBook V2", AMOUNT, first_leg, expected);
}

// X sold into a Meteora DLMM pair across several bins (each holds 10^9 of Y below the active bin),
// then Y to Z on a token-swap pool.
TEST_F(DispatchEndToEndTest, ARouteThroughAMeteoraDlmmPairAcrossBinsThenTokenSwap) {
  const amm::SharedAmm dlmm = add(testing::meteora_dlmm_pool("dlmm", X, Y, 1'000'000'000));
  const amm::SharedAmm token_swap =
      add(testing::token_swap_pool("token-swap", Y, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(dlmm && token_swap);
  EXPECT_EQ(dlmm->label(), "Meteora DLMM");

  constexpr std::uint64_t AMOUNT = 5'000'000'000;
  const amm::Quote first_leg = pool_quote(dlmm, X, Y, AMOUNT);
  // More than four bins emptied: the walk went past the active bin, below price 1.
  EXPECT_GT(first_leg.out_amount, 4'000'000'000u);
  EXPECT_LT(first_leg.out_amount, AMOUNT);
  const std::uint64_t expected = pool_out(token_swap, Y, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  EXPECT_EQ(first_leg.fee_mint, X);
  expect_route_then_token_swap(dlmm, "Meteora DLMM", AMOUNT, first_leg, expected);
}

// X → Z through an Invariant or a Crema pool (X → Y, crossing a tick) and a token-swap pool
// (Y → Z). Both kinds read their tick accounts from their second update on.
class TickWalkEndToEndTest : public DispatchEndToEndTest {
 public:
  amm::SharedAmm add_updated_twice(const PoolAccounts& accounts) {
    Result<amm::AmmPtr> built = amm_from_keyed_account(accounts.pool, amm::AmmContext{});
    EXPECT_TRUE(built && *built) << (built ? "unsupported" : built.error().message());
    if (!built || !*built) return nullptr;
    for (int i = 0; i < 2; ++i) {
      const Result<void> updated = (*built)->update(accounts.all());
      EXPECT_TRUE(updated) << updated.error().message();
    }
    amm::SharedAmm pool(std::move(*built));
    graph.add(pool);
    return pool;
  }

  void expect_route(const amm::SharedAmm& pool, std::string_view label, std::uint64_t amount,
                    std::uint64_t above_tick) {
    const amm::SharedAmm swap =
        add(testing::token_swap_pool("swap", Y, Z, 80'000'000'000, 30'000'000'000));
    ASSERT_TRUE(pool && swap);
    EXPECT_EQ(pool->label(), label);
    const amm::Quote first_leg = pool_quote(pool, X, Y, amount);
    const amm::Quote second_leg = pool_quote(swap, Y, Z, first_leg.out_amount);
    ASSERT_GT(second_leg.out_amount, 0u);
    EXPECT_GT(first_leg.out_amount, above_tick);
    for (const QuoteAlgorithm algorithm :
         {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
      SCOPED_TRACE(static_cast<int>(algorithm));
      const auto quote = dispatch_quote(request(X, Z, amount), algorithm, inputs());
      ASSERT_TRUE(quote) << quote.error().message();
      ASSERT_EQ(quote->route_plan.size(), 2u);
      const SwapInfo& first = quote->route_plan[0].swap_info;
      EXPECT_EQ(first.amm_key, pool->key());
      EXPECT_EQ(first.label, label);
      EXPECT_EQ(first.in_amount, amount);
      EXPECT_EQ(first.out_amount, first_leg.out_amount);
      EXPECT_EQ(first.fee_amount, first_leg.fee_amount);
      EXPECT_EQ(quote->out_amount, second_leg.out_amount);
      EXPECT_EQ(executed(*quote), second_leg.out_amount);
    }
  }
};

TEST_F(TickWalkEndToEndTest, ARouteThroughAnInvariantPoolThatCrossesATick) {
  const amm::SharedAmm pool =
      add_updated_twice(testing::invariant_pool("invariant", X, Y, 10'000'000'000));
  // Selling X: about 7.7 × 10^8 reach the tick at −1,000, where the inner range ends.
  namespace inv = pools::invariant;
  const auto above_tick =
      inv::get_delta_y(*inv::price_sqrt_at_tick(-1'000), *inv::price_sqrt_at_tick(0),
                       inv::Liquidity{inv::u128{15'000'000'000} * 1'000'000}, false);
  ASSERT_TRUE(above_tick);
  expect_route(pool, "Invariant", 900'000'000, above_tick->v);
}

TEST_F(TickWalkEndToEndTest, ARouteThroughACremaPoolThatCrossesATick) {
  const amm::SharedAmm pool = add_updated_twice(testing::crema_pool("crema", X, Y, 10'000'000'000));
  // Selling X (token A): about 1.6 × 10^9 reach the tick at −2,048.
  namespace cr = pools::crema;
  const auto above_tick = cr::amount_delta_down(
      cr::sqrt_price_from_tick(0), cr::sqrt_price_from_tick(-2'048), 15'000'000'000, true);
  ASSERT_TRUE(above_tick);
  expect_route(pool, "Crema", 1'900'000'000, *above_tick->to_u64());
}

// X sold on a SolFi market at 2 Y a unit (less its 1 bp spread), then Y to Z on a token-swap pool.
TEST_F(DispatchEndToEndTest, ARouteThroughASolfiMarketThenTokenSwap) {
  const amm::SharedAmm solfi =
      add(testing::solfi_market("solfi", X, Y, 2'000'000, -6, 50'000'000'000, 100'000'000'000));
  const amm::SharedAmm token_swap =
      add(testing::token_swap_pool("token-swap", Y, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(solfi && token_swap);
  EXPECT_EQ(solfi->label(), "SolFi");

  constexpr std::uint64_t AMOUNT = 1'000'000'000;
  const amm::Quote first_leg = pool_quote(solfi, X, Y, AMOUNT);
  EXPECT_EQ(first_leg.out_amount, 1'999'800'000u);
  const std::uint64_t expected = pool_out(token_swap, Y, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  EXPECT_EQ(first_leg.fee_amount, 0u);
  expect_route_then_token_swap(solfi, "SolFi", AMOUNT, first_leg, expected);
}

// X to Y at Lifinity V2's oracle price less its fee, then Y to Z on a token-swap pool.
TEST_F(DispatchEndToEndTest, ARouteThroughALifinityV2PoolThenTokenSwap) {
  const amm::SharedAmm lifinity =
      add(testing::lifinity_v2_pool("lifinity", X, Y, 10'000'000'000, 50'000'000'000, 2'000'000));
  const amm::SharedAmm token_swap =
      add(testing::token_swap_pool("token-swap", Y, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(lifinity && token_swap);
  EXPECT_EQ(lifinity->label(), "Lifinity V2");

  constexpr std::uint64_t AMOUNT = 1'000'000'000;
  const amm::Quote first_leg = pool_quote(lifinity, X, Y, AMOUNT);
  EXPECT_EQ(first_leg.fee_amount, 2'500'000u);        // 0.25 % of the input
  EXPECT_EQ(first_leg.out_amount, 997'500'000u * 2);  // the rest at price 2
  const std::uint64_t expected = pool_out(token_swap, Y, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  EXPECT_EQ(first_leg.fee_mint, X);
  expect_route_then_token_swap(lifinity, "Lifinity V2", AMOUNT, first_leg, expected);
}

// X sold into a Perps pool at its oracle price less 10 bps for Y, then Y to Z on a token-swap
// pool.
TEST_F(DispatchEndToEndTest, ARouteThroughAPerpsPoolThenTokenSwap) {
  const amm::SharedAmm perps = add(testing::perps_pool("perps", Y, X, 200'000'000));
  const amm::SharedAmm token_swap =
      add(testing::token_swap_pool("token-swap", Y, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(perps && token_swap);
  EXPECT_EQ(perps->label(), "Perps");

  constexpr std::uint64_t AMOUNT = 1'000'000;  // 1 X at 2 USD
  const amm::Quote first_leg = pool_quote(perps, X, Y, AMOUNT);
  EXPECT_EQ(first_leg.out_amount, 1'998'000u);
  EXPECT_EQ(first_leg.fee_amount, 2'000u);
  const std::uint64_t expected = pool_out(token_swap, Y, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  EXPECT_EQ(first_leg.fee_mint, Y);
  expect_route_then_token_swap(perps, "Perps", AMOUNT, first_leg, expected);
}

// X sold on a Woofi pair for its quote token Y (X is priced at 2 Y by its oracle, guarded by the
// Pyth updates), then Y to Z on a token-swap pool.
TEST_F(DispatchEndToEndTest, ARouteThroughAWoofiPairThenTokenSwap) {
  testing::WoofiPairFixture f;
  f.mint_a = X;
  f.mint_b = Y;
  f.quote_mint = Y;
  const amm::SharedAmm woofi = add(f.accounts());
  const amm::SharedAmm token_swap =
      add(testing::token_swap_pool("token-swap", Y, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(woofi && token_swap);
  EXPECT_EQ(woofi->label(), "Woofi");
  constexpr std::uint64_t AMOUNT = 1'000'000'000;
  const amm::Quote first_leg = pool_quote(woofi, X, Y, AMOUNT);
  EXPECT_EQ(first_leg.fee_amount, 500'000u);  // 25 / 100,000 of 2e9, in Y
  EXPECT_EQ(first_leg.out_amount, 2'000'000'000u - 500'000u);
  EXPECT_EQ(first_leg.fee_mint, Y);
  const std::uint64_t expected = pool_out(token_swap, Y, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  expect_route_then_token_swap(woofi, "Woofi", AMOUNT, first_leg, expected);
}

// X sold on an Obric V2 pair priced by two Pyth accounts, then Y to Z on a token-swap pool.
TEST_F(DispatchEndToEndTest, ARouteThroughAnObricV2PairThenTokenSwap) {
  testing::ObricV2PairFixture f;
  f.mint_x = X;
  f.mint_y = Y;
  const amm::SharedAmm obric = add(f.accounts());
  const amm::SharedAmm token_swap =
      add(testing::token_swap_pool("token-swap", Y, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(obric && token_swap);
  EXPECT_EQ(obric->label(), "Obric V2");
  constexpr std::uint64_t AMOUNT = 1'000'000'000;
  const amm::Quote first_leg = pool_quote(obric, X, Y, AMOUNT);
  // 10^12 - floor(10^24 / (10^12 + 10^9)) less 0.3%.
  EXPECT_EQ(first_leg.out_amount, 999'001'000u - 2'997'003u);
  EXPECT_EQ(first_leg.fee_mint, Y);
  const std::uint64_t expected = pool_out(token_swap, Y, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  expect_route_then_token_swap(obric, "Obric V2", AMOUNT, first_leg, expected);
}

// Wrapped SOL into the Sanctum Infinity pool for bSOL (valued by its stake pool at 1.1 SOL,
// 5 bps of fees), then bSOL to Z on a token-swap pool.
TEST_F(DispatchEndToEndTest, ARouteThroughTheInfinityPoolThenTokenSwap) {
  const Pubkey wsol = pools::sanctum_infinity::WSOL_MINT;
  const Pubkey bsol = testing::SanctumInfinityFixture::BSOL;
  const amm::SharedAmm infinity = add(testing::SanctumInfinityFixture{}.accounts());
  const amm::SharedAmm token_swap =
      add(testing::token_swap_pool("token-swap", bsol, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(infinity && token_swap);
  EXPECT_EQ(infinity->label(), "Sanctum Infinity");
  constexpr std::uint64_t AMOUNT = 1'000'000'000;
  const amm::Quote first_leg = pool_quote(infinity, wsol, bsol, AMOUNT);
  EXPECT_EQ(first_leg.out_amount, 908'636'363u);  // floor(999,500,000 / 1.1)
  EXPECT_EQ(first_leg.fee_mint, bsol);
  const std::uint64_t expected = pool_out(token_swap, bsol, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  expect_route_then_token_swap(infinity, "Sanctum Infinity", AMOUNT, first_leg, expected, wsol);
}

// The stake-pool routes as the loader builds them: from the liquid-staking list (one SPL pool
// whose token is X) and the fetched protocol accounts, each route updated from those accounts.
class StakePoolRoutesEndToEndTest : public DispatchEndToEndTest {
 public:
  amm::SharedAmm stake_route(const Pubkey& key) {
    const amm::AccountMap accounts = testing::stakedex_accounts({{"p", X}});
    auto init = pools::stakedex::init_stakedex({testing::spl_lst_entry("p", X)}, accounts, context);
    EXPECT_TRUE(init.errors.empty());
    for (amm::AmmPtr& route : pools::stakedex::stakedex_get_amms(std::move(init.stakedex))) {
      if (route->key() != key) continue;
      const Result<void> updated = route->update(accounts);
      EXPECT_TRUE(updated) << updated.error().message();
      amm::SharedAmm shared(std::move(route));
      graph.add(shared);
      return shared;
    }
    ADD_FAILURE() << "no route " << key.to_base58();
    return nullptr;
  }

  amm::AmmContext context;
};

// X (pool p's token) unstaked through Unstake.it for wrapped SOL, then wrapped SOL to Z on a
// token-swap pool.
TEST_F(StakePoolRoutesEndToEndTest, ARouteFromAnSplPoolIntoUnstakeItThenTokenSwap) {
  const amm::SharedAmm route = stake_route(pools::stakedex::route_key_pair(
      testing::stake_pool_key("p", "pool"), pools::unstake_it::UNSTAKE_IT_POOL));
  const amm::SharedAmm token_swap = add(
      testing::token_swap_pool("token-swap", solana::WSOL_MINT, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(route && token_swap);
  constexpr std::uint64_t AMOUNT = 9'000'000'000;  // 10 SOL of pool p
  const amm::Quote first_leg = pool_quote(route, X, solana::WSOL_MINT, AMOUNT);
  // 10 SOL of stake less Unstake.it's fee, the prefund and the stakedex fee.
  EXPECT_GT(first_leg.out_amount, 9'900'000'000u);
  EXPECT_LT(first_leg.out_amount, 10'000'000'000u);
  EXPECT_EQ(first_leg.fee_mint, solana::WSOL_MINT);
  const std::uint64_t expected = pool_out(token_swap, solana::WSOL_MINT, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  expect_route_then_token_swap(route, "Sanctum", AMOUNT, first_leg, expected);
}

// Wrapped SOL deposited into Marinade for mSOL at the state's price (1 mSOL = 1.1 SOL).
TEST_F(StakePoolRoutesEndToEndTest, ARouteFromWrappedSolIntoMarinade) {
  const amm::SharedAmm route =
      stake_route(pools::stakedex::route_key_single(pools::marinade::MARINADE_STATE));
  ASSERT_TRUE(route);
  for (const QuoteAlgorithm algorithm :
       {QuoteAlgorithm::BellmanFord, QuoteAlgorithm::RouteByPartition, QuoteAlgorithm::Walk}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const auto quote = dispatch_quote(
        request(solana::WSOL_MINT, pools::marinade::MSOL_MINT, 1'100'000'000), algorithm, inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->out_amount, 1'000'000'000u);
    ASSERT_EQ(quote->route_plan.size(), 1u);
    EXPECT_EQ(quote->route_plan[0].swap_info.label, "Sanctum");
    EXPECT_EQ(quote->route_plan[0].swap_info.amm_key, route->key());
    EXPECT_EQ(executed(*quote), 1'000'000'000u);
  }
}

// X sold as mSOL through Marinade's liquid unstake (the example state: 166 basis points), then
// wrapped SOL to Z on a token-swap pool.
TEST_F(DispatchEndToEndTest, ARouteThroughMarinadeThenTokenSwap) {
  const Pubkey state_key = testing::real_pool_key("marinade", "state");
  PoolAccounts accounts;
  accounts.dependents =
      testing::marinade_accounts(testing::marinade_state(X), state_key, 5'000'002'039'280);
  accounts.pool = {state_key, accounts.dependents.at(state_key), std::nullopt};
  const amm::SharedAmm marinade = add(accounts);
  const amm::SharedAmm token_swap = add(
      testing::token_swap_pool("token-swap", solana::WSOL_MINT, Z, 90'000'000'000, 80'000'000'000));
  ASSERT_TRUE(marinade && token_swap);
  constexpr std::uint64_t AMOUNT = 1'000'000'000;
  const amm::Quote first_leg = pool_quote(marinade, X, solana::WSOL_MINT, AMOUNT);
  EXPECT_EQ(first_leg.out_amount, 1'081'740'000u);
  EXPECT_EQ(first_leg.fee_amount, 16'600'000u);
  EXPECT_EQ(first_leg.fee_mint, X);
  const std::uint64_t expected = pool_out(token_swap, solana::WSOL_MINT, Z, first_leg.out_amount);
  ASSERT_GT(expected, 0u);
  expect_route_then_token_swap(marinade, "Marinade", AMOUNT, first_leg, expected);
}

}  // namespace
}  // namespace kestrom::core
