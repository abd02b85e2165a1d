/*
 * Tests the quoting entry points: the tradability check, choosing an algorithm from the quote type
 * or swap value, excluding labels, telling complex plans apart, and dispatching requests to route
 * by partition, Bellman-Ford, the walk and minimize slippage. Helpers build ExactIn or ExactOut
 * requests with zero slippage and no intermediate-token restriction, and pull a typed RouterError
 * variant out of a failed result. DispatchQuoteTest shares one graph of four constant-product
 * pools in which splitting across the two A-B pools pays.
 */
#include "core/dispatch/quote_dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/router_error.h"
#include "core/routing_algorithms/walk.h"
#include "core/testing/pool_graph.h"
#include "core/testing/quote_inputs.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;
using testing::key;
using ::testing::UnorderedElementsAre;

// Keys come from testing::key, and the tests compare them with fresh key(...) calls, so each name
// gives the same Pubkey every time.
const Pubkey A = key("A"), B = key("B"), C = key("C"), D = key("D");

// Gives the V alternative of a failed result's RouterError. It gives null on success, on an error
// that is not a RouterError, or on another variant, so tests assert on it before dereferencing.
template <class V, class T>
const V* route_error(const Result<T>& result) {
  if (result) return nullptr;
  const RouterError* error = as_router_error(result.error());
  return error ? std::get_if<V>(&error->value()) : nullptr;
}

template <class T>
std::string error_text(const Result<T>& result) {
  return result ? std::string("(success)") : result.error().message();
}

// Defaults to ExactIn and sets slippage_bps 0 and restrict_intermediate_tokens false, so every
// test starts from the same request.
QuoteRequest request_of(Pubkey in, Pubkey out, std::uint64_t amount,
                        SwapMode mode = SwapMode::ExactIn) {
  QuoteRequest r;
  r.input_mint = in;
  r.output_mint = out;
  r.amount = amount;
  r.swap_mode = mode;
  r.slippage_bps = 0;
  r.restrict_intermediate_tokens = false;
  return r;
}

// The input mint is checked first. With only A-B, a request from A to C fails on C, and a request
// from D to C fails on D although both mints are missing.
TEST(CheckTokensTradable, ReportsTheInputMintFirst) {
  testing::PoolGraph g;
  g.linear("ab", A, B);
  EXPECT_TRUE(check_tokens_tradable(g.segments, request_of(A, B, 1)));
  const auto missing_output = check_tokens_tradable(g.segments, request_of(A, C, 1));
  ASSERT_TRUE(route_error<RouterError::TokenNotTradable>(missing_output));
  EXPECT_EQ(route_error<RouterError::TokenNotTradable>(missing_output)->mint, C);
  const auto both = check_tokens_tradable(g.segments, request_of(D, C, 1));
  ASSERT_TRUE(route_error<RouterError::TokenNotTradable>(both));
  EXPECT_EQ(route_error<RouterError::TokenNotTradable>(both)->mint, D);
  EXPECT_EQ(error_text(both), fmt::format("The token {} is not tradable", D));
}

// Forcing needs one side whose only neighbour is the other mint, reached through exactly one pool.
// A second parallel pool, or other neighbours on both sides, leave only_direct_routes false.
TEST(ResolveQuoteType, ForcesDirectRoutesOnlyForAPairJoinedByOnePoolOnItsOnlySide) {
  struct Case {
    std::string name;
    std::vector<std::pair<Pubkey, Pubkey>> pools;
    bool forced;
  };
  const std::vector<Case> cases = {
      {"A trades only with B, one pool", {{A, B}, {B, C}}, true},
      {"A trades only with B, two pools", {{A, B}, {A, B}, {B, C}}, false},
      {"both trade only with each other, one pool", {{A, B}}, true},
      {"both trade only with each other, two pools", {{A, B}, {A, B}}, false},
      {"both have other neighbours", {{A, B}, {A, C}, {B, D}}, false},
  };
  for (const Case& c : cases) {
    testing::PoolGraph g;
    int n = 0;
    // Each pool gets a unique key from the case name and a counter, so parallel pools on the same
    // pair stay distinct.
    for (const auto& [x, y] : c.pools) g.linear(c.name + std::to_string(n++), x, y);
    QuoteRequest request = request_of(A, B, 1);
    ASSERT_TRUE(resolve_quote_type(request, std::nullopt, g.segments)) << c.name;
    EXPECT_EQ(request.only_direct_routes, c.forced) << c.name;
  }
  // A mint without an entry ends the test: nothing is forced.
  testing::PoolGraph g;
  g.linear("ab", A, B);
  QuoteRequest request = request_of(A, D, 1);
  ASSERT_TRUE(resolve_quote_type(request, std::nullopt, g.segments));
  EXPECT_FALSE(request.only_direct_routes);
}

// The cases cover both sides of the 1000-dollar threshold, spellings of quote_type,
// only_direct_routes, and ExactOut combined with max_accounts.
TEST(ResolveQuoteType, PicksTheAlgorithmByQuoteTypeOrSwapValue) {
  testing::PoolGraph g;  // A and B both have other neighbours: nothing forced
  g.linear("ab", A, B);
  g.linear("ac", A, C);
  g.linear("bc", B, C);
  const auto usd = [](const char* text) { return math::Decimal::from_str(text).value(); };
  struct Case {
    std::optional<std::string> quote_type;
    std::optional<math::Decimal> usd_value;
    SwapMode mode = SwapMode::ExactIn;
    std::optional<std::uint64_t> max_accounts;
    bool only_direct = false;
    std::optional<QuoteAlgorithm> expected;  // none: fails with `error`
    std::string error;
  };
  // 1000 and 1000.00 reach route by partition, so the threshold is inclusive. 999.99 and no value
  // give Bellman-Ford, and only_direct_routes at 5000 also gives Bellman-Ford. ExactOut with
  // max_accounts fails unless bellman-ford is named, and quote_type must match exactly in case and
  // spelling.
  const std::vector<Case> cases = {
      {std::nullopt,
       usd("1000"),
       SwapMode::ExactIn,
       {},
       false,
       QuoteAlgorithm::RouteByPartition,
       ""},
      {std::nullopt,
       usd("1000.00"),
       SwapMode::ExactIn,
       {},
       false,
       QuoteAlgorithm::RouteByPartition,
       ""},
      {std::nullopt, usd("999.99"), SwapMode::ExactIn, {}, false, QuoteAlgorithm::BellmanFord, ""},
      {std::nullopt, std::nullopt, SwapMode::ExactIn, {}, false, QuoteAlgorithm::BellmanFord, ""},
      {std::nullopt, usd("5000"), SwapMode::ExactIn, {}, true, QuoteAlgorithm::BellmanFord, ""},
      {std::nullopt,
       usd("5000"),
       SwapMode::ExactOut,
       {},
       false,
       QuoteAlgorithm::RouteByPartition,
       ""},
      {std::nullopt, std::nullopt, SwapMode::ExactOut, 20, false, std::nullopt,
       "maxAccounts with swapMode ExactOut is not supported"},
      {"bellman-ford", std::nullopt, SwapMode::ExactOut, 20, false, QuoteAlgorithm::BellmanFord,
       ""},
      {"bfs", usd("5000"), SwapMode::ExactIn, {}, false, QuoteAlgorithm::Walk, ""},
      {"rbp", std::nullopt, SwapMode::ExactIn, {}, false, QuoteAlgorithm::RouteByPartition, ""},
      {"BFS", std::nullopt, SwapMode::ExactIn, {}, false, std::nullopt, "Unknown quoteType"},
      {"bellman_ford",
       std::nullopt,
       SwapMode::ExactIn,
       {},
       false,
       std::nullopt,
       "Unknown quoteType"},
  };
  for (const Case& c : cases) {
    // The name joins quote type, dollar value and mode, so a failing case can be identified.
    const std::string name = fmt::format("{} {} {}", c.quote_type.value_or("(none)"),
                                         c.usd_value ? c.usd_value->to_string() : "(none)", c.mode);
    QuoteRequest request = request_of(A, B, 1, c.mode);
    request.quote_type = c.quote_type;
    request.max_accounts = c.max_accounts;
    request.only_direct_routes = c.only_direct;
    const Result<QuoteAlgorithm> resolved = resolve_quote_type(request, c.usd_value, g.segments);
    if (c.expected) {
      ASSERT_TRUE(resolved) << name << ": " << error_text(resolved);
      EXPECT_EQ(*resolved, *c.expected) << name;
    } else {
      EXPECT_EQ(error_text(resolved), c.error) << name;
    }
  }
  // Besides the message, the ExactOut plus max_accounts refusal must be the NotSupported variant.
  QuoteRequest exact_out = request_of(A, B, 1, SwapMode::ExactOut);
  exact_out.max_accounts = 20;
  EXPECT_TRUE(route_error<RouterError::NotSupported>(
      resolve_quote_type(exact_out, std::nullopt, g.segments)));
}

// Without a selection, an exclude selection is created holding both labels. An existing exclude
// gains the first label, and an include stays equal to what it was.
TEST(ExcludeLabels, AddsToAnExcludeSelectionAndLeavesAnIncludeSelection) {
  const std::vector<std::string_view> labels = {"Lifinity V2", "OpenBook V2"};
  QuoteRequest none = request_of(A, B, 1);
  exclude_labels(none, labels);
  ASSERT_TRUE(none.dexes_selection);
  EXPECT_EQ(none.dexes_selection->kind(), DexesSelection<std::string>::Kind::Exclude);
  EXPECT_THAT(none.dexes_selection->keys(), UnorderedElementsAre("Lifinity V2", "OpenBook V2"));

  QuoteRequest exclude = request_of(A, B, 1);
  exclude.dexes_selection = DexesSelection<std::string>::exclude({"Raydium"});
  exclude_labels(exclude, std::span(labels).first(1));
  EXPECT_THAT(exclude.dexes_selection->keys(), UnorderedElementsAre("Raydium", "Lifinity V2"));

  QuoteRequest include = request_of(A, B, 1);
  include.dexes_selection = DexesSelection<std::string>::include({"Raydium"});
  exclude_labels(include, labels);
  EXPECT_EQ(include.dexes_selection, DexesSelection<std::string>::include({"Raydium"}));
}

// Empty, one-step and two-step chained plans are simple; two steps on the same pair (a split) and
// three steps are complex.
TEST(IsComplexPlan, ChainsOfTwoAreSimpleAndSplitsAreNot) {
  const auto step = [](Pubkey in, Pubkey out) {
    return RoutePlanStep{.swap_info = SwapInfo{.input_mint = in, .output_mint = out}};
  };
  EXPECT_FALSE(is_complex_plan({}));
  EXPECT_FALSE(is_complex_plan({step(A, B)}));
  EXPECT_FALSE(is_complex_plan({step(A, B), step(B, C)}));
  EXPECT_TRUE(is_complex_plan({step(A, B), step(A, B)}));
  EXPECT_TRUE(is_complex_plan({step(A, B), step(B, C), step(C, D)}));
}

// A graph with two parallel constant-product pools A-B (a split pays) and a route through C.
class DispatchQuoteTest : public ::testing::Test {
 protected:
  // All four pools hold equal 1,000,000,000 reserves, so A to B can go direct through either A-B
  // pool or through C.
  DispatchQuoteTest() {
    graph.constant_product("ab-1", A, B, 1'000'000'000, 1'000'000'000);
    graph.constant_product("ab-2", A, B, 1'000'000'000, 1'000'000'000);
    graph.constant_product("ac", A, C, 1'000'000'000, 1'000'000'000);
    graph.constant_product("cb", C, B, 1'000'000'000, 1'000'000'000);
  }

  QuoteInputs inputs() const {
    return testing::quote_inputs(graph, intermediate_tokens, calculator);
  }

  testing::PoolGraph graph;
  PubkeySet intermediate_tokens;
  PairPriceImpactCalculator calculator{.input_decimals = 6, .output_decimals = 6};
};

// Each case bounds the step count. The default may reach four steps, and maxsplit 1 keeps one
// route of at most two hops. maxsplit 7 has the same bounds as the default, and only direct routes
// give one one-hop step leaving A.
TEST_F(DispatchQuoteTest, RouteByPartitionSplitsWithinTheRequestsLimits) {
  struct Case {
    std::string constraints;
    bool only_direct = false;
    std::size_t max_steps;
    std::size_t min_steps;
  };
  const std::vector<Case> cases = {
      {"", false, 4, 2},                   // default: up to three splits, three hops
      {R"({"maxsplit":1})", false, 2, 1},  // one route (two hops through C at most)
      {R"({"maxsplit":7})", false, 4, 2},
      {"", true, 1, 1},  // only direct routes: one split of one hop
  };
  for (const Case& c : cases) {
    QuoteRequest request = request_of(A, B, 200'000'000);
    if (!c.constraints.empty()) request.routing_constraints = c.constraints;
    request.only_direct_routes = c.only_direct;
    const auto quote = dispatch_quote(request, QuoteAlgorithm::RouteByPartition, inputs());
    ASSERT_TRUE(quote) << c.constraints << ": " << error_text(quote);
    EXPECT_LE(quote->route_plan.size(), c.max_steps) << c.constraints;
    EXPECT_GE(quote->route_plan.size(), c.min_steps) << c.constraints;
    if (c.only_direct) {
      for (const RoutePlanStep& step : quote->route_plan) EXPECT_EQ(step.swap_info.input_mint, A);
    }
    // Whatever the split, in_amount equals the requested ExactIn amount.
    EXPECT_EQ(quote->in_amount, 200'000'000u);
  }
}

// At 300,000,000 the split's output must exceed the Bellman-Ford single route's, and its plan must
// be complex.
TEST_F(DispatchQuoteTest, ASplitNeverAnswersLessThanTheBestSingleRoute) {
  QuoteRequest request = request_of(A, B, 300'000'000);
  const auto split = dispatch_quote(request, QuoteAlgorithm::RouteByPartition, inputs());
  const auto single = dispatch_quote(request, QuoteAlgorithm::BellmanFord, inputs());
  ASSERT_TRUE(split) << error_text(split);
  ASSERT_TRUE(single) << error_text(single);
  EXPECT_GT(split->out_amount, single->out_amount);
  EXPECT_TRUE(is_complex_plan(split->route_plan));
}

// 64 is accepted and 65 is refused with MaxAccountGreaterThanMax and its message. Route by
// partition also refuses ExactOut with any max_accounts.
TEST_F(DispatchQuoteTest, AccountLimitsOfRouteByPartition) {
  QuoteRequest request = request_of(A, B, 1'000'000);
  request.max_accounts = 64;
  EXPECT_TRUE(dispatch_quote(request, QuoteAlgorithm::RouteByPartition, inputs()));
  request.max_accounts = 65;
  const auto too_many = dispatch_quote(request, QuoteAlgorithm::RouteByPartition, inputs());
  ASSERT_TRUE(route_error<RouterError::MaxAccountGreaterThanMax>(too_many));
  EXPECT_EQ(error_text(too_many), "max accounts specified is larger than maximum allowed: 64");

  QuoteRequest exact_out = request_of(A, B, 1'000'000, SwapMode::ExactOut);
  exact_out.max_accounts = 30;
  const auto refused = dispatch_quote(exact_out, QuoteAlgorithm::RouteByPartition, inputs());
  EXPECT_EQ(error_text(refused), "maxAccounts with swapMode ExactOut is not supported");
}

TEST(DispatchQuote, ALegacyTransactionWithoutMaxAccountsHasTwentyAccounts) {
  // The direct pool pays less than the route through C, whose two legs need 11 accounts each.
  testing::PoolGraph g;
  g.add(testing::TestAmm::shared(
      {.key = key("direct"), .mint_a = A, .mint_b = B, .fee_bps = 100, .swap_accounts_len = 12}));
  g.add(testing::TestAmm::shared(
      {.key = key("ac"), .mint_a = A, .mint_b = C, .swap_accounts_len = 12}));
  g.add(testing::TestAmm::shared(
      {.key = key("cb"), .mint_a = C, .mint_b = B, .swap_accounts_len = 12}));
  const PubkeySet none;
  const PairPriceImpactCalculator calculator;
  const QuoteInputs inputs = testing::quote_inputs(g, none, calculator);
  // maxsplit 1 limits route by partition to one route, so the choice is between the direct pool
  // and the path through C.
  QuoteRequest request = request_of(A, B, 1'000);
  request.routing_constraints = R"({"maxsplit":1})";
  const auto versioned = dispatch_quote(request, QuoteAlgorithm::RouteByPartition, inputs);
  ASSERT_TRUE(versioned) << error_text(versioned);
  EXPECT_EQ(versioned->route_plan.size(), 2u);
  // Setting as_legacy_transaction with max_accounts still unset drops the two-hop route in favour
  // of the direct pool.
  request.as_legacy_transaction = true;
  const auto legacy = dispatch_quote(request, QuoteAlgorithm::RouteByPartition, inputs);
  ASSERT_TRUE(legacy) << error_text(legacy);
  ASSERT_EQ(legacy->route_plan.size(), 1u);
  EXPECT_EQ(legacy->route_plan[0].swap_info.amm_key, key("direct"));
}

// No count, 0 and 4 all leave other_route_plans unset. 3 gives one or two further plans, each no
// better than the one before, all with the requested in_amount.
TEST_F(DispatchQuoteTest, OtherRoutePlansOnlyForTwoOrThreeQuotes) {
  for (const std::optional<std::uint8_t> n :
       {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(0),
        std::optional<std::uint8_t>(4)}) {
    QuoteRequest request = request_of(A, B, 300'000'000);
    request.get_top_number_of_quotes = n;
    const auto quote = dispatch_quote(request, QuoteAlgorithm::RouteByPartition, inputs());
    ASSERT_TRUE(quote) << error_text(quote);
    EXPECT_FALSE(quote->other_route_plans);
  }
  QuoteRequest request = request_of(A, B, 300'000'000);
  request.get_top_number_of_quotes = 3;
  const auto quote = dispatch_quote(request, QuoteAlgorithm::RouteByPartition, inputs());
  ASSERT_TRUE(quote) << error_text(quote);
  ASSERT_TRUE(quote->other_route_plans);
  ASSERT_FALSE(quote->other_route_plans->empty());
  EXPECT_LE(quote->other_route_plans->size(), 2u);
  // Best first, and none better than the chosen plan.
  std::uint64_t previous = quote->out_amount;
  for (const OtherQuoteAmount& other : *quote->other_route_plans) {
    EXPECT_LE(other.out_amount, previous);
    previous = other.out_amount;
    EXPECT_EQ(other.in_amount, 300'000'000u);
  }
}

// For ExactOut, the steps leaving A must sum to the quoted in_amount and those reaching B must sum
// to the requested 100,000,000.
TEST_F(DispatchQuoteTest, ExactOutRouteByPartitionAnswersInSwapDirection) {
  QuoteRequest request = request_of(A, B, 100'000'000, SwapMode::ExactOut);
  const auto quote = dispatch_quote(request, QuoteAlgorithm::RouteByPartition, inputs());
  ASSERT_TRUE(quote) << error_text(quote);
  EXPECT_EQ(quote->out_amount, 100'000'000u);
  std::uint64_t paid = 0, received = 0;
  for (const RoutePlanStep& step : quote->route_plan) {
    if (step.swap_info.input_mint == A) paid += step.swap_info.in_amount;
    if (step.swap_info.output_mint == B) received += step.swap_info.out_amount;
  }
  EXPECT_EQ(paid, quote->in_amount);
  EXPECT_EQ(received, 100'000'000u);
  // Splitting lowers what must be paid for the same output.
  const auto single = dispatch_quote(request, QuoteAlgorithm::BellmanFord, inputs());
  ASSERT_TRUE(single) << error_text(single);
  EXPECT_LT(quote->in_amount, single->in_amount);
}

// The walk ignores minimize_slippage and matches quote_walk exactly. SimpleBellmanFord refuses it
// with NotSupported, and Bellman-Ford runs it and fills uses_quote_minimizing_slippage.
TEST_F(DispatchQuoteTest, TheWalkIgnoresMinimizeSlippageAndSimpleBellmanFordRefusesIt) {
  QuoteRequest request = request_of(A, B, 1'000'000);
  request.minimize_slippage = true;
  const auto walked = dispatch_quote(request, QuoteAlgorithm::Walk, inputs());
  const auto plain = quote_walk(request, graph.amms, graph.segments, calculator);
  ASSERT_TRUE(walked) << error_text(walked);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*walked, *plain);
  EXPECT_FALSE(walked->uses_quote_minimizing_slippage);

  const auto refused = dispatch_quote(request, QuoteAlgorithm::SimpleBellmanFord, inputs());
  ASSERT_TRUE(route_error<RouterError::NotSupported>(refused));
  EXPECT_EQ(error_text(refused), "minimize slippage only supports bellman-ford and rbp");

  const auto minimized = dispatch_quote(request, QuoteAlgorithm::BellmanFord, inputs());
  ASSERT_TRUE(minimized) << error_text(minimized);
  EXPECT_TRUE(minimized->uses_quote_minimizing_slippage.has_value());
}

}  // namespace
}  // namespace kestrom::core
