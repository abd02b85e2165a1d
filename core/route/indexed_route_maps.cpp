/*
 * Precomputes, for every mint, the mints within 1, 2 and hop_count hops. It builds one full-graph
 * distance map per mint, filters it by each limit, and renumbers the result. The lists then hold
 * small integers pointing into one shared table of base58 keys.
 */
#include "core/route/indexed_route_maps.h"

#include <algorithm>

#include "core/route/route_map.h"

namespace kestrom::core {

IndexedRouteMaps build_indexed_route_maps(const TokenRouteSegments& segments,
                                          std::size_t hop_count) {
  std::unordered_map<Pubkey, RouteMap> route_maps;
  for (const auto& mint : segments.mints()) {
    // One full-graph search per mint, so the cost grows with the number of mints times the graph
    // size.
    route_maps.try_emplace(
        mint, build_full_graph_route_map(segments, std::nullopt, mint, hop_count, nullptr));
  }

  auto within = [&](std::size_t hops) {
    std::unordered_map<Pubkey, std::vector<Pubkey>> reachable;
    for (const auto& [mint, distances] : route_maps) {
      auto& list = reachable[mint];
      for (const auto& [other, distance] : distances) {
        if (distance <= hops) list.push_back(other);
      }
    }
    return index_route_map(reachable);
  };
  // The argument order follows the struct's fields hop_1, hop_default and hop_2, so hop_count's
  // map goes second.
  return IndexedRouteMaps{within(1), within(hop_count), within(2)};
}

IndexedRouteMap index_route_map(const std::unordered_map<Pubkey, std::vector<Pubkey>>& reachable) {
  std::vector<Pubkey> keys;
  keys.reserve(reachable.size());
  std::map<Pubkey, std::size_t> index;
  for (const auto& [mint, list] : reachable) {
    // A mint's number is its position in the iteration order of reachable, so the numbers hold
    // only within one call's output.
    index.emplace(mint, keys.size());
    keys.push_back(mint);
  }

  IndexedRouteMap out;
  for (const auto& [mint, list] : reachable) {
    std::vector<std::size_t> numbers;
    numbers.reserve(list.size());
    for (const auto& member : list) {
      // Members that are not keys of reachable have no number and are dropped.
      if (auto it = index.find(member); it != index.end()) numbers.push_back(it->second);
    }
    out.indexed_route_map.emplace(index.at(mint), std::move(numbers));
  }
  out.mint_keys.reserve(keys.size());
  for (const auto& key : keys) out.mint_keys.push_back(key.to_base58());
  return out;
}

}  // namespace kestrom::core
