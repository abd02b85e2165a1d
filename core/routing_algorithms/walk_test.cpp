/*
 * Tests of the walk search and its quote over a test pool graph in which each linked pool pays
 * num/den of its input in both directions. The fixture's link adds named pools to the graph, and
 * walk and quote call walk_routes and quote_walk on the graph's pools and segments. The tests
 * cover which requests are refused, how the fee and the slippage threshold are derived, which pool
 * each hop takes, how many simple paths the hop limit admits, how maxhop and only_direct_routes
 * bound the search, and how equal routes are ordered in the log.
 */
#include "core/routing_algorithms/walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "core/router_error.h"
#include "core/testing/linear_amm.h"
#include "core/testing/pool_graph.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::key;
using testing::LinearAmm;
using ::testing::StartsWith;

const Pubkey A = key("A"), B = key("B"), C = key("C"), D = key("D"), E = key("E"), F = key("F");

// Without prices the calculator still yields a price impact, so the fee test computes the expected
// value with price_impact on the same calculator instead of writing a literal.
const PairPriceImpactCalculator CALCULATOR{.input_price = std::nullopt,
                                           .output_price = std::nullopt,
                                           .input_decimals = 6,
                                           .output_decimals = 6};

class WalkTest : public ::testing::Test {
 protected:
  // A pool paying num/den in both directions, labelled with its name.
  void link(std::string_view name, Pubkey x, Pubkey y, std::uint64_t num, std::uint64_t den = 1) {
    // The pool key and the label both come from the name, so exclusion by label and the logged
    // labels can both be checked against the name.
    graph.add(LinearAmm::shared(
        {.key = key(name), .mints = {x, y}, .num = num, .den = den, .label = std::string(name)}));
  }

  static QuoteRequest request(Pubkey in, Pubkey out, std::uint64_t amount) {
    QuoteRequest r;
    r.input_mint = in;
    r.output_mint = out;
    r.amount = amount;
    return r;
  }

  Result<QuoteResponse> quote(const QuoteRequest& r) const {
    return quote_walk(r, graph.amms, graph.segments, CALCULATOR);
  }

  std::vector<WalkPath> walk(Pubkey from, Pubkey to, std::uint64_t amount, std::uint64_t hops,
                             const DexesSelection<std::string>* dexes = nullptr) const {
    // An empty starting path makes the walk begin at `from` with no hops taken.
    return walk_routes(graph.amms, graph.segments, dexes, amount, from, to, {}, hops);
  }

  // Pool keys in hop order, so a route can be compared with a list of pool names.
  static std::vector<Pubkey> pools_of(const WalkPath& path) {
    std::vector<Pubkey> out;
    for (const auto& step : path) out.push_back(step.pool_key);
    return out;
  }

  testing::PoolGraph graph;
};

// The third case sets both flags and gets the legacy message, so the legacy check runs before the
// swap mode check.
TEST_F(WalkTest, RefusesExactOutAndLegacyTransactionsBeforeSearching) {
  link("A-B", A, B, 1);
  struct Case {
    bool legacy;
    SwapMode mode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {true, SwapMode::ExactIn, "Quote type does not support asLegacyTransaction"},
      {false, SwapMode::ExactOut, "Quote type does not support ExactOut"},
      {true, SwapMode::ExactOut, "Quote type does not support asLegacyTransaction"},
  };
  for (const auto& c : cases) {
    QuoteRequest r = request(A, B, 100);
    r.as_legacy_transaction = c.legacy;
    r.swap_mode = c.mode;
    const auto q = quote(r);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().message(), c.error);
  }
}

// The pool pays 2, so 500,000 in gives 1,000,000 out. A 100 bps platform fee takes 10,000 of that,
// leaving 990,000. The threshold then takes 50 bps of the rest, which gives 985,050.
TEST_F(WalkTest, TakesThePlatformFeeFromTheOutputAndTheSlippageFromTheRest) {
  link("A-B", A, B, 2);
  QuoteRequest r = request(A, B, 500'000);
  r.platform_fee_bps = 100;
  r.use_incurred_slippage_for_quoting = true;
  const QuoteResponse q = quote(r).value();
  EXPECT_EQ(q.in_amount, 500'000u);
  EXPECT_EQ(q.out_amount, 990'000u);
  EXPECT_EQ(q.platform_fee, (PlatformFee{10'000, 100}));
  EXPECT_EQ(q.other_amount_threshold, 985'050u);  // 990,000 less 50 bps
  EXPECT_EQ(q.price_impact_pct, price_impact(CALCULATOR, 500'000, 1'000'000));
  // The request asked to use incurred slippage, but the response still reports false.
  EXPECT_EQ(q.use_incurred_slippage_for_quoting, false);
  EXPECT_EQ(q.simpler_route_used, false);
  EXPECT_EQ(q.other_route_plans, std::nullopt);
  ASSERT_EQ(q.route_plan.size(), 1u);
  EXPECT_EQ(q.route_plan[0], (RoutePlanStep{.swap_info = SwapInfo{.amm_key = key("A-B"),
                                                                  .label = "A-B",
                                                                  .input_mint = A,
                                                                  .output_mint = B,
                                                                  .in_amount = 500'000,
                                                                  .out_amount = 1'000'000,
                                                                  .fee_amount = 5'000,
                                                                  .fee_mint = A},
                                            .percent = 100}));

  struct Case {
    std::uint16_t slippage_bps;
    std::optional<std::uint64_t> threshold;
  };
  // At 10,000 bps the whole 990,000 is taken and the threshold is 0. At 10,001 bps it would go
  // below zero, so the quote fails with a plain error rather than a router error.
  for (const Case& c : {Case{10'000, 0}, Case{10'001, std::nullopt}}) {
    r.slippage_bps = c.slippage_bps;
    const auto sliced = quote(r);
    if (c.threshold) {
      EXPECT_EQ(sliced.value().other_amount_threshold, *c.threshold);
    } else {
      ASSERT_FALSE(sliced);
      EXPECT_EQ(sliced.error().message(), "Cannot compute other amount threshold");
      EXPECT_EQ(as_router_error(sliced.error()), nullptr);
    }
  }
}

// With 10 in, the first A-B pool gives 20 and the B-C pool paying 3 turns that into 60. Excluding
// that pool's label leaves the one paying 2, for 40. F is reached only through a pool paying
// nothing, so there is no route to it.
TEST_F(WalkTest, EachHopGoesThroughTheBestPoolThatPaysAnything) {
  link("A-B first", A, B, 2);
  link("A-B same", A, B, 2);     // a tie keeps the earlier pool
  link("A-B nothing", A, B, 0);  // never used, even alone
  link("B-C worse", B, C, 2);
  link("B-C better", B, C, 3);
  link("A-F nothing", A, F, 0);
  const auto routes = walk(A, C, 10, 3);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_THAT(pools_of(routes[0]), ElementsAre(key("A-B first"), key("B-C better")));
  EXPECT_EQ(routes[0].back().out_amount, 60u);

  const auto excluded = DexesSelection<std::string>::exclude({"B-C better"});
  EXPECT_EQ(walk(A, C, 10, 3, &excluded)[0].back().out_amount, 40u);
  EXPECT_EQ(quote(request(A, F, 10)).error().message(), "Could not find any route");
}

// The seen set starts with A, so a route that came back to the input mint would fail the insert.
TEST_F(WalkTest, PathsNeverEnterAMintTwiceAndStopAtTheHopLimit) {
  // A complete graph on A, B, C, D, E.
  const std::vector<Pubkey> mints = {A, B, C, D, E};
  for (std::size_t i = 0; i < mints.size(); ++i) {
    for (std::size_t j = i + 1; j < mints.size(); ++j) {
      link(fmt::format("{}-{}", i, j), mints[i], mints[j], 1);
    }
  }
  for (std::uint64_t hops = 1; hops <= 4; ++hops) {
    const auto routes = walk(A, E, 1'000, hops);
    // Routes through k of the three other mints, in order: 3!/(3-k)! of them.
    const std::size_t expected[] = {1, 4, 10, 16};
    EXPECT_EQ(routes.size(), expected[hops - 1]);
    for (const auto& route : routes) {
      EXPECT_LE(route.size(), hops);
      PubkeySet seen = {A};
      for (const auto& step : route) EXPECT_TRUE(seen.insert(step.output_mint).second);
      EXPECT_EQ(route.back().output_mint, E);
    }
  }
}

// Each link doubles the amount, so 1 in reaching E over four hops gives 16. With maxhop 9, E at
// four hops is found but F at five is not.
TEST_F(WalkTest, TheMaxhopConstraintIsBoundedAndDirectRoutesOverrideIt) {
  // A-B-C-D-E-F: F is five hops away, E four.
  const std::vector<Pubkey> chain = {A, B, C, D, E, F};
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    link(fmt::format("chain-{}", i), chain[i], chain[i + 1], 2);
  }
  QuoteRequest r = request(A, F, 1);
  r.routing_constraints = R"({"maxhop":9})";
  EXPECT_EQ(quote(r).error().message(), "Could not find any route");
  r.output_mint = E;
  EXPECT_EQ(quote(r).value().out_amount, 16u);
  // Direct-only allows one hop, whatever maxhop says, so E becomes unreachable and B pays 2.
  r.only_direct_routes = true;
  EXPECT_EQ(quote(r).error().message(), "Could not find any route");
  r.output_mint = B;
  EXPECT_EQ(quote(r).value().out_amount, 2u);
}

// Of 25 routes paying the same, the first found wins and the log lists them in the order found.
TEST_F(WalkTest, RoutesPayingTheSameKeepTheOrderTheyWereFoundIn) {
  // Each M route pays 1,000 for 1,000 over two hops. The direct pool pays 2,000, and no three-hop
  // route exists, so 25 + 1 routes are found.
  for (int i = 0; i < 25; ++i) {
    const Pubkey middle = key(fmt::format("M{}", i));
    link(fmt::format("A-M{}", i), A, middle, 1);
    link(fmt::format("M{}-B", i), middle, B, 1);
  }
  link("A-B", A, B, 2);  // the best, wherever it was found
  const auto found = walk(A, B, 1'000, 3);
  ASSERT_EQ(found.size(), 26u);

  // Capture starts after the walk call, so only the quote's messages are collected.
  log::LogCapture capture(QUOTERS_LOG_TARGET);
  const QuoteResponse q = quote(request(A, B, 1'000)).value();
  EXPECT_EQ(q.route_plan[0].swap_info.amm_key, key("A-B"));

  std::vector<std::string> expected;
  expected.push_back(R"(["A-B"]: Some(2000))");
  for (const auto& route : found) {
    // The direct route is already first in the expected list, wherever the walk found it.
    if (route.size() == 1) continue;
    // The log lists ten routes, so only the first nine two-hop routes in the order found are
    // expected.
    if (expected.size() == 10) break;
    expected.push_back(fmt::format(R"(["{}", "{}"]: Some(1000))",
                                   graph.amms.get(route[0].pool_key).value()->label(),
                                   graph.amms.get(route[1].pool_key).value()->label()));
  }
  const auto messages = capture.messages(QUOTERS_LOG_TARGET);
  // One summary line plus ten route lines.
  ASSERT_EQ(messages.size(), 11u);
  EXPECT_THAT(messages[0], StartsWith("walk leading to: 26 routes, took "));
  EXPECT_THAT(std::vector<std::string>(messages.begin() + 1, messages.end()),
              ElementsAreArray(expected));
}

}  // namespace
}  // namespace kestrom::core
