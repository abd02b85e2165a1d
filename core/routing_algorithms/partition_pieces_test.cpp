/*
 * Tests the helpers that split an amount into pieces, group pieces into per-route amounts and fold
 * legs into an ordered plan, then the pricing of pieces over a testing::PoolGraph and the rule
 * that picks the winning result. The QuotePiecesTest fixture keeps one graph, budget and
 * PieceCache across every quote in a test. Later quotes in a test can therefore reuse searches
 * cached by earlier ones, and the cache test depends on that order.
 */
#include "core/routing_algorithms/partition_pieces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "base/log.h"
#include "core/testing/pool_graph.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::key;
using ::testing::UnorderedElementsAre;

using Pieces = std::vector<std::uint64_t>;
// Used to probe the overflow and saturation edges of splitting, merging and summing.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Each test builds its pools between these five mints, with S as the usual source and T as the
// destination.
const Pubkey S = key("S"), T = key("T"), A = key("A"), B = key("B"), C = key("C");

// Each piece is amount / n, and the remainder is spread one unit each over the first pieces: 10
// into 3 is 3 each with remainder 1, giving {4, 3, 3}.
TEST(SplitAmountTest, CutsEqualPiecesWithTheRemainderFirst) {
  struct Case {
    std::uint64_t amount, n;
    Pieces pieces;
  };
  // U64_MAX is odd, so halving it leaves a remainder of 1 that goes to the first piece, and
  // neither piece overflows.
  const std::vector<Case> cases = {
      {10, 3, {4, 3, 3}},
      {2, 5, {1, 1, 0, 0, 0}},
      {100, 1, {100}},
      {0, 2, {0, 0}},
      {U64_MAX, 2, {U64_MAX / 2 + 1, U64_MAX / 2}},
      {7, 0, {}},  // no pieces rather than a division by zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_amount(c.amount, c.n), c.pieces) << c.amount << " into " << c.n;
  }
  // A hundred one-percent pieces always add up to the amount.
  const Pieces hundred = split_amount(12'345, 100);
  EXPECT_EQ(std::accumulate(hundred.begin(), hundred.end(), std::uint64_t{0}), 12'345u);
  EXPECT_EQ(hundred.front(), 124u);
  EXPECT_EQ(hundred.back(), 123u);
}

// Lists the partitions of n into exactly k positive parts, each part no larger than the one before
// it. Lists run by first part descending, then by second part descending, as with {6,3,1} before
// {6,2,2}. A third argument caps the largest part: 7 into 2 parts of at most 3 is impossible,
// since 3 + 3 < 7.
TEST(IntegerPartitionsTest, ListsPartitionsLargestFirstPartFirst) {
  using Lists = std::vector<Pieces>;
  EXPECT_EQ(integer_partitions(10, 2), (Lists{{9, 1}, {8, 2}, {7, 3}, {6, 4}, {5, 5}}));
  EXPECT_EQ(
      integer_partitions(10, 3),
      (Lists{
          {8, 1, 1}, {7, 2, 1}, {6, 3, 1}, {6, 2, 2}, {5, 4, 1}, {5, 3, 2}, {4, 4, 2}, {4, 3, 3}}));
  // 2 cannot be written as 3 positive parts.
  EXPECT_THAT(integer_partitions(2, 3), IsEmpty());
  EXPECT_THAT(integer_partitions(7, 2, 3), IsEmpty());
  EXPECT_EQ(integer_partitions(4, 4), (Lists{{1, 1, 1, 1}}));
  EXPECT_EQ(integer_partitions(5, 1), (Lists{{5}}));
  EXPECT_EQ(integer_partitions(7, 3, 3), (Lists{{3, 3, 1}, {3, 2, 2}}));
  EXPECT_EQ(integer_partitions(100, 2).size(), 50u);
  // For 3 parts the count is the nearest integer to n²/12: 10000/12 ≈ 833.3 gives 833, and 100/12
  // ≈ 8.3 matches the eight lists above for 10.
  EXPECT_EQ(integer_partitions(100, 3).size(), 833u);
}

// Part i sums the next partition[i] pieces in order: {4,3,3} with {2,1} gives 4 + 3 = 7 and 3.
TEST(PartitionAmountsTest, SumsThePiecesOfEachPart) {
  EXPECT_EQ(partition_amounts(10, split_amount(10, 10), Pieces{7, 2, 1}), (Pieces{7, 2, 1}));
  EXPECT_EQ(partition_amounts(10, Pieces{4, 3, 3}, Pieces{2, 1}), (Pieces{7, 3}));
  // 1,001 into 100 pieces is 10 each, and the first piece takes the remainder as 11; the first 38
  // pieces give 11 + 37·10 = 381, and the other 62 give 620.
  EXPECT_EQ(partition_amounts(1'001, split_amount(1'001, 100), Pieces{38, 62}), (Pieces{381, 620}));
  // A zero part takes no pieces, so the second part takes all three pieces.
  EXPECT_EQ(partition_amounts(10, Pieces{4, 3, 3}, Pieces{0, 3}), (Pieces{0, 10}));
  // Parts beyond the pieces read nothing past the end.
  EXPECT_EQ(partition_amounts(10, Pieces{4, 3, 3}, Pieces{2, 2}), (Pieces{7, 3}));
}

// Builds a leg with no slippage, so the after-slippage amounts equal the quoted ones, and it
// charges its fee in the input mint u.
Trade leg(std::string_view pool, Pubkey u, Pubkey v, std::uint64_t in, std::uint64_t out,
          std::uint64_t fee = 0) {
  return Trade{.e = key(pool),
               .u = u,
               .amt_u = in,
               .amt_u_after_slippage = in,
               .v = v,
               .amt_v = out,
               .amt_v_after_slippage = out,
               .meta = {.fee_amount = fee, .fee_mint = u}};
}

// Legs are merged by pool key: X gets 600 + 400 in and 590 + 380 out, and Y stays a separate
// entry. The fee and underlying liquidities come from the first X leg, even though the second leg
// carries neither.
TEST(MergeTradesTest, SumsTheAmountsOfLegsThroughOnePoolAndKeepsTheFirstFee) {
  UsedPoolMap used;
  Trade first = leg("X", S, T, 600, 590, 6);
  first.underlying_liquidities = PubkeySet{key("L")};
  ASSERT_TRUE(merge_trades(used, std::vector<Trade>{first, leg("Y", S, A, 10, 20)}));
  ASSERT_TRUE(merge_trades(used, std::vector<Trade>{leg("X", S, T, 400, 380, 4)}));

  ASSERT_EQ(used.size(), 2u);
  const Trade& x = used.at(key("X"));
  EXPECT_EQ(x.amt_u, 1000u);
  EXPECT_EQ(x.amt_u_after_slippage, 1000u);
  EXPECT_EQ(x.amt_v, 970u);
  EXPECT_EQ(x.amt_v_after_slippage, 970u);
  EXPECT_EQ(x.meta.fee_amount, 6u);
  EXPECT_EQ(x.underlying_liquidities, PubkeySet{key("L")});
}

// Each case sets the chosen field and every field after it to the maximum, so the earlier fields
// add 1 + 1 without trouble. The chosen field is then the first sum to overflow, and its name is
// the expected message.
TEST(MergeTradesTest, NamesTheFirstAmountThatOverflows) {
  struct Case {
    int field;  // which amount of the second leg is at the maximum
    const char* message;
  };
  const std::vector<Case> cases = {{0, "amt_u overflow"},
                                   {1, "amt_u_after_slippage overflow"},
                                   {2, "amt_v overflow"},
                                   {3, "amt_v_after_slippage overflow"}};
  for (const auto& c : cases) {
    UsedPoolMap used;
    // Seeds X with amounts of 1, so adding U64_MAX to any of them overflows.
    ASSERT_TRUE(merge_trades(used, std::vector<Trade>{leg("X", S, T, 1, 1)}));
    Trade big = leg("X", S, T, 1, 1);
    std::uint64_t* fields[] = {&big.amt_u, &big.amt_u_after_slippage, &big.amt_v,
                               &big.amt_v_after_slippage};
    for (int f = c.field; f < 4; ++f) *fields[f] = U64_MAX;
    const auto merged = merge_trades(used, std::vector<Trade>{big});
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message(), c.message);
  }
}

std::vector<Pubkey> pools_of(const std::vector<Trade>& legs) {
  std::vector<Pubkey> out;
  for (const auto& l : legs) out.push_back(l.e);
  return out;
}

// A-B is merged from 90 and 0 and fed by both S-A pools. C-T starts at C, which no leg from S
// reaches, so it is left out of the plan. Its output of 7 still counts toward the total.
TEST(BuildPlanTest, PutsEveryLegAfterTheLegsFeedingItAndLeavesOutUnreachableLegs) {
  UsedPoolMap used;
  ASSERT_TRUE(
      merge_trades(used, std::vector<Trade>{leg("S-A 1", S, A, 50, 50), leg("A-B", A, B, 90, 90),
                                            leg("B-T", B, T, 90, 85)}));
  ASSERT_TRUE(
      merge_trades(used, std::vector<Trade>{leg("S-A 2", S, A, 40, 40), leg("A-B", A, B, 0, 0)}));
  ASSERT_TRUE(merge_trades(used, std::vector<Trade>{leg("S-T", S, T, 10, 12)}));
  ASSERT_TRUE(merge_trades(used, std::vector<Trade>{leg("C-T", C, T, 7, 7)}));  // not from S

  const auto [route_amount, plan] = build_plan(used, S, T);
  EXPECT_EQ(route_amount, 85u + 12u + 7u);  // every leg into T counts
  ASSERT_EQ(plan.size(), 5u);
  EXPECT_THAT(pools_of(plan),
              UnorderedElementsAre(key("S-A 1"), key("S-A 2"), key("A-B"), key("B-T"), key("S-T")));
  // Index of a pool's leg in the plan, used to check that every feeding leg comes earlier.
  auto position = [&](std::string_view pool) {
    const auto pools = pools_of(plan);
    return std::find(pools.begin(), pools.end(), key(pool)) - pools.begin();
  };
  EXPECT_LT(position("S-A 1"), position("A-B"));
  EXPECT_LT(position("S-A 2"), position("A-B"));
  EXPECT_LT(position("A-B"), position("B-T"));
  EXPECT_EQ(plan[position("A-B")].amt_u, 90u);
}

// The outputs U64_MAX - 1 and 5 together exceed the maximum, and the total is capped at U64_MAX
// instead of wrapping.
TEST(BuildPlanTest, ATotalBeyondTheMaximumSaturates) {
  UsedPoolMap used;
  ASSERT_TRUE(merge_trades(used, std::vector<Trade>{leg("X", S, T, 1, U64_MAX - 1)}));
  ASSERT_TRUE(merge_trades(used, std::vector<Trade>{leg("Y", S, T, 1, 5)}));
  EXPECT_EQ(build_plan(used, S, T).first, U64_MAX);
}

// search() builds the template over the fixture's graph, budget and cache. quote() with exact_out
// searches from T back to S.
class QuotePiecesTest : public ::testing::Test {
 protected:
  PieceSearchTemplate search(Pubkey source = S, Pubkey destination = T) {
    return PieceSearchTemplate{.token_route_segments = &graph.segments,
                               .source = source,
                               .destination = destination,
                               .budget = &budget,
                               .amm_key_to_amm_metadata_map = &graph.metadata};
  }
  Result<std::optional<PiecewiseBellmanFordResult>> quote(const Pieces& pieces,
                                                          bool exact_out = false) {
    const PieceSearchTemplate t = exact_out ? search(T, S) : search();
    return quote_pieces(graph.context(exact_out), PieceRequest{pieces, &t, &cache});
  }

  testing::PoolGraph graph;
  // Up to 3 hops and 64 accounts, in the AccountBudget(max_hops, max_accounts) order that
  // request_params.cpp uses.
  AccountBudget budget{3, 64};
  PieceCache cache{true};
};

// The route through A pays 1,000 · 2 · 3 = 6,000, more than the direct pool, so the single piece
// takes it.
TEST_F(QuotePiecesTest, OnePieceIsTheBestSingleRoute) {
  graph.linear("S-T", S, T, 1);
  graph.linear("S-A", S, A, 2);
  graph.linear("A-T", A, T, 3);
  const auto result = quote(Pieces{1000}).value().value();
  EXPECT_EQ(result.route_amount, 6000u);
  EXPECT_THAT(pools_of(result.plan), ElementsAre(key("S-A"), key("A-T")));
  ASSERT_EQ(result.routes.size(), 1u);
  EXPECT_EQ(result.routes[0], result.plan);
  EXPECT_FALSE(result.has_empty_route);
}

// Two pieces through the same constant-product pool become one plan leg of 1,000,000 in, while
// routes keeps each piece's own route.
TEST_F(QuotePiecesTest, PiecesThroughOnePoolMergeIntoOneLegPricedOnTheWholeAmount) {
  graph.constant_product("X", S, T, 1'000'000, 1'000'000, 30);
  const auto result = quote(Pieces{600'000, 400'000}).value().value();
  ASSERT_EQ(result.routes.size(), 2u);
  ASSERT_EQ(result.plan.size(), 1u);
  const Trade& merged = result.plan[0];
  EXPECT_EQ(merged.amt_u, 1'000'000u);
  // The second piece is priced as the marginal amount on top of the first, so the merged leg
  // pays what one swap of the whole amount pays.
  const auto whole = quote(Pieces{1'000'000}).value().value();
  EXPECT_EQ(merged.amt_v, whole.route_amount);
  EXPECT_EQ(result.route_amount, whole.route_amount);
  EXPECT_EQ(merged.meta.fee_amount, result.routes[0][0].meta.fee_amount);  // the first piece's
  // 1,800 is 30 per 10,000 of the first piece's 600,000, not of the merged 1,000,000.
  EXPECT_EQ(merged.meta.fee_amount, 1'800u);
}

// Each piece crosses its own S-A pool and gets 300,000·1,000,000/1,300,000 = 230,769 of A. The
// shared A-T leg comes last and takes both outputs, so the total is 461,538.
TEST_F(QuotePiecesTest, PiecesMeetingAtAnIntermediateMintFeedTheSharedLegFirst) {
  graph.constant_product("S-A 1", S, A, 1'000'000, 1'000'000);
  graph.constant_product("S-A 2", S, A, 1'000'000, 1'000'000);
  graph.linear("A-T", A, T);
  const auto result = quote(Pieces{300'000, 300'000}).value().value();
  ASSERT_EQ(result.plan.size(), 3u);
  EXPECT_THAT(pools_of(result.plan), UnorderedElementsAre(key("S-A 1"), key("S-A 2"), key("A-T")));
  EXPECT_EQ(result.plan[2].e, key("A-T"));
  EXPECT_EQ(result.plan[2].amt_u, result.plan[0].amt_v + result.plan[1].amt_v);
  EXPECT_EQ(result.route_amount, 2 * (300'000ull * 1'000'000 / 1'300'000));
}

TEST_F(QuotePiecesTest, APieceWithoutARouteLeavesExactInPartlyRoutedAndExactOutUnrouted) {
  // Only 1,000 can go through: the second piece finds no route.
  graph.add(std::make_shared<const testing::CappedAmm>(testing::CappedAmm::Config{
      .key = key("capped"), .mint_a = S, .mint_b = T, .num = 2, .cap = 1'000}));
  // 600 passes and pays 1,200, but adding 500 exceeds the cap of 1,000, so ExactIn keeps the first
  // route and flags the empty one.
  const auto in = quote(Pieces{600, 500}).value().value();
  EXPECT_TRUE(in.has_empty_route);
  EXPECT_EQ(in.routes.size(), 1u);
  EXPECT_EQ(in.route_amount, 1'200u);

  graph.constant_product("X", S, T, 1'000'000, 1'000);
  EXPECT_EQ(quote(Pieces{600, 500}, true).value(), std::nullopt);  // 1,100 of the 1,000 held
  // 600 + 300 = 900 stays within the 1,000 held, so this quote returns a result.
  EXPECT_TRUE(quote(Pieces{600, 300}, true).value());
}

// Runs twice, once with the cache on and once with it off. Each time the second quote must match
// the first, including the unrouted zero piece. The logs show that a piece's lookup uses all parts
// up to it, such as [5, 0] for piece 1.
TEST_F(QuotePiecesTest, CachedSearchesAreReusedIncludingPiecesWithoutARoute) {
  auto pool = graph.linear("S-T", S, T);
  const Pieces pieces{5, 0};  // a piece of nothing pays nothing: no route

  for (const bool enabled : {true, false}) {
    cache = PieceCache(enabled);
    log::LogCapture capture(ROUTE_BY_PARTITION_TARGET);
    const auto first = quote(pieces).value().value();
    const std::size_t quotes = pool->quotes().count();
    // Clearing here limits the checked messages to the second quote's.
    capture.clear();
    const auto second = quote(pieces).value().value();
    EXPECT_TRUE(second.has_empty_route);
    EXPECT_EQ(second.route_amount, first.route_amount);
    EXPECT_EQ(second.plan, first.plan);
    const std::string lookup = enabled ? "Cache hit" : "Cache miss";
    EXPECT_THAT(capture.messages(ROUTE_BY_PARTITION_TARGET),
                ElementsAre("pieces: [5, 0]", lookup + " for piece 0 with parts [5]",
                            ::testing::StartsWith("route: [Trade { e: "),
                            lookup + " for piece 1 with parts [5, 0]", "empty route"));
    // With the cache on, the second quote asks the pool for nothing new. With it off, the pool is
    // quoted again and the cache stays empty.
    if (enabled) {
      EXPECT_EQ(pool->quotes().count(), quotes);
    } else {
      EXPECT_GT(pool->quotes().count(), quotes);
      EXPECT_EQ(cache.size(), 0u);
    }
  }
}

// With two pools, a split of 400,000 and 600,000 uses both, and the earlier split of 100,000 and
// 200,000 puts each piece on the same pools.
TEST_F(QuotePiecesTest, RequotingKnownRoutesMatchesSearchingThem) {
  graph.constant_product("X", S, T, 1'000'000, 1'000'000, 30);
  graph.constant_product("Y", S, T, 2'000'000, 2'000'000, 30);
  const auto searched = quote(Pieces{400'000, 600'000}).value().value();
  ASSERT_EQ(searched.routes.size(), 2u);
  const auto earlier = quote(Pieces{100'000, 200'000}).value().value();
  ASSERT_EQ(earlier.routes.size(), 2u);

  // Re-quoting a result's own routes with its own amounts reproduces it.
  const auto same =
      quote_partition_routes(graph.context(), searched, Pieces{400'000, 600'000}, S, T)
          .value()
          .value();
  EXPECT_EQ(same.routes, searched.routes);
  EXPECT_EQ(same.route_amount, searched.route_amount);

  // The routes of the earlier split, priced with the new amounts, are what a search along the
  // same routes finds.
  ASSERT_EQ(earlier.routes[0][0].e, searched.routes[0][0].e);
  ASSERT_EQ(earlier.routes[1][0].e, searched.routes[1][0].e);
  const auto requoted =
      quote_partition_routes(graph.context(), earlier, Pieces{400'000, 600'000}, S, T)
          .value()
          .value();
  EXPECT_EQ(requoted.routes, searched.routes);
  EXPECT_EQ(requoted.route_amount, searched.route_amount);
  EXPECT_EQ(requoted.routes[0][0].amt_u, 400'000u);

  // No earlier result gives no result, and a piece count different from the route count fails with
  // the condition message.
  EXPECT_EQ(quote_partition_routes(graph.context(), std::nullopt, Pieces{1}, S, T).value(),
            std::nullopt);
  const auto mismatch = quote_partition_routes(graph.context(), earlier, Pieces{1, 2, 3}, S, T);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "Condition failed: `pieces.len() == result.routes.len()`");
}

// In ExactIn a result needs a total above 0, and in ExactOut a total below U64_MAX. A challenger
// must be strictly better, and a partly routed result never replaces a fully routed one. A fully
// routed result with an acceptable total replaces a partly routed incumbent, and one partly routed
// result replaces another when its total is better.
TEST(ReplacesBestTest, ComparesTotalsAndNeverLetsAPartlyRoutedResultWin) {
  auto result = [](std::uint64_t amount, bool empty = false) {
    PiecewiseBellmanFordResult r;
    r.route_amount = amount;
    r.has_empty_route = empty;
    return r;
  };
  const auto in = SwapMode::ExactIn;
  const auto out = SwapMode::ExactOut;
  // Without an incumbent: acceptable totals only.
  EXPECT_TRUE(replaces_best(result(1), nullptr, in));
  EXPECT_FALSE(replaces_best(result(0), nullptr, in));
  EXPECT_TRUE(replaces_best(result(U64_MAX - 1), nullptr, out));
  EXPECT_FALSE(replaces_best(result(U64_MAX), nullptr, out));
  // Strictly better only; a tie keeps the incumbent.
  const auto hundred = result(100);
  EXPECT_TRUE(replaces_best(result(101), &hundred, in));
  EXPECT_FALSE(replaces_best(result(100), &hundred, in));
  EXPECT_FALSE(replaces_best(result(99), &hundred, in));
  EXPECT_TRUE(replaces_best(result(99), &hundred, out));
  EXPECT_FALSE(replaces_best(result(100), &hundred, out));
  // A result that leaves a piece unrouted cannot be answered.
  EXPECT_FALSE(replaces_best(result(500, true), &hundred, in));
  const auto partial = result(500, true);
  EXPECT_TRUE(replaces_best(result(100), &partial, in));
  EXPECT_FALSE(replaces_best(result(0), &partial, in));
  EXPECT_TRUE(replaces_best(result(600, true), &partial, in));
}

}  // namespace
}  // namespace kestrom::core
