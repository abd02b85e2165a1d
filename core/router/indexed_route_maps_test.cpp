/*
 * Builds indexed route maps over small chains of test pools. Through each map's own mint list, it
 * checks which mints a source reaches at each hop limit. It also checks that the numbering repeats
 * for the same segments and that pools inserted after the build are not in the maps.
 */
#include "core/router/indexed_route_maps.h"

#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using ::testing::UnorderedElementsAre;

Pubkey mint(const std::string& name) {
  return Pubkey::from_seed_text("indexed maps " + name);
}
// Seeding by name gives the same keys on every run, which the repeat-numbering check depends on.
const Pubkey A = mint("A"), B = mint("B"), C = mint("C"), D = mint("D");

amm::SharedAmm link(const Pubkey& x, const Pubkey& y) {
  kestrom::testing::TestAmmConfig config;
  // The pool key is seeded from both mints' text, so each pair of mints gets its own pool key.
  config.key = Pubkey::from_seed_text("indexed maps pool " + x.to_base58() + y.to_base58());
  config.mint_a = x;
  config.mint_b = y;
  return kestrom::testing::TestAmm::shared(std::move(config));
}

// The mints `source` reaches in `map`, through its own mint list.
std::vector<Pubkey> reached(const IndexedRouteMap& map, const Pubkey& source) {
  // A mint the map never numbered reaches nothing.
  const auto at = std::find(map.mint_keys.begin(), map.mint_keys.end(), source);
  if (at == map.mint_keys.end()) return {};
  std::vector<Pubkey> out;
  // A source's index is its position in mint_keys. route_map.at would throw for a source without
  // an entry, but every numbered source has one, even if it is empty.
  for (auto i : map.route_map.at(static_cast<std::size_t>(at - map.mint_keys.begin()))) {
    out.push_back(map.mint_keys.at(i));
  }
  return out;
}

TEST(IndexedRouteMaps, AChainWithinOneTwoAndThreeHops) {
  TokenRouteSegments segments;
  const std::vector<amm::SharedAmm> pools = {link(A, B), link(B, C), link(C, D)};
  insert_amms_into_token_route_segments(segments, pools, false);
  const IndexedRouteMaps maps = build_indexed_route_maps(segments, 3);

  EXPECT_THAT(reached(maps.hop_1, A), UnorderedElementsAre(B));
  EXPECT_THAT(reached(maps.hop_2, A), UnorderedElementsAre(B, C));
  EXPECT_THAT(reached(maps.hop_default, A), UnorderedElementsAre(B, C, D));
  // C reaches B as well as D within one hop, and D reaches B in two hops, so these pools link
  // their mints in both directions.
  EXPECT_THAT(reached(maps.hop_1, C), UnorderedElementsAre(B, D));
  EXPECT_THAT(reached(maps.hop_2, D), UnorderedElementsAre(C, B));
  for (const auto* map : {&maps.hop_1, &maps.hop_default, &maps.hop_2}) {
    // All four mints appear in every map, even hop_1 where A reaches only B, because each source
    // is numbered before its reached mints are filtered.
    EXPECT_EQ(map->mint_keys.size(), 4u);
    EXPECT_EQ(map->route_map.size(), 4u);
  }
  // The same segments give the same numbering.
  EXPECT_EQ(build_indexed_route_maps(segments, 3).hop_default, maps.hop_default);
}

TEST(IndexedRouteMaps, APoolAddedLaterIsNotInTheMaps) {
  TokenRouteSegments segments;
  const std::vector<amm::SharedAmm> first = {link(A, B)};
  insert_amms_into_token_route_segments(segments, first, false);
  const IndexedRouteMaps maps = build_indexed_route_maps(segments, 3);
  const std::vector<amm::SharedAmm> later = {link(B, C)};
  insert_amms_into_token_route_segments(segments, later, false);
  // The maps were built before the B–C pool was inserted, so A still reaches only B and only A and
  // B are numbered.
  EXPECT_THAT(reached(maps.hop_default, A), UnorderedElementsAre(B));
  EXPECT_EQ(maps.hop_default.mint_keys.size(), 2u);
}

}  // namespace
}  // namespace kestrom::core
