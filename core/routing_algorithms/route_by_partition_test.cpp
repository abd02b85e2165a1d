#include "core/routing_algorithms/route_by_partition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "base/log.h"
#include "core/router_error.h"
#include "core/routing_algorithms/partition_pieces.h"
#include "core/testing/pool_graph.h"

namespace kestrom::core {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::key;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

const Pubkey S = key("S"), T = key("T"), A = key("A"), B = key("B");

std::vector<Pubkey> pools_of(const std::vector<Trade>& legs) {
  std::vector<Pubkey> out;
  for (const auto& l : legs) out.push_back(l.e);
  return out;
}

template <class V>
bool is_route_error(const Result<RouteByPartitionResult>& result) {
  if (result) return false;
  const RouterError* error = as_router_error(result.error());
  return error && error->is<V>();
}

class RouteByPartitionTest : public ::testing::Test {
 protected:
  struct Options {
    SwapMode mode = SwapMode::ExactIn;
    std::uint64_t amount = 0;
    std::uint64_t max_split = 2;
    std::uint64_t max_hops = 3;
    PartitionAlgo algo = PartitionAlgo::GoldenSection;
    std::uint64_t bucket = 10;
    std::uint64_t top_n = 1;
    bool restrict_intermediate_tokens = false;
  };

  Result<RouteByPartitionResult> run(const Options& o) {
    const bool exact_out = o.mode == SwapMode::ExactOut;
    return route_by_partition(
        current->context(exact_out), o.mode, o.top_n, false,
        RouteByPartitionParams{.budget = AccountBudget(o.max_hops, 64),
                               .amount = o.amount,
                               .max_split = o.max_split,
                               .bucket_size_percentage = o.bucket,
                               .token_route_segments = &current->segments,
                               .source_mint = exact_out ? T : S,
                               .destination_mint = exact_out ? S : T,
                               .restrict_intermediate_tokens = o.restrict_intermediate_tokens,
                               .intermediate_tokens = &intermediate_tokens,
                               .amm_key_to_amm_metadata_map = &current->metadata,
                               .partition_algo = o.algo});
  }

  // The plan takes exactly `amount` at the source, every other mint passes on what it receives
  // (legs point in search direction: amt_u leaves u, amt_v reaches v), the destination receives
  // the route amount, and every leg is what its pool quotes for the leg.
  void check_plan(const RouteByPartitionResult& result, SwapMode mode, std::uint64_t amount) {
    const bool exact_out = mode == SwapMode::ExactOut;
    const Pubkey source = exact_out ? T : S;
    const Pubkey destination = exact_out ? S : T;
    std::unordered_map<Pubkey, unsigned __int128> out_of, into;
    for (const Trade& leg : result.plan) {
      out_of[leg.u] += leg.amt_u;
      into[leg.v] += leg.amt_v;
      const auto pool = current->amms.get(leg.e).value();
      // In ExactOut the leg wants amt_u of u out of the pool and pays amt_v of v in.
      const auto quote = pool->quote(amm::QuoteParams{.amount = leg.amt_u,
                                                      .input_mint = exact_out ? leg.v : leg.u,
                                                      .output_mint = exact_out ? leg.u : leg.v,
                                                      .swap_mode = mode});
      ASSERT_TRUE(quote);
      EXPECT_EQ(exact_out ? quote->in_amount : quote->out_amount, leg.amt_v);
    }
    for (const auto& [mint, sent] : out_of) {
      if (mint == source) {
        EXPECT_EQ(sent, amount);
      } else {
        EXPECT_EQ(sent, into[mint]) << mint.to_base58();
      }
    }
    EXPECT_EQ(into[destination], result.route_amount);
    EXPECT_FALSE(out_of.contains(destination));
  }

  testing::PoolGraph graph;
  testing::PoolGraph* current = &graph;  // the graph run() routes on
  PubkeySet intermediate_tokens;
};

TEST_F(RouteByPartitionTest, ASourceOutOfReachFindsNoRoutesWithoutQuoting) {
  auto sa = graph.linear("S-A", S, A);
  graph.linear("A-B", A, B);
  graph.linear("B-T", B, T);
  const auto result = run({.amount = 1'000, .max_hops = 2});
  EXPECT_TRUE(is_route_error<RouterError::NoRoutesFound>(result));
  EXPECT_EQ(result.error().message(), "No routes found");
  EXPECT_EQ(sa->quotes().count(), 0u);
  EXPECT_TRUE(run({.amount = 1'000, .max_hops = 3}));
}

TEST_F(RouteByPartitionTest, MaxSplitOneIsTheSingleRoute) {
  graph.constant_product("X", S, T, 1'000'000, 1'000'000);
  graph.constant_product("Y", S, T, 1'000'000, 1'000'000);
  for (const auto algo : {PartitionAlgo::GoldenSection, PartitionAlgo::GridSearch}) {
    log::LogCapture capture("kestrom_core::routing_algorithms");
    const auto result = run({.amount = 100'000, .max_split = 1, .algo = algo}).value();
    EXPECT_EQ(result.plan.size(), 1u);
    EXPECT_EQ(result.route_amount, 90'909u);
    const auto messages = capture.messages("kestrom_core::routing_algorithms");
    EXPECT_THAT(messages, Not(Contains(StartsWith("partition: "))));
    EXPECT_THAT(messages, Not(Contains(StartsWith("routes are"))));
    EXPECT_THAT(messages, Contains(StartsWith("k: 1, piecewise_bf_result: Some(")));
  }
}

TEST_F(RouteByPartitionTest, ASplitBeatsTheSingleRouteOverParallelPools) {
  graph.constant_product("X", S, T, 1'000'000, 1'000'000, 30);
  graph.constant_product("Y", S, T, 2'000'000, 2'000'000, 30);
  graph.constant_product("Z", S, T, 1'500'000, 1'500'000, 30);
  for (const auto mode : {SwapMode::ExactIn, SwapMode::ExactOut}) {
    const std::uint64_t amount = 600'000;
    const auto single = run({.mode = mode, .amount = amount, .max_split = 1}).value();
    for (const auto algo : {PartitionAlgo::GoldenSection, PartitionAlgo::GridSearch}) {
      std::uint64_t two_way = 0;
      for (const std::uint64_t max_split : {2u, 3u}) {
        SCOPED_TRACE(::testing::Message()
                     << to_string(mode) << " algo " << int(algo) << " max split " << max_split);
        const auto result =
            run({.mode = mode, .amount = amount, .max_split = max_split, .algo = algo}).value();
        EXPECT_EQ(result.plan.size(), max_split);
        EXPECT_TRUE(better_route_amount(result.route_amount, single.route_amount, mode));
        if (max_split == 3) {
          EXPECT_TRUE(better_route_amount(result.route_amount, two_way, mode));
        }
        two_way = result.route_amount;
        check_plan(result, mode, amount);
      }
    }
  }
}

TEST_F(RouteByPartitionTest, RunnerUpsHoldTheDisplacedResults) {
  graph.constant_product("X", S, T, 1'000'000, 1'000'000);
  graph.constant_product("Y", S, T, 1'000'000, 1'000'000);
  const auto single = run({.amount = 200'000, .max_split = 1}).value();

  const auto one = run({.amount = 200'000, .top_n = 1}).value();
  EXPECT_EQ(one.top_routes, std::nullopt);
  EXPECT_GT(one.route_amount, single.route_amount);

  // The single route was displaced by the split and is the runner-up.
  auto two = run({.amount = 200'000, .top_n = 2}).value();
  EXPECT_EQ(two.route_amount, one.route_amount);
  ASSERT_TRUE(two.top_routes);
  EXPECT_EQ(two.top_routes->limit(), 1u);
  const auto runner_ups = std::move(*two.top_routes).into_sorted_routes();
  ASSERT_EQ(runner_ups.size(), 1u);
  EXPECT_EQ(runner_ups[0].route.route_amount, single.route_amount);
  EXPECT_EQ(runner_ups[0].route.plan, single.plan);
}

TEST_F(RouteByPartitionTest, ASplitThatOnlyTiesKeepsTheSingleRoute) {
  // One linear pool: every split pays exactly what the single route pays.
  graph.linear("X", S, T, 3, 2);
  for (const auto algo : {PartitionAlgo::GoldenSection, PartitionAlgo::GridSearch}) {
    auto result = run({.amount = 1'000, .algo = algo, .top_n = 2}).value();
    EXPECT_EQ(result.route_amount, 1'500u);
    ASSERT_TRUE(result.top_routes);
    EXPECT_TRUE(result.top_routes->empty());
  }
}

TEST_F(RouteByPartitionTest, GridSearchTriesThePartitionsOfItsBuckets) {
  graph.linear("X", S, T);
  std::vector<std::string> of_ten;
  for (const char* p :
       {"[9, 1]", "[8, 2]", "[7, 3]", "[6, 4]", "[5, 5]", "[8, 1, 1]", "[7, 2, 1]", "[6, 3, 1]",
        "[6, 2, 2]", "[5, 4, 1]", "[5, 3, 2]", "[4, 4, 2]", "[4, 3, 3]"}) {
    of_ten.push_back(std::string("partition: ") + p);
  }
  struct Case {
    std::uint64_t bucket;
    std::vector<std::string> partitions;
  };
  const std::vector<Case> cases = {
      {10, of_ten},
      {30, {"partition: [2, 1]", "partition: [1, 1, 1]"}},
      {60, {}},  // one bucket: nothing to split
      // Outside 1..=100 the size counts as absent: the default of 10.
      {0, of_ten},
      {101, of_ten},
  };
  for (const auto& c : cases) {
    log::LogCapture capture(ROUTE_BY_PARTITION_TARGET);
    const auto result = run(
        {.amount = 1'000, .max_split = 3, .algo = PartitionAlgo::GridSearch, .bucket = c.bucket});
    ASSERT_TRUE(result) << c.bucket;
    std::vector<std::string> partitions;
    for (const auto& m : capture.messages(ROUTE_BY_PARTITION_TARGET)) {
      if (m.starts_with("partition: ")) partitions.push_back(m);
    }
    EXPECT_EQ(partitions, c.partitions) << c.bucket;
  }
  // 7 percent makes 14 buckets: 7 two-way partitions.
  log::LogCapture capture(ROUTE_BY_PARTITION_TARGET);
  ASSERT_TRUE(run({.amount = 1'000, .algo = PartitionAlgo::GridSearch, .bucket = 7}));
  EXPECT_THAT(capture.messages(ROUTE_BY_PARTITION_TARGET), Contains("partition: [13, 1]").Times(1));
  EXPECT_EQ(effective_bucket_size_percentage(7), 7u);
  EXPECT_EQ(effective_bucket_size_percentage(100), 100u);
}

TEST_F(RouteByPartitionTest, APartlyRoutedSplitNeverReplacesAFullRoute) {
  // P pays twice as much as X but holds only 70; X and P share their liquidity, so once a
  // piece uses one the other is closed to the next piece. Splits that send up to 70 through P
  // pay more than the single route through X but leave the rest unrouted; they must not win.
  const PubkeySet shared{key("liquidity")};
  graph.add(testing::LinearAmm::shared(
      {.key = key("X"), .mints = {S, T}, .underlying_liquidities = shared}));
  graph.add(std::make_shared<const testing::CappedAmm>(
      testing::CappedAmm::Config{.key = key("P"),
                                 .mint_a = S,
                                 .mint_b = T,
                                 .num = 2,
                                 .cap = 70,
                                 .underlying_liquidities = shared}));
  for (const auto algo : {PartitionAlgo::GoldenSection, PartitionAlgo::GridSearch}) {
    for (const std::uint64_t max_split : {2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << "algo " << int(algo) << " max split " << max_split);
      const auto result =
          run({.amount = 100, .max_split = max_split, .algo = algo, .top_n = 3}).value();
      EXPECT_EQ(result.route_amount, 100u);
      EXPECT_THAT(pools_of(result.plan), ElementsAre(key("X")));
    }
  }
}

TEST_F(RouteByPartitionTest, NothingRoutedFailsWithTheRouteErrorOfTheSwapMode) {
  // Nothing can take 100 at once, and no split routes every piece.
  graph.add(std::make_shared<const testing::CappedAmm>(
      testing::CappedAmm::Config{.key = key("P"), .mint_a = S, .mint_b = T, .cap = 60}));
  for (const std::uint64_t max_split : {1u, 2u}) {
    const auto in = run({.amount = 100, .max_split = max_split});
    EXPECT_TRUE(is_route_error<RouterError::RoutePlanDoesNotConsumeAllTheAmount>(in));
    EXPECT_EQ(in.error().message(),
              "The route plan does not consume all the amount, please lower your amount");
    // The pool cannot quote ExactOut at all.
    const auto out = run({.mode = SwapMode::ExactOut, .amount = 100, .max_split = max_split});
    EXPECT_TRUE(is_route_error<RouterError::CouldNotFindAnyRoute>(out));
    EXPECT_EQ(out.error().message(), "Could not find any route");
  }
}

TEST_F(RouteByPartitionTest, SplitsPassOnlyThroughTheIntermediatesOfTheBestSingleRoute) {
  // The best single route goes through A; B is as good for a second piece but is neither an
  // intermediate token nor on that route, so without the restriction the splits still avoid it.
  graph.constant_product("S-A", S, A, 1'000'000, 1'010'000);
  graph.linear("A-T", A, T);
  graph.constant_product("S-B", S, B, 1'000'000, 1'000'000);
  graph.linear("B-T", B, T);
  for (const std::uint64_t max_hops : {2u, 3u}) {
    SCOPED_TRACE(max_hops);
    intermediate_tokens = {};
    const auto narrowed = run({.amount = 300'000, .max_hops = max_hops}).value();
    EXPECT_THAT(pools_of(narrowed.plan), ElementsAre(key("S-A"), key("A-T")));

    intermediate_tokens = {B};
    const auto wide = run({.amount = 300'000, .max_hops = max_hops}).value();
    EXPECT_THAT(pools_of(wide.plan),
                UnorderedElementsAre(key("S-A"), key("A-T"), key("S-B"), key("B-T")));
    EXPECT_GT(wide.route_amount, narrowed.route_amount);
  }
}

TEST_F(RouteByPartitionTest, ReturnsTheMostReliableLogsOfTheSingleRoute) {
  graph.constant_product("X", S, T, 1'000'000, 1'000'000);
  graph.constant_product("Y", S, T, 1'000'000, 1'000'000);
  MarketInformationMap market;
  market.insert(key("X"), MarketInformation{.is_most_reliable_pool_for_base_mint = true});
  AmmQuoteContext context = graph.context();
  context.market_information = &market;
  context.record_logs = true;
  const auto result =
      route_by_partition(context, SwapMode::ExactIn, 1, false,
                         RouteByPartitionParams{.budget = AccountBudget(3, 64),
                                                .amount = 200'000,
                                                .max_split = 2,
                                                .token_route_segments = &graph.segments,
                                                .source_mint = S,
                                                .destination_mint = T,
                                                .intermediate_tokens = &intermediate_tokens,
                                                .amm_key_to_amm_metadata_map = &graph.metadata})
          .value();
  EXPECT_EQ(result.plan.size(), 2u);  // a split was chosen
  // X's outcome for the whole amount: 200,000 in gives 166,666.
  using Logs = std::unordered_map<Pubkey, std::string>;
  EXPECT_EQ(result.most_reliable_market_logs, (Logs{{key("X"), "166666"}}));
  EXPECT_TRUE(context.record_logs);  // the caller's context is left as it was
}

// Random graphs of constant-product pools between four mints: whatever the algorithm, the
// answer is never worse than the single route the same request found, the plan takes exactly
// the amount, every intermediate mint passes on what it receives, and every merged leg is what
// its pool quotes for the leg's amount.
TEST_F(RouteByPartitionTest, NeverAnswersWorseThanTheSingleRouteAndPlansAreConsistent) {
  std::mt19937_64 rng(2024);
  const std::vector<Pubkey> mints = {S, T, A, B};
  std::uniform_int_distribution<std::size_t> mint(0, mints.size() - 1);
  std::uniform_int_distribution<std::uint64_t> reserve(100'000, 10'000'000);
  std::uniform_int_distribution<std::uint64_t> fee(0, 100);
  int splits_chosen = 0;
  for (int round = 0; round < 24; ++round) {
    auto fresh = std::make_unique<testing::PoolGraph>();
    current = fresh.get();
    const int pools = 3 + round % 6;
    for (int p = 0; p < pools; ++p) {
      std::size_t a = mint(rng), b = mint(rng);
      if (p == 0) a = 0, b = 1;
      if (a == b) continue;
      fresh->constant_product("pool-" + std::to_string(p), mints[a], mints[b], reserve(rng),
                              reserve(rng), fee(rng));
    }
    std::uniform_int_distribution<std::uint64_t> amount_of(10'000, 3'000'000);
    const std::uint64_t amount = amount_of(rng);
    for (const auto mode : {SwapMode::ExactIn, SwapMode::ExactOut}) {
      const auto single = run({.mode = mode, .amount = amount, .max_split = 1});
      for (const auto algo : {PartitionAlgo::GoldenSection, PartitionAlgo::GridSearch}) {
        for (const std::uint64_t max_split : {2u, 3u}) {
          SCOPED_TRACE(::testing::Message() << "round " << round << " " << to_string(mode)
                                            << " algo " << int(algo) << " split " << max_split);
          const auto result =
              run({.mode = mode, .amount = amount, .max_split = max_split, .algo = algo});
          if (single) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_FALSE(better_route_amount(single->route_amount, result->route_amount, mode));
            splits_chosen += result->plan.size() > single->plan.size();
          }
          // A split may route an amount that no single route takes.
          if (result) check_plan(*result, mode, amount);
        }
      }
    }
  }
  EXPECT_GT(splits_chosen, 0);
}

}  // namespace
}  // namespace kestrom::core
