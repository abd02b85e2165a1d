#include "core/route/route_map.h"

#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "core/testing/linear_amm.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using testing::key;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

const Pubkey A = key("A"), B = key("B"), C = key("C"), D = key("D"), E = key("E");

// One pool per link.
std::unique_ptr<TokenRouteSegments> graph(std::initializer_list<std::pair<Pubkey, Pubkey>> links) {
  auto segments = std::make_unique<TokenRouteSegments>();
  std::vector<amm::SharedAmm> pools;
  int n = 0;
  for (const auto& [x, y] : links) {
    pools.push_back(
        testing::LinearAmm::shared({.key = key("pool-" + std::to_string(n++)), .mints = {x, y}}));
  }
  insert_amms_into_token_route_segments(*segments, pools, false);
  return segments;
}

TEST(RouteMap, FullGraphDistances) {
  // A - B - C - D, and A - C, so C is 1 hop from A and D 2 hops.
  const auto segments_ptr = graph({{A, B}, {B, C}, {C, D}, {A, C}});
  const TokenRouteSegments& segments = *segments_ptr;
  EXPECT_EQ(build_full_graph_route_map(segments, std::nullopt, A, 3, nullptr),
            (RouteMap{{A, 0}, {B, 1}, {C, 1}, {D, 2}}));
  EXPECT_EQ(build_full_graph_route_map(segments, std::nullopt, A, 0, nullptr), (RouteMap{{A, 0}}));
  EXPECT_EQ(build_full_graph_route_map(segments, std::nullopt, E, 3, nullptr), (RouteMap{{E, 0}}));

  // The source is never extended: with source B and target D, A is reached only through C.
  EXPECT_EQ(build_full_graph_route_map(segments, B, D, 3, nullptr),
            (RouteMap{{D, 0}, {C, 1}, {B, 2}, {A, 2}}));
  const auto chain_ptr = graph({{A, B}, {B, C}, {C, D}});
  const TokenRouteSegments& chain = *chain_ptr;
  EXPECT_EQ(build_full_graph_route_map(chain, C, D, 3, nullptr), (RouteMap{{D, 0}, {C, 1}}));

  // A hop limit from outside input ends when nothing new is reached.
  EXPECT_EQ(build_full_graph_route_map(chain, std::nullopt, A, SIZE_MAX, nullptr).size(), 4u);
}

TEST(RouteMap, AllowedSetAppliesToEveryMint) {
  const auto segments_ptr = graph({{A, B}, {B, C}, {C, D}});
  const TokenRouteSegments& segments = *segments_ptr;
  const PubkeySet without_source = {B, C};
  const PubkeySet with_source = {A, B, C};
  const PubkeySet empty;
  EXPECT_EQ(build_full_graph_route_map(segments, A, D, 3, &without_source),
            (RouteMap{{D, 0}, {C, 1}, {B, 2}}));
  EXPECT_EQ(build_full_graph_route_map(segments, A, D, 3, &with_source),
            (RouteMap{{D, 0}, {C, 1}, {B, 2}, {A, 3}}));
  EXPECT_EQ(build_full_graph_route_map(segments, A, D, 3, &empty), (RouteMap{{D, 0}}));
}

TEST(RouteMap, OnTheAdjacencyMap) {
  // A - B - C - D plus a direct A - D.
  const auto segments_ptr = graph({{A, B}, {B, C}, {C, D}, {A, D}, {B, E}});
  const TokenRouteSegments& segments = *segments_ptr;
  const auto adjacency = build_adjacency_map(segments, A, D, 3, nullptr);
  ASSERT_TRUE(adjacency);
  EXPECT_EQ(build_route_map(segments, &*adjacency, A, D, 3, nullptr),
            (RouteMap{{D, 0}, {A, 1}, {C, 1}, {B, 2}}));
  // Without an adjacency map the whole graph is walked.
  EXPECT_EQ(build_route_map(segments, nullptr, A, D, 3, nullptr),
            build_full_graph_route_map(segments, A, D, 3, nullptr));
}

// The lists of a map as sets, for comparisons that do not depend on hash-map order.
std::map<Pubkey, std::multiset<Pubkey>> edges(const AdjacencyMap& map) {
  std::map<Pubkey, std::multiset<Pubkey>> out;
  for (const auto& [x, list] : map) out[x].insert(list.begin(), list.end());
  return out;
}

bool has_edge(const AdjacencyMap& map, const Pubkey& x, const Pubkey& y) {
  auto it = map.find(x);
  return it != map.end() && std::find(it->second.begin(), it->second.end(), y) != it->second.end();
}

bool mentions(const AdjacencyMap& map, const Pubkey& mint) {
  return std::any_of(map.begin(), map.end(), [&](const auto& entry) {
    return entry.first == mint ||
           std::find(entry.second.begin(), entry.second.end(), mint) != entry.second.end();
  });
}

TEST(AdjacencyMap, TwoSidedBuildHoldsEveryPathOfThreeHops) {
  // A - B - C - D, A - X - D, A - D, and Y hanging off B.
  const Pubkey X = key("X"), Y = key("Y");
  const auto segments_ptr = graph({{A, B}, {B, C}, {C, D}, {A, X}, {X, D}, {B, Y}, {A, D}});
  const TokenRouteSegments& segments = *segments_ptr;

  EXPECT_EQ(build_adjacency_map(segments, A, D, 1, nullptr), std::nullopt);
  EXPECT_EQ(build_adjacency_map(segments, A, D, 2, nullptr), std::nullopt);
  EXPECT_EQ(build_adjacency_map(segments, A, D, 4, nullptr), std::nullopt);

  const auto all = build_adjacency_map(segments, A, D, 3, nullptr).value();
  for (const auto& [x, y] : {std::pair{A, B}, {B, C}, {C, D}, {A, X}, {X, D}, {A, D}}) {
    EXPECT_TRUE(has_edge(all, x, y)) << fmt::format("{} -> {}", x, y);
  }
  EXPECT_FALSE(mentions(all, Y));
  // Target-side mints list the target first.
  EXPECT_EQ(all.at(C).front(), D);

  // With an allowed set only its mints enter, but a direct link to the target always does.
  const PubkeySet allowed = {A, B, C};
  const auto restricted = build_adjacency_map(segments, A, D, 3, &allowed).value();
  for (const auto& [x, y] : {std::pair{A, B}, {B, C}, {C, D}, {A, D}}) {
    EXPECT_TRUE(has_edge(restricted, x, y)) << fmt::format("{} -> {}", x, y);
  }
  EXPECT_FALSE(mentions(restricted, X));

  // A source without an entry: only target-side edges.
  const auto lonely = build_adjacency_map(segments, key("lonely"), D, 3, nullptr).value();
  EXPECT_FALSE(mentions(lonely, key("lonely")));
  EXPECT_EQ(edges(lonely), (std::map<Pubkey, std::multiset<Pubkey>>{{C, {D}}, {X, {D}}, {A, {D}}}));
}

TEST(AdjacencyMap, ReverseKeepsOnlyAllowedEnds) {
  const AdjacencyMap map = {{A, {B, D}}, {B, {C, E}}, {C, {D}}};
  using Edges = std::map<Pubkey, std::multiset<Pubkey>>;
  const PubkeySet allowed = {B};
  EXPECT_EQ(edges(reverse_adjacency_map(map, A, D, &allowed)), (Edges{{B, {A}}, {D, {A}}}));
  const PubkeySet empty;
  EXPECT_EQ(edges(reverse_adjacency_map(map, A, D, &empty)), (Edges{{D, {A}}}));
  EXPECT_EQ(edges(reverse_adjacency_map(map, A, D, nullptr)),
            (Edges{{B, {A}}, {D, {A, C}}, {C, {B}}, {E, {B}}}));
}

// Hubs need more than 100,000 neighbours: S and T share 100,001 leaves; U has exactly 100,000 of
// them. X joins leaf 0 and leaf 1 and is joined to W, Y to leaf 2.
class HubAdjacency : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    segments_ = new TokenRouteSegments();
    std::vector<amm::SharedAmm> pools;
    int n = 0;
    auto link = [&](const Pubkey& x, const Pubkey& y) {
      pools.push_back(testing::LinearAmm::shared(
          {.key = key("hub-pool-" + std::to_string(n++)), .mints = {x, y}}));
    };
    for (std::size_t i = 0; i <= HUB_NEIGHBOUR_THRESHOLD; ++i) {
      const Pubkey leaf = leaf_key(i);
      link(S(), leaf);
      link(T(), leaf);
      if (i < HUB_NEIGHBOUR_THRESHOLD) link(U(), leaf);
    }
    link(X(), leaf_key(0));
    link(X(), leaf_key(1));
    link(X(), W());
    insert_amms_into_token_route_segments(*segments_, pools, false);
  }
  static void TearDownTestSuite() {
    delete segments_;
    segments_ = nullptr;
  }

  static Pubkey leaf_key(std::size_t i) { return key("leaf-" + std::to_string(i)); }
  static Pubkey S() { return key("S"); }
  static Pubkey T() { return key("T"); }
  static Pubkey U() { return key("U"); }
  static Pubkey W() { return key("W"); }
  static Pubkey X() { return key("X"); }

  static TokenRouteSegments* segments_;
};
TokenRouteSegments* HubAdjacency::segments_ = nullptr;

TEST_F(HubAdjacency, BothHubsFallBackToTheWholeGraph) {
  ASSERT_EQ(segments_->neighbour_count(S()), HUB_NEIGHBOUR_THRESHOLD + 1);
  log::LogCapture capture("kestrom_core::route::adjacency_map");
  EXPECT_EQ(build_adjacency_map(*segments_, S(), T(), 3, nullptr), std::nullopt);
  EXPECT_THAT(capture.messages("kestrom_core::route::adjacency_map", log::Level::Warn),
              ::testing::ElementsAre(
                  "Both source and target have too many neighbors, falling back to full graph, " +
                  S().to_base58() + " " + T().to_base58()));

  // An allowed set builds from both ends whatever the counts, without a warning.
  capture.clear();
  const PubkeySet allowed = {leaf_key(7)};
  const auto map = build_adjacency_map(*segments_, S(), T(), 3, &allowed).value();
  EXPECT_THAT(map.at(S()), ::testing::ElementsAre(leaf_key(7)));
  EXPECT_THAT(map.at(leaf_key(7)), ::testing::ElementsAre(T()));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(HubAdjacency, OneHubEndIsReachedFromTheOtherEnd) {
  // Source hub: built from the target, so only the mints on paths from the source appear.
  const auto from_hub = build_adjacency_map(*segments_, S(), X(), 3, nullptr).value();
  EXPECT_THAT(from_hub.at(S()), UnorderedElementsAre(leaf_key(0), leaf_key(1)));
  EXPECT_THAT(from_hub.at(leaf_key(0)), ::testing::Contains(X()));
  EXPECT_THAT(from_hub.at(leaf_key(1)), ::testing::Contains(X()));
  const RouteMap distances = build_route_map(*segments_, &from_hub, S(), X(), 3, nullptr);
  EXPECT_EQ(distances.at(S()), 2u);
  EXPECT_EQ(distances.at(leaf_key(0)), 1u);

  // Target hub: the one-sided map from the source.
  const auto to_hub = build_adjacency_map(*segments_, X(), S(), 3, nullptr).value();
  EXPECT_THAT(to_hub.at(X()), UnorderedElementsAre(leaf_key(0), leaf_key(1), W()));
  EXPECT_THAT(to_hub.at(leaf_key(0)), ::testing::Contains(S()));
  EXPECT_EQ(build_route_map(*segments_, &to_hub, X(), S(), 3, nullptr).at(X()), 2u);

  // Exactly 100,000 neighbours is no hub: U's whole neighbour list is on the source side.
  const auto not_hub = build_adjacency_map(*segments_, U(), X(), 3, nullptr).value();
  EXPECT_EQ(not_hub.at(U()).size(), HUB_NEIGHBOUR_THRESHOLD);
}

TEST(IsWithinBps, ToleranceIsStrict) {
  const ComparedQuote base{A, B, 500, 500, SwapMode::ExactIn};
  auto with = [&](std::uint64_t in, std::uint64_t out, SwapMode mode) {
    ComparedQuote q = base;
    q.in_amount = in;
    q.out_amount = out;
    q.swap_mode = mode;
    return q;
  };
  EXPECT_TRUE(*is_within_bps(base, with(500, 496, SwapMode::ExactIn), 100));
  EXPECT_FALSE(*is_within_bps(base, with(500, 495, SwapMode::ExactIn), 100));
  const ComparedQuote exact_out = with(500, 500, SwapMode::ExactOut);
  EXPECT_TRUE(*is_within_bps(exact_out, with(504, 500, SwapMode::ExactOut), 100));
  EXPECT_FALSE(*is_within_bps(exact_out, with(505, 500, SwapMode::ExactOut), 100));
  // The largest amounts and tolerance do not overflow.
  EXPECT_TRUE(*is_within_bps(with(500, UINT64_MAX, SwapMode::ExactIn),
                             with(500, 1, SwapMode::ExactIn), 10000));
  EXPECT_TRUE(*is_within_bps(with(UINT64_MAX, 500, SwapMode::ExactOut),
                             with(UINT64_MAX, 500, SwapMode::ExactOut), 10000));
}

TEST(IsWithinBps, DifferentRequestsAreErrors) {
  const ComparedQuote q{A, B, 500, 500, SwapMode::ExactIn};
  ComparedQuote other = q;
  other.input_mint = C;
  other.output_mint = D;
  EXPECT_EQ(is_within_bps(q, other, 10).error().message(),
            fmt::format("Condition failed: `quote_response.input_mint == "
                        "other_quote_response.input_mint` ({} vs {})",
                        A, C));
  other = q;
  other.swap_mode = SwapMode::ExactOut;
  EXPECT_EQ(is_within_bps(q, other, 10).error().message(),
            "Condition failed: `quote_response.swap_mode == other_quote_response.swap_mode` "
            "(ExactIn vs ExactOut)");
  other = q;
  other.in_amount = 501;
  EXPECT_EQ(is_within_bps(q, other, 10).error().message(),
            "Condition failed: `quote_response.in_amount == other_quote_response.in_amount` "
            "(500 vs 501)");
  ComparedQuote out_q = q;
  out_q.swap_mode = SwapMode::ExactOut;
  other = out_q;
  other.out_amount = 7;
  EXPECT_EQ(is_within_bps(out_q, other, 10).error().message(),
            "Condition failed: `quote_response.out_amount == other_quote_response.out_amount` "
            "(500 vs 7)");
}

// Any record with the five fields can be compared.
TEST(IsWithinBps, AcceptsQuoteAnswers) {
  struct Answer {
    Pubkey input_mint, output_mint;
    std::uint64_t in_amount, out_amount;
    SwapMode swap_mode;
    int other_field;
  };
  const Answer best{A, B, 1000, 10'000, SwapMode::ExactIn, 1};
  EXPECT_TRUE(*is_within_bps(best, Answer{A, B, 1000, 9991, SwapMode::ExactIn, 2}, 10));
  EXPECT_FALSE(*is_within_bps(best, Answer{A, B, 1000, 9990, SwapMode::ExactIn, 2}, 10));
}

}  // namespace
}  // namespace kestrom::core
