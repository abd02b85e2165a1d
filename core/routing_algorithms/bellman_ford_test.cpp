/*
 * Tests `quote_bellman_ford` on small pool graphs: hop limits set by the algorithm or the request,
 * account budgets, restrictions on intermediate tokens, refusals, and that a quote agrees with
 * what executing its route plan yields. A fixture builds a `testing::PoolGraph` from linear or
 * constant-product pools, and `inputs()` borrows the graph and the fixture's `intermediate_tokens`
 * by pointer. Each test must finish adding pools and set the intermediates before it quotes,
 * because the search reads them through those pointers.
 */
#include "core/routing_algorithms/bellman_ford.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/quoters/execute_route_plan.h"
#include "core/router_error.h"
#include "core/testing/linear_amm.h"
#include "core/testing/pool_graph.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAreArray;
using testing::key;
using testing::LinearAmm;
using testing::TestAmm;

// The four mints shared by every fixture; the tests compare route plans by the pool keys made from
// the pool names.
const Pubkey A = key("A"), B = key("B"), C = key("C"), D = key("D");

// Passed by pointer to every quote; neither side has a price, and both have 6 decimals.
const PairPriceImpactCalculator CALCULATOR{.input_price = std::nullopt,
                                           .output_price = std::nullopt,
                                           .input_decimals = 6,
                                           .output_decimals = 6};

class BellmanFordTest : public ::testing::Test {
 protected:
  // A pool paying num/den in both directions.
  void link(std::string_view name, Pubkey x, Pubkey y, std::uint64_t num, std::uint64_t den = 1,
            std::optional<std::string> fail_with = std::nullopt) {
    // PoolsThatCannotQuoteLeaveNoRoute passes a `fail_with` text here and expects the quote to
    // fail with "Could not find any route".
    graph.add(LinearAmm::shared(
        {.key = key(name), .mints = {x, y}, .num = num, .den = den, .fail_with = fail_with}));
  }

  // The returned inputs point into the fixture, so they must not outlive it. Because
  // `intermediate_tokens` is read through a pointer, reassigning it before a call changes what the
  // next search sees. With no store the quote has no most-reliable report, as the last test
  // checks.
  QuoteInputs inputs(const MarketInformationStore* store = nullptr) const {
    return QuoteInputs{.token_route_segments = &graph.segments,
                       .amm_key_to_amm_map = &graph.amms,
                       .intermediate_tokens = &intermediate_tokens,
                       .amm_key_to_amm_metadata_map = &graph.metadata,
                       .price_calculator = &CALCULATOR,
                       .market_information_store = store};
  }

  // `restrict_intermediate_tokens` is set to false so that any mint may serve as an intermediate;
  // cases that test the restriction set it to true or reset it.
  static QuoteRequest request(Pubkey in, Pubkey out, std::uint64_t amount,
                              SwapMode mode = SwapMode::ExactIn) {
    QuoteRequest r;
    r.input_mint = in;
    r.output_mint = out;
    r.amount = amount;
    r.swap_mode = mode;
    r.restrict_intermediate_tokens = false;
    return r;
  }

  // Lists the pool keys in plan order, the form the expectations use.
  static std::vector<Pubkey> pools_of(const RoutePlan& plan) {
    std::vector<Pubkey> out;
    for (const auto& step : plan) out.push_back(step.swap_info.amm_key);
    return out;
  }

  testing::PoolGraph graph;
  PubkeySet intermediate_tokens;
};

// A to D: directly at 1x, through B at 2 x 1.5 = 3x, through B and C at 8x. Every leg costs 9
// accounts.
class HopLimitTest : public BellmanFordTest {
 protected:
  // With 1,000 in: the direct pool pays 1,000, A-B-D pays 1,000 × 2 × 3/2 = 3,000, and A-B-C-D
  // pays 1,000 × 2 × 2 × 2 = 8,000. At 9 accounts a leg, a limit of 20 fits two legs (18), 17 fits
  // only one (9), and 64 fits all three (27).
  HopLimitTest() {
    link("A-D", A, D, 1);
    link("A-B", A, B, 2);
    link("B-D", B, D, 3, 2);
    link("B-C", B, C, 2);
    link("C-D", C, D, 2);
  }
};

// Each case starts from the same 1,000-unit A to D request and changes one setting; the expected
// pools and output show which limit bound the route.
TEST_F(HopLimitTest, HopsAccountsAndIntermediatesBoundTheRoute) {
  const std::vector<Pubkey> direct = {key("A-D")};
  const std::vector<Pubkey> two_hops = {key("A-B"), key("B-D")};
  const std::vector<Pubkey> three_hops = {key("A-B"), key("B-C"), key("C-D")};
  struct Case {
    std::string name;
    std::function<void(QuoteRequest&)> tune;
    QuoteAlgorithm algorithm;
    PubkeySet intermediates;
    std::vector<Pubkey> pools;
    std::uint64_t out;
  };
  // The case that resets the option expects only the direct pool, so an unset restriction acts
  // like a set one, and here the intermediate set is empty.
  const std::vector<Case> cases = {
      {"Bellman-Ford: three hops",
       [](QuoteRequest&) {},
       QuoteAlgorithm::BellmanFord,
       {},
       three_hops,
       8'000},
      {"simple Bellman-Ford: two hops",
       [](QuoteRequest&) {},
       QuoteAlgorithm::SimpleBellmanFord,
       {},
       two_hops,
       3'000},
      {"maxhop 2",
       [](QuoteRequest& r) { r.routing_constraints = R"({"maxhop":2})"; },
       QuoteAlgorithm::BellmanFord,
       {},
       two_hops,
       3'000},
      {"direct routes only ignore the constraints",
       [](QuoteRequest& r) {
         // One hop is forced, so the `maxhop` of 3 has no effect and the 1x direct pool is chosen
         // over the 8x route.
         r.only_direct_routes = true;
         r.routing_constraints = R"({"maxhop":3})";
       },
       QuoteAlgorithm::BellmanFord,
       {},
       direct,
       1'000},
      {"legacy transactions fit 20 accounts: two legs",
       [](QuoteRequest& r) { r.as_legacy_transaction = true; },
       QuoteAlgorithm::BellmanFord,
       {},
       two_hops,
       3'000},
      {"max accounts 17: one leg",
       [](QuoteRequest& r) { r.max_accounts = 17; },
       QuoteAlgorithm::BellmanFord,
       {},
       direct,
       1'000},
      {"max accounts 64",
       [](QuoteRequest& r) { r.max_accounts = 64; },
       QuoteAlgorithm::BellmanFord,
       {},
       three_hops,
       8'000},
      {"restricted intermediates, none configured: direct",
       [](QuoteRequest& r) { r.restrict_intermediate_tokens.reset(); },
       QuoteAlgorithm::BellmanFord,
       {},
       direct,
       1'000},
      {"restricted intermediates: only through B",
       [](QuoteRequest& r) { r.restrict_intermediate_tokens = true; },
       QuoteAlgorithm::BellmanFord,
       {B},
       two_hops,
       3'000},
  };
  // `intermediate_tokens` is reassigned before `inputs()` is built, so each case searches with its
  // own set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteRequest r = request(A, D, 1'000);
    c.tune(r);
    intermediate_tokens = c.intermediates;
    // `.value()` requires the quote to succeed; a failed quote fails the case here.
    const QuoteResponse quote = quote_bellman_ford(r, c.algorithm, inputs(), false).value();
    EXPECT_THAT(pools_of(quote.route_plan), ElementsAreArray(c.pools));
    EXPECT_EQ(quote.out_amount, c.out);
  }
}

// The P-T chain sits beside the A-D graph but shares no mint with it, so it adds no route between
// A and D.
TEST_F(HopLimitTest, Refusals) {
  // T is four hops from P: out of reach of three, whatever the account limit.
  const Pubkey P = key("P"), Q = key("Q"), R = key("R"), S = key("S"), T = key("T");
  // Four legs P-Q-R-S-T; with the default three-hop limit, T cannot be reached from P in either
  // direction.
  link("P-Q", P, Q, 1);
  link("Q-R", Q, R, 1);
  link("R-S", R, S, 1);
  link("S-T", S, T, 1);
  struct Case {
    std::string name;
    QuoteRequest request;
    std::string error;
  };
  // 65 is one above MAX_ACCOUNTS, so this request is refused with MaxAccountGreaterThanMax.
  QuoteRequest too_many_accounts = request(A, D, 1'000);
  too_many_accounts.max_accounts = 65;
  // This request also asks for 100 accounts, more than the 65 refused above, yet it expects "No
  // routes found", so the search is expected to reject an unreachable target before it checks the
  // account limit.
  QuoteRequest far = request(P, T, 1'000);
  far.max_accounts = 100;
  QuoteRequest far_exact_out = far;
  far_exact_out.swap_mode = SwapMode::ExactOut;
  const std::vector<Case> cases = {
      {"65 accounts", too_many_accounts,
       "max accounts specified is larger than maximum allowed: 64"},
      {"unreachable", far, "No routes found"},
      {"unreachable, ExactOut", far_exact_out, "No routes found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto quote = quote_bellman_ford(c.request, QuoteAlgorithm::BellmanFord, inputs(), false);
    ASSERT_FALSE(quote);
    EXPECT_EQ(quote.error().message(), c.error);
    // Each refusal must carry a typed route error, not a bare message.
    EXPECT_NE(as_router_error(quote.error()), nullptr);
  }
}

// The only A-B pool fails to quote, so the target can be reached by hop count but no pool route
// gives an amount; that is CouldNotFindAnyRoute, not NoRoutesFound.
TEST_F(BellmanFordTest, PoolsThatCannotQuoteLeaveNoRoute) {
  link("A-B", A, B, 1, 1, "no liquidity");
  const auto quote =
      quote_bellman_ford(request(A, B, 1'000), QuoteAlgorithm::BellmanFord, inputs(), false);
  ASSERT_FALSE(quote);
  EXPECT_EQ(quote.error().message(), "Could not find any route");
}

// Constant-product pools with fees: A-B-C-D pays about 4x, the shallow direct pools far less.
class MultiHopTest : public BellmanFordTest {
 protected:
  // A-B doubles, B-C keeps the amount and C-D doubles, so 1e9 A becomes about 4e9 D minus 85 bps
  // of fees. The two direct-to-mint pools hold only 1e9 of each side, so 1e9 in returns roughly
  // half. Only B and C are allowed as intermediates.
  MultiHopTest() {
    pool("A-B", A, B, 1'000'000'000'000, 2'000'000'000'000, 30);
    pool("B-C", B, C, 2'000'000'000'000, 2'000'000'000'000, 25);
    pool("C-D", C, D, 2'000'000'000'000, 4'000'000'000'000, 30);
    pool("A-D", A, D, 1'000'000'000, 1'000'000'000, 30);
    pool("A-C", A, C, 1'000'000'000, 1'000'000'000, 30);
    intermediate_tokens = {B, C};
  }
  // The pool's name serves as both its key seed and its label.
  void pool(std::string_view name, Pubkey x, Pubkey y, std::uint64_t rx, std::uint64_t ry,
            std::uint64_t fee_bps) {
    graph.add(TestAmm::shared({.key = key(name),
                               .mint_a = x,
                               .mint_b = y,
                               .reserve_a = rx,
                               .reserve_b = ry,
                               .fee_bps = fee_bps,
                               .label = std::string(name)}));
  }
};

// Quotes ExactIn and ExactOut for 1e9 A to D and checks the plan against what `execute_route_plan`
// yields. In ExactIn, 1e9 in is about 4e9 minus fees and slippage, hence above 3.9e9. In ExactOut,
// 1e9 out needs about 2.5e8 in plus fees, hence below 2.6e8.
TEST_F(MultiHopTest, TheQuoteIsWhatItsPlanExecutesTo) {
  for (const SwapMode mode : {SwapMode::ExactIn, SwapMode::ExactOut}) {
    SCOPED_TRACE(amm::to_string(mode));
    QuoteRequest r = request(A, D, 1'000'000'000, mode);
    r.restrict_intermediate_tokens = true;
    const QuoteResponse quote =
        quote_bellman_ford(r, QuoteAlgorithm::BellmanFord, inputs(), false).value();
    ASSERT_THAT(pools_of(quote.route_plan), ElementsAreArray({key("A-B"), key("B-C"), key("C-D")}));
    EXPECT_EQ(quote.route_plan.front().swap_info.input_mint, A);
    EXPECT_EQ(quote.route_plan.back().swap_info.output_mint, D);

    // The graph context is built for the quote's direction, so ExactOut execution is priced from
    // the output side.
    const ExecutedRoutePlan executed = execute_route_plan(graph.context(mode == SwapMode::ExactOut),
                                                          quote.route_plan, r.amount, mode)
                                           .value();
    RoutePlan walked = executed.route_plan;
    // For ExactOut the executed plan comes back from the output end, so it is reversed to compare
    // with the quote's plan, which is in swap direction.
    if (mode == SwapMode::ExactOut) std::reverse(walked.begin(), walked.end());
    EXPECT_EQ(walked, quote.route_plan);
    if (mode == SwapMode::ExactIn) {
      EXPECT_GT(quote.out_amount, 3'900'000'000u);
      // The executed amount must equal the quoted output in ExactIn and the quoted input in
      // ExactOut, while the requested amount stays on the other side.
      EXPECT_EQ(executed.amount, quote.out_amount);
      EXPECT_EQ(quote.in_amount, r.amount);
    } else {
      EXPECT_LT(quote.in_amount, 260'000'000u);
      EXPECT_EQ(executed.amount, quote.in_amount);
      EXPECT_EQ(quote.out_amount, r.amount);
    }
  }
}

// The store marks A-B as the most reliable pool for A. The report, keyed by base58 text, gives
// A-B's entry as the output of the plan's first step and gives D "No MRP".
TEST_F(MultiHopTest, TheReportNamesTheMostReliablePoolsWhenTheStoreIsGiven) {
  MarketInformationStore store;
  store.market_information.insert(key("A-B"),
                                  MarketInformation{.is_most_reliable_pool_for_base_mint = true});
  store.most_reliable_pool_map.insert(A, key("A-B"));
  QuoteRequest r = request(A, D, 1'000'000'000);
  r.restrict_intermediate_tokens = true;

  const QuoteResponse quote =
      quote_bellman_ford(r, QuoteAlgorithm::BellmanFord, inputs(&store), true).value();
  ASSERT_TRUE(quote.most_reliable_amms_quote_report);
  const auto& info = quote.most_reliable_amms_quote_report->info;
  EXPECT_EQ(info.size(), 4u);
  EXPECT_EQ(info.at(key("A-B").to_base58()),
            std::to_string(quote.route_plan.front().swap_info.out_amount));
  EXPECT_EQ(info.at(D.to_base58()), "No MRP");

  // The same request without a store has no report, even with logs recorded.
  EXPECT_FALSE(quote_bellman_ford(r, QuoteAlgorithm::BellmanFord, inputs(), true)
                   .value()
                   .most_reliable_amms_quote_report);
}

}  // namespace
}  // namespace kestrom::core
