#include "core/dispatch/minimize_slippage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "base/log.h"
#include "core/dispatch/quote_dispatch.h"
#include "core/testing/pool_graph.h"
#include "core/testing/quote_inputs.h"

namespace kestrom::core {
namespace {

using math::Decimal;
using ::testing::Contains;
using testing::key;
using ::testing::StartsWith;

const Pubkey A = key("A"), B = key("B"), C = key("C");

// Pays in * num / den less a flat fee: large amounts get the better price, the opposite of a
// curve, so a route found for an enlarged amount loses when executed with a small one.
class FlatFeeAmm final : public amm::Amm {
 public:
  FlatFeeAmm(Pubkey key, std::uint64_t num, std::uint64_t flat)
      : key_(key), num_(num), flat_(flat) {}
  std::string_view label() const override { return "Flat Fee"; }
  Pubkey program_id() const override { return Pubkey::from_seed_text("kestrom-test:flat-fee"); }
  Pubkey key() const override { return key_; }
  std::vector<Pubkey> get_reserve_mints() const override { return {A, B}; }
  std::vector<Pubkey> get_accounts_to_update() const override { return {}; }
  Result<void> update(const amm::AccountMap&) override { return {}; }
  Result<amm::Quote> quote(const amm::QuoteParams& p) const override {
    if (p.swap_mode != amm::SwapMode::ExactIn) return fail("ExactOut not supported");
    const std::uint64_t gross = p.amount * num_;
    return amm::Quote{.in_amount = p.amount,
                      .out_amount = gross > flat_ ? gross - flat_ : 0,
                      .fee_mint = p.input_mint,
                      .fee_pct = Decimal::ZERO};
  }
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams&) const override {
    return amm::SwapAndAccountMetas{};
  }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<FlatFeeAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 10; }

 private:
  Pubkey key_;
  std::uint64_t num_, flat_;
};

TEST(CollisionAmount, IsTheAmountOfTheTradedMintWorthTheValue) {
  const PairPriceImpactCalculator calculator{.input_price = Decimal::TWO,
                                             .output_price = Decimal::literal(25, 2),
                                             .input_decimals = 6,
                                             .output_decimals = 9};
  EXPECT_EQ(collision_amount(calculator, COLLISION_VALUE, true), 500'000'000u);
  EXPECT_EQ(collision_amount(calculator, COLLISION_VALUE, false), 4'000'000'000'000u);
  // No price, a zero price, or an amount beyond u64: none.
  EXPECT_EQ(collision_amount(PairPriceImpactCalculator{.input_decimals = 6}, COLLISION_VALUE, true),
            std::nullopt);
  EXPECT_EQ(collision_amount({.input_price = Decimal::ZERO}, COLLISION_VALUE, true), std::nullopt);
  EXPECT_EQ(collision_amount({.input_price = Decimal::literal(1, 9), .input_decimals = 9},
                             COLLISION_VALUE, true),
            std::nullopt);
}

class MinimizeSlippageTest : public ::testing::Test {
 protected:
  QuoteInputs inputs() const {
    return testing::quote_inputs(graph, intermediate_tokens, calculator);
  }
  QuoteRequest request(std::uint64_t amount, SwapMode mode = SwapMode::ExactIn) const {
    QuoteRequest r;
    r.input_mint = A;
    r.output_mint = mode == SwapMode::ExactIn ? B : C;
    r.amount = amount;
    r.swap_mode = mode;
    r.slippage_bps = 0;
    r.minimize_slippage = true;
    r.restrict_intermediate_tokens = false;
    return r;
  }

  testing::PoolGraph graph;
  PubkeySet intermediate_tokens;
  // 1000 dollars of the input mint are 500,000,000 base units.
  PairPriceImpactCalculator calculator{.input_price = Decimal::TWO,
                                       .output_price = Decimal::TWO,
                                       .input_decimals = 6,
                                       .output_decimals = 6};
};

TEST_F(MinimizeSlippageTest, FallsBackWhenTheEnlargedRoutesPriceDoesNotHold) {
  // For 501,000,000 the flat-fee pool pays 2x less 1,000,000 and wins; executed with 1,000,000
  // it pays 1,000,000, a worse price than the enlarged quote, so the ordinary route (1.5x) wins.
  graph.add(std::make_shared<const FlatFeeAmm>(key("flat"), 2, 1'000'000));
  graph.linear("linear", A, B, 3, 2);
  const log::LogCapture capture(MINIMIZE_SLIPPAGE_LOG_TARGET);
  for (const MinimizeSlippageAlgorithm algorithm :
       {MinimizeSlippageAlgorithm::BellmanFord, MinimizeSlippageAlgorithm::RouteByPartition}) {
    QuoteRequest r = request(1'000'000);
    if (algorithm == MinimizeSlippageAlgorithm::RouteByPartition) {
      r.routing_constraints = R"({"maxsplit":1})";
    }
    const auto quote = minimize_slippage(algorithm, r, inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->uses_quote_minimizing_slippage, false);
    ASSERT_EQ(quote->route_plan.size(), 1u);
    EXPECT_EQ(quote->route_plan[0].swap_info.amm_key, key("linear"));
    EXPECT_EQ(quote->out_amount, 1'500'000u);
  }
  EXPECT_THAT(capture.messages(MINIMIZE_SLIPPAGE_LOG_TARGET),
              Contains("execute_route_plan did not lead to a greater or equal prirce, price: "
                       "Some(1),  price_with_collision: Some(1.998003992015968063872255489)"));
}

TEST_F(MinimizeSlippageTest, KeepsTheEnlargedRouteWhenItHoldsItsPrice) {
  // A deep pool and a shallow pool with a better price for small amounts: the enlarged amount
  // picks the deep one, which then gives a better price with the real amount.
  graph.constant_product("deep", A, B, 100'000'000'000, 100'000'000'000, 30);
  graph.constant_product("shallow", A, B, 100'000'000, 101'000'000, 0);
  const QuoteRequest r = request(1'000'000);
  const auto quote = dispatch_quote(r, QuoteAlgorithm::BellmanFord, inputs());
  ASSERT_TRUE(quote) << quote.error().message();
  EXPECT_EQ(quote->uses_quote_minimizing_slippage, true);
  ASSERT_EQ(quote->route_plan.size(), 1u);
  EXPECT_EQ(quote->route_plan[0].swap_info.amm_key, key("deep"));
  const auto pool = graph.amms.get(key("deep")).value();
  EXPECT_EQ(quote->out_amount,
            pool->quote({.amount = 1'000'000, .input_mint = A, .output_mint = B})->out_amount);
  // The ordinary quote would have taken the shallow pool.
  QuoteRequest ordinary = r;
  ordinary.minimize_slippage = false;
  const auto plain = dispatch_quote(ordinary, QuoteAlgorithm::BellmanFord, inputs());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->route_plan[0].swap_info.amm_key, key("shallow"));
}

TEST_F(MinimizeSlippageTest, AnExactOutPlanComesBackInRouteOrder) {
  // Linear pools hold their price at every amount, so the enlarged route wins (in ExactOut the
  // price is what is paid per unit received: a curve's rises with size and always falls back).
  graph.linear("ab", A, B, 1, 2);
  graph.linear("bc", B, C, 1, 2);
  for (const MinimizeSlippageAlgorithm algorithm :
       {MinimizeSlippageAlgorithm::BellmanFord, MinimizeSlippageAlgorithm::RouteByPartition}) {
    const auto quote =
        minimize_slippage(algorithm, request(1'000'000, SwapMode::ExactOut), inputs());
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->uses_quote_minimizing_slippage, true);
    ASSERT_EQ(quote->route_plan.size(), 2u);
    EXPECT_EQ(quote->route_plan[0].swap_info.input_mint, A);
    EXPECT_EQ(quote->route_plan[1].swap_info.output_mint, C);
    EXPECT_EQ(quote->route_plan[1].swap_info.out_amount, 1'000'000u);
    EXPECT_EQ(quote->route_plan[0].swap_info.out_amount, quote->route_plan[1].swap_info.in_amount);
    EXPECT_EQ(quote->in_amount, quote->route_plan[0].swap_info.in_amount);
    EXPECT_EQ(quote->in_amount, 4'000'000u);
  }
}

TEST_F(MinimizeSlippageTest, AnAmountAtTheTopSaturatesAndFailuresOfTheOrdinaryQuoteAreReturned) {
  graph.linear("linear", A, B, 3, 2);  // overflows for every amount near 2^64
  const log::LogCapture capture(MINIMIZE_SLIPPAGE_LOG_TARGET);
  const auto quote =
      minimize_slippage(MinimizeSlippageAlgorithm::BellmanFord,
                        request(std::numeric_limits<std::uint64_t>::max()), inputs());
  ASSERT_FALSE(quote);
  EXPECT_EQ(quote.error().message(), "Could not find any route");
  EXPECT_THAT(
      capture.messages(MINIMIZE_SLIPPAGE_LOG_TARGET),
      Contains(StartsWith("Failed to quote with collision amount: Could not find any route")));
}

TEST(ErrorCausedByPlan, NamesTheLegs) {
  const Trade leg{.e = key("pool"), .u = A, .amt_u = 5, .v = B, .amt_v = 7};
  EXPECT_EQ(error_caused_by_plan(Error("Malformed"), {leg}).message(),
            fmt::format("Malformed caused by plan: [Trade {{ e: {}, u: {}, amt_u: 5, v: {}, "
                        "amt_v: 7 }}]",
                        key("pool"), A, B));
}

}  // namespace
}  // namespace kestrom::core
