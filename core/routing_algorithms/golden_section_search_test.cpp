#include "core/routing_algorithms/golden_section_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include "base/log.h"
#include "core/testing/pool_graph.h"

namespace kestrom::core {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::key;

constexpr const char* GSS_TARGET = "kestrom_core::routing_algorithms::golden_section_search";
const Pubkey S = key("S"), T = key("T");

TEST(GoldenSectionDistanceTest, DividesByTheRatioInSinglePrecision) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {100, 62},
      {62, 39},
      {38, 24},
      {3, 2},
      {2, 2},
      {1, 1},
      {0, 0},
      // 4181 / 1.618034 is 2583.99... in single precision and 2584.0004 in double.
      {4181, 2584},
      {std::numeric_limits<std::uint64_t>::max(), 11'400'715'122'130'288'640ull}};
  for (const auto& [w, d] : cases) EXPECT_EQ(golden_section_distance(w), d) << w;
}

// A split's value is a function of x; the probe's x is kept in the plan to identify the result.
PiecewiseBellmanFordResult valued(std::uint64_t x, std::uint64_t amount) {
  PiecewiseBellmanFordResult r;
  r.route_amount = amount;
  r.plan = {Trade{.amt_u = x}};
  r.routes = {{Trade{.e = key("pool"), .u = S, .v = T}}};
  return r;
}

struct Probe {
  std::uint64_t x;
  std::optional<std::uint64_t> left, right;  // the x of the neighbour results
  bool operator==(const Probe&) const = default;
};

// Runs a search over [0, b] of `value(x)` (none: the probe has no result) and records the probes.
struct Recorder {
  std::function<std::optional<std::uint64_t>(std::uint64_t)> value;
  std::vector<Probe> probes{};

  Result<std::optional<PiecewiseBellmanFordResult>> run(
      std::uint64_t b, SwapMode mode = SwapMode::ExactIn,
      std::optional<PiecewiseBellmanFordResult> initial = std::nullopt, bool canary = false) {
    auto x_of = [](const PiecewiseBellmanFordResult* r) -> std::optional<std::uint64_t> {
      if (!r) return std::nullopt;
      return r->plan[0].amt_u;
    };
    GoldenSectionObjective objective = [&](std::uint64_t x, const PiecewiseBellmanFordResult* left,
                                           const PiecewiseBellmanFordResult* right)
        -> Result<std::optional<PiecewiseBellmanFordResult>> {
      probes.push_back(Probe{x, x_of(left), x_of(right)});
      const auto v = value(x);
      if (!v) return std::nullopt;
      return valued(x, *v);
    };
    return golden_section_search(GoldenSectionInput{.initial_best = std::move(initial),
                                                    .upper_bound = b,
                                                    .swap_mode = mode,
                                                    .source = S,
                                                    .destination = T,
                                                    .is_canary_or_preprod = canary},
                                 objective);
  }
  std::vector<std::uint64_t> xs() const {
    std::vector<std::uint64_t> out;
    for (const auto& p : probes) out.push_back(p.x);
    return out;
  }
};

std::uint64_t peak_at(std::uint64_t peak, std::uint64_t x) {
  return 1'000 - static_cast<std::uint64_t>(std::llabs(static_cast<long long>(x) - peak));
}

TEST(GoldenSectionSearchTest, NarrowsTheBracketTowardTheBetterProbe) {
  // Peak at 90: 62 beats 38, so the bracket becomes [38, 100] with probes 62 and 77, and so on.
  Recorder right{[](std::uint64_t x) { return peak_at(90, x); }};
  const auto best = right.run(100).value();
  EXPECT_THAT(right.xs(), ElementsAre(38, 62, 77, 86, 92, 95, 89, 88, 91));
  ASSERT_TRUE(best);
  EXPECT_EQ(best->route_amount, 999u);
  EXPECT_EQ(best->plan[0].amt_u, 89u);  // 91 ties with it later and does not replace it
  // Each new probe gets the results at its neighbours: the bracket's end (none before one is
  // probed) and the probe kept.
  EXPECT_EQ(right.probes[2], (Probe{77, 62, std::nullopt}));
  EXPECT_EQ(right.probes[3], (Probe{86, 77, std::nullopt}));
  EXPECT_EQ(right.probes[6], (Probe{89, 86, 92}));
  EXPECT_EQ(right.probes[7], (Probe{88, 86, 89}));

  // Peak at 10: 38 beats 62, so the bracket becomes [0, 62] with probes 23 and 38.
  Recorder left{[](std::uint64_t x) { return peak_at(10, x); }};
  ASSERT_TRUE(left.run(100).value());
  ASSERT_GE(left.probes.size(), 3u);
  const auto left_xs = left.xs();
  EXPECT_THAT(std::vector<std::uint64_t>(left_xs.begin(), left_xs.begin() + 3),
              ElementsAre(38, 62, 23));
  EXPECT_EQ(left.probes[2], (Probe{23, std::nullopt, 38}));

  // ExactOut prefers the smaller total: the same valley is found.
  Recorder valley{[](std::uint64_t x) { return 2'000 - peak_at(90, x); }};
  const auto cheapest = valley.run(100, SwapMode::ExactOut).value();
  EXPECT_EQ(valley.xs(), right.xs());
  EXPECT_EQ(cheapest->route_amount, 1'001u);
}

TEST(GoldenSectionSearchTest, EqualProbesMoveTheBracketRight) {
  Recorder flat{[](std::uint64_t) { return 500; }};
  const auto best = flat.run(100).value();
  ASSERT_GE(flat.probes.size(), 3u);
  EXPECT_EQ(flat.probes[2], (Probe{77, 62, std::nullopt}));
  EXPECT_EQ(best->plan[0].amt_u, 62u);  // the first offered; equal ones never replace it
}

TEST(GoldenSectionSearchTest, SmallBracketsReturnTheInitialBest) {
  struct Case {
    std::uint64_t b;
    std::vector<std::uint64_t> probes;
  };
  for (const auto& c : std::vector<Case>{{2, {0, 2}}, {1, {0, 1}}, {0, {0, 0}}}) {
    Recorder r{[](std::uint64_t x) { return 100 + x; }};
    const auto best = r.run(c.b, SwapMode::ExactIn, valued(7, 5)).value();
    EXPECT_EQ(r.xs(), c.probes) << c.b;
    ASSERT_TRUE(best);
    EXPECT_EQ(best->plan[0].amt_u, 7u) << c.b;
  }
  Recorder none{[](std::uint64_t x) { return 100 + x; }};
  EXPECT_EQ(none.run(2).value(), std::nullopt);
}

TEST(GoldenSectionSearchTest, AProbeWithoutAResultEndsTheSearch) {
  // f1 (38) has no result, f2 (62) has one: f2 is taken and the search stops; the canary warns
  // that it stopped with no completed iteration.
  log::LogCapture capture(GSS_TARGET);
  Recorder r{[](std::uint64_t x) -> std::optional<std::uint64_t> {
    if (x == 38) return std::nullopt;
    return x;
  }};
  const auto best = r.run(100, SwapMode::ExactIn, std::nullopt, true).value();
  EXPECT_THAT(r.xs(), ElementsAre(38, 62));
  EXPECT_EQ(best->plan[0].amt_u, 62u);
  const std::string warning = "GSS stats: exited early. 0 quote success count for " +
                              S.to_base58() + "-" + T.to_base58() + " swaps";
  EXPECT_THAT(capture.messages(GSS_TARGET, log::Level::Warn), ElementsAre(warning));

  // Later in the search the count is that of the completed iterations; without the flag there
  // is no warning.
  capture.clear();
  Recorder later{[](std::uint64_t x) -> std::optional<std::uint64_t> {
    if (x == 86) return std::nullopt;
    return peak_at(90, x);
  }};
  ASSERT_TRUE(later.run(100, SwapMode::ExactIn, std::nullopt, true).value());
  EXPECT_THAT(later.xs(), ElementsAre(38, 62, 77, 86));
  EXPECT_THAT(capture.messages(GSS_TARGET, log::Level::Warn),
              ElementsAre(::testing::StartsWith("GSS stats: exited early. 2 quote")));
  capture.clear();
  ASSERT_TRUE(later.run(100).value());
  EXPECT_THAT(capture.messages(GSS_TARGET, log::Level::Warn), ::testing::IsEmpty());

  // A converged search never warns.
  Recorder converged{[](std::uint64_t x) { return peak_at(90, x); }};
  ASSERT_TRUE(converged.run(100, SwapMode::ExactIn, std::nullopt, true).value());
  EXPECT_THAT(capture.messages(GSS_TARGET, log::Level::Warn), ::testing::IsEmpty());
}

TEST(GoldenSectionSearchTest, AnObjectiveErrorEndsTheSearch) {
  Recorder r{[](std::uint64_t x) { return peak_at(90, x); }};
  GoldenSectionObjective failing =
      [&](std::uint64_t x, const PiecewiseBellmanFordResult*,
          const PiecewiseBellmanFordResult*) -> Result<std::optional<PiecewiseBellmanFordResult>> {
    if (x == 77) return fail("amt_v overflow");
    return valued(x, peak_at(90, x));
  };
  const auto result = golden_section_search(GoldenSectionInput{.upper_bound = 100}, failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "amt_v overflow");
}

TEST(SameRoutesTest, ComparesPoolsAndMintsOfEveryLegButNotAmounts) {
  const Trade a{.e = key("X"), .u = S, .amt_u = 1, .v = T, .amt_v = 2};
  const Trade b{.e = key("Y"), .u = S, .v = T};
  PiecewiseBellmanFordResult p;
  p.routes = {{a}, {b}};
  PiecewiseBellmanFordResult q = p;
  q.routes[0][0].amt_u = 50;
  q.routes[0][0].amt_v = 70;
  EXPECT_TRUE(same_routes(&p, &q));
  EXPECT_FALSE(same_routes(&p, nullptr));
  EXPECT_FALSE(same_routes(nullptr, nullptr));
  PiecewiseBellmanFordResult swapped = p;
  std::swap(swapped.routes[0], swapped.routes[1]);
  EXPECT_FALSE(same_routes(&p, &swapped));
  PiecewiseBellmanFordResult reversed = p;
  std::swap(reversed.routes[0][0].u, reversed.routes[0][0].v);
  EXPECT_FALSE(same_routes(&p, &reversed));
  PiecewiseBellmanFordResult shorter = p;
  shorter.routes.pop_back();
  EXPECT_FALSE(same_routes(&p, &shorter));
}

class SplitSearchTest : public ::testing::Test {
 protected:
  PieceSearchTemplate search(Pubkey source, Pubkey destination) {
    return PieceSearchTemplate{.token_route_segments = &graph.segments,
                               .source = source,
                               .destination = destination,
                               .budget = &budget,
                               .amm_key_to_amm_metadata_map = &graph.metadata};
  }

  testing::PoolGraph graph;
  AccountBudget budget{3, 64};
  PieceCache cache{true};
};

TEST_F(SplitSearchTest, TwoWaySplitFindsTheBalancedSplitOfTwoEqualPools) {
  graph.constant_product("X", S, T, 1'000'000, 1'000'000);
  graph.constant_product("Y", S, T, 1'000'000, 1'000'000);
  for (const bool exact_out : {false, true}) {
    SCOPED_TRACE(exact_out ? "ExactOut" : "ExactIn");
    cache = PieceCache(true);
    log::LogCapture capture("kestrom_core::routing_algorithms");
    const auto t = exact_out ? search(T, S) : search(S, T);
    const auto best =
        route_by_golden_section_search(graph.context(exact_out), 200'000, false, t, cache)
            .value()
            .value();
    ASSERT_EQ(best.routes.size(), 2u);
    EXPECT_NE(best.routes[0][0].e, best.routes[1][0].e);
    // Each pool takes half: 100,000 in gives 90,909 out (ExactIn); 100,000 out costs 111,112 in.
    EXPECT_EQ(best.route_amount, exact_out ? 222'224u : 181'818u);
    EXPECT_EQ(best.routes[0][0].amt_u, 100'000u);

    // The first two probes are routed afresh; once the neighbours of a probe took the same
    // routes, it is re-quoted along them.
    const auto messages =
        capture.messages("kestrom_core::routing_algorithms::route_by_golden_section_search");
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], "routes are different");
    EXPECT_EQ(messages[1], "routes are different");
    EXPECT_THAT(messages, Contains("routes are similar"));
  }
}

TEST_F(SplitSearchTest, ThreeWaySplitFindsThirdsOfThreeEqualPools) {
  graph.constant_product("X", S, T, 1'000'000, 1'000'000);
  graph.constant_product("Y", S, T, 1'000'000, 1'000'000);
  graph.constant_product("Z", S, T, 1'000'000, 1'000'000);
  const auto t = search(S, T);
  const auto three =
      route_by_three_split_golden_section_search(graph.context(), 300'000, false, t, cache)
          .value()
          .value();
  const auto two =
      route_by_golden_section_search(graph.context(), 300'000, false, t, cache).value().value();
  ASSERT_EQ(three.routes.size(), 3u);
  EXPECT_GT(three.route_amount, two.route_amount);
  // The optimum gives 100,000 to each pool (272,727 in all); one-percent steps come close.
  EXPECT_GE(three.route_amount, 272'700u);
  EXPECT_LE(three.route_amount, 272'727u);
  std::uint64_t routed = 0;
  for (const auto& route : three.routes) routed += route.front().amt_u;
  EXPECT_EQ(routed, 300'000u);
}

TEST_F(SplitSearchTest, ThreeWaySplitWithOnePieceLeftProbesOnlyBothEndsOfTheInnerBracket) {
  // Every split pays the same, so ties move the outer bracket right until x = 99, where one
  // piece is left: the two-way split [99, 1] is quoted and the inner search probes y = 0 and 1.
  graph.linear("X", S, T, 2);
  const auto t = search(S, T);
  log::LogCapture capture(ROUTE_BY_PARTITION_TARGET);
  const auto best =
      route_by_three_split_golden_section_search(graph.context(), 100, false, t, cache).value();
  ASSERT_TRUE(best);
  EXPECT_EQ(best->route_amount, 200u);
  EXPECT_FALSE(best->has_empty_route);
  std::vector<std::string> at_99;
  for (const auto& m : capture.messages(ROUTE_BY_PARTITION_TARGET)) {
    if (m.starts_with("pieces: [99")) at_99.push_back(m);
  }
  EXPECT_THAT(at_99, ElementsAre("pieces: [99, 1]", "pieces: [99, 0, 1]", "pieces: [99, 1, 0]"));
}

}  // namespace
}  // namespace kestrom::core
