/*
 * Tests the token graph with LinearAmm pools keyed by name. They cover pair enumeration, inserts
 * with and without dedup, and removal pruning emptied pairs and mints. They also check that a held
 * snapshot outlives later edits, that two racing writers on one mint lose nothing while a reader
 * watches, and the helpers for pool directions and reserve mints.
 */
#include "core/route/token_route_segments.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/linear_amm.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;
using testing::key;
using testing::LinearAmm;
using testing::LinearAmmConfig;
using ::testing::UnorderedElementsAre;

// Builds a shared test pool whose key comes from name; one_way only marks the pool, and insertion
// still lists it in both directions.
amm::SharedAmm pool(std::string_view name, std::vector<Pubkey> mints, bool one_way = false) {
  return LinearAmm::shared(
      LinearAmmConfig{.key = key(name), .mints = std::move(mints), .one_way = one_way});
}

// Maps names to keys in the same order, for comparing ordered pool lists.
std::vector<Pubkey> keys(std::initializer_list<std::string_view> names) {
  std::vector<Pubkey> out;
  for (auto n : names) out.push_back(key(n));
  return out;
}

const Pubkey A = key("A"), B = key("B"), C = key("C"), D = key("D");

TEST(KeyPermutations, OrderedByPositions) {
  // Three mints give 3 × 2 = 6 pairs, ordered by first position, then second.
  EXPECT_THAT(key_permutations(keys({"A", "B", "C"})),
              ElementsAre(MintPair(A, B), MintPair(A, C), MintPair(B, A), MintPair(B, C),
                          MintPair(C, A), MintPair(C, B)));
  EXPECT_TRUE(key_permutations(keys({"A"})).empty());
  EXPECT_TRUE(key_permutations({}).empty());
}

TEST(TokenRouteSegments, InsertsEveryOrderedPair) {
  TokenRouteSegments segments;
  const std::vector<amm::SharedAmm> pools = {pool("P2", {A, B}), pool("P3", {B, C, D}),
                                             pool("P1", {D}), pool("one-way", {C, A}, true)};
  insert_amms_into_token_route_segments(segments, pools, false);

  EXPECT_EQ(segments.pool_keys(A, B), keys({"P2"}));
  EXPECT_EQ(segments.pool_keys(B, A), keys({"P2"}));
  for (const auto& [x, y] : key_permutations(std::vector{B, C, D})) {
    EXPECT_EQ(segments.pool_keys(x, y), keys({"P3"}));
  }
  // A one-way pool is entered both ways.
  EXPECT_EQ(segments.pool_keys(C, A), keys({"one-way"}));
  EXPECT_EQ(segments.pool_keys(A, C), keys({"one-way"}));
  EXPECT_EQ(segments.pool_keys(D, D), std::nullopt);
  // B neighbours A through P2, and C and D through P3.
  EXPECT_EQ(segments.neighbour_count(B), 3u);
  EXPECT_EQ(segments.neighbour_count(key("nowhere")), 0u);
  EXPECT_EQ(segments.neighbours(key("nowhere")), nullptr);
  EXPECT_TRUE(segments.has_neighbour(D, B));
  // A and D share no pool.
  EXPECT_FALSE(segments.has_neighbour(A, D));
  EXPECT_THAT(segments.mints(), UnorderedElementsAre(A, B, C, D));
}

TEST(TokenRouteSegments, DedupMovesAKeyToTheEnd) {
  TokenRouteSegments segments;
  const auto p1 = pool("P1", {A, B});
  const auto p2 = pool("P2", {A, B});
  const auto self = pool("self", {A, A});

  // The start-up build lists a pool given twice twice, and a self-pair from both positions.
  std::vector<amm::SharedAmm> startup = {p1, p2, p1, self};
  insert_amms_into_token_route_segments(segments, startup, false);
  EXPECT_EQ(segments.pool_keys(A, B), keys({"P1", "P2", "P1"}));
  // key_permutations on {A, A} yields (A, A) from positions (0, 1) and (1, 0).
  EXPECT_EQ(segments.pool_keys(A, A), keys({"self", "self"}));

  TokenRouteSegments deduped;
  std::vector<amm::SharedAmm> first = {p1, p2};
  insert_amms_into_token_route_segments(deduped, first, false);
  std::vector<amm::SharedAmm> again = {p1, self};
  // With dedup P1 is taken out of [P1, P2] and appended, giving [P2, P1]; self's second (A, A)
  // pair erases its first listing, leaving one.
  insert_amms_into_token_route_segments(deduped, again, true);
  EXPECT_EQ(deduped.pool_keys(A, B), keys({"P2", "P1"}));
  EXPECT_EQ(deduped.pool_keys(B, A), keys({"P2", "P1"}));
  EXPECT_EQ(deduped.pool_keys(A, A), keys({"self"}));
}

TEST(TokenRouteSegments, RemovalPrunesEmptiedPairsAndMints) {
  TokenRouteSegments segments;
  const auto p1 = pool("P1", {A, B});
  const auto p2 = pool("P2", {B, C});
  const auto p3 = pool("P3", {B, C});
  // p2 is given twice, so (B, C) starts as [P2, P3, P2].
  std::vector<amm::SharedAmm> all = {p1, p2, p3, p2};
  insert_amms_into_token_route_segments(segments, all, false);

  // never-added meets pairs that lack its key, and X has no entry; both are no-ops, though A's map
  // is still copied and republished unchanged.
  std::vector<amm::SharedAmm> drop = {p2, pool("never-added", {A, B}), pool("X", {key("X"), A})};
  remove_amms_from_token_route_segments(segments, drop);
  EXPECT_EQ(segments.pool_keys(B, C), keys({"P3"}));  // every occurrence gone, order kept
  EXPECT_EQ(segments.pool_keys(A, B), keys({"P1"}));

  std::vector<amm::SharedAmm> last = {p1};
  // Removing P1 empties A's only pair, so A's entry is erased, while B keeps C.
  remove_amms_from_token_route_segments(segments, last);
  EXPECT_EQ(segments.pool_keys(A, B), std::nullopt);
  EXPECT_EQ(segments.neighbours(A), nullptr);  // A had no other pair
  EXPECT_EQ(segments.neighbour_count(A), 0u);
  EXPECT_EQ(segments.neighbour_count(B), 1u);
  EXPECT_THAT(segments.mints(), UnorderedElementsAre(B, C));
}

TEST(TokenRouteSegments, ReadersKeepTheirSnapshot) {
  TokenRouteSegments segments;
  std::vector<amm::SharedAmm> pools = {pool("P1", {A, B})};
  insert_amms_into_token_route_segments(segments, pools, false);
  // Holds A's snapshot across a removal that erases A's entry.
  const auto before = segments.neighbours(A);
  remove_amms_from_token_route_segments(segments, pools);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->at(B), keys({"P1"}));
}

// Removing the last pool of a mint while another writer adds a pool under the same mint must
// not lose the added pool, and readers see a consistent map throughout.
TEST(TokenRouteSegments, RemovalOfAnEmptiedMintDoesNotLoseAConcurrentInsert) {
  // Many rounds give the scheduler chances to run the two writers in either order.
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    TokenRouteSegments segments;
    std::vector<amm::SharedAmm> old_pool = {pool("old", {A, B})};
    std::vector<amm::SharedAmm> new_pool = {pool("new", {A, C})};
    insert_amms_into_token_route_segments(segments, old_pool, false);

    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    // Both writers spin on go so they start as close together as possible.
    std::thread remover([&] {
      while (!go) {
      }
      remove_amms_from_token_route_segments(segments, old_pool);
    });
    std::thread inserter([&] {
      while (!go) {
      }
      insert_amms_into_token_route_segments(segments, new_pool, true);
    });
    // Every published snapshot must already have its emptied pairs pruned, whichever writer
    // published it.
    std::thread reader([&] {
      while (!done) {
        if (const auto n = segments.neighbours(A)) {
          for (const auto& [mint, list] : *n) ASSERT_FALSE(list.empty());
        }
      }
    });
    go = true;
    remover.join();
    inserter.join();
    done = true;
    reader.join();

    // Whichever writer ran first, A ends with only its pair to C, because the writer mutex makes
    // one run wholly before the other.
    ASSERT_EQ(segments.pool_keys(A, C), keys({"new"})) << "round " << round;
    ASSERT_EQ(segments.pool_keys(C, A), keys({"new"}));
    ASSERT_EQ(segments.pool_keys(A, B), std::nullopt);
    ASSERT_EQ(segments.neighbour_count(A), 1u);
    // B's only pair was with A, so its entry is gone.
    ASSERT_EQ(segments.neighbours(B), nullptr);
  }
}

TEST(AmmMintPairs, OneWayOnlyWhenAsked) {
  const auto one_way = pool("P", {A, B}, true);
  // With respect_one_way the one-way pool gives only (mint 0, mint 1).
  EXPECT_THAT(amm_mint_pairs(*one_way, true), ElementsAre(MintPair(A, B)));
  EXPECT_THAT(amm_mint_pairs(*one_way, false), ElementsAre(MintPair(A, B), MintPair(B, A)));
  // A pool not marked one-way gives both directions either way.
  EXPECT_THAT(amm_mint_pairs(*pool("Q", {A, B}), true),
              ElementsAre(MintPair(A, B), MintPair(B, A)));
  // A one-way pool with a single mint gives no pair.
  EXPECT_TRUE(amm_mint_pairs(*pool("bad", {A}, true), true).empty());
}

TEST(CollectReserveMints, Distinct) {
  std::vector<amm::SharedAmm> pools = {pool("P1", {A, B}), pool("P2", {B, C}),
                                       pool("P3", {C, A, D})};
  // A, B and C each appear in two pools but are reported once.
  EXPECT_THAT(collect_reserve_mints(pools), UnorderedElementsAre(A, B, C, D));
}

}  // namespace
}  // namespace kestrom::core
