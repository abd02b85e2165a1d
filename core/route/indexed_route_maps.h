#pragma once
// A precomputed answer to which mints lie within one, two or three hops of each mint: every mint
// gets a number and every number the list of numbers of the mints within the hop limit. Costly
// in time and memory; built once at start-up and only on request.

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/route/token_route_segments.h"

namespace kestrom::core {

struct IndexedRouteMap {
  std::vector<std::string> mint_keys;  // base58; a mint's index is its position
  std::map<std::size_t, std::vector<std::size_t>> indexed_route_map;
};

struct IndexedRouteMaps {
  IndexedRouteMap hop_1;        // for requests with onlyDirectRoutes
  IndexedRouteMap hop_default;  // for the hop count given (3 at start-up)
  IndexedRouteMap hop_2;        // for legacy transactions
};

// The three maps (hop limits 1, `hop_count` and 2) of every mint of the segments.
IndexedRouteMaps build_indexed_route_maps(const TokenRouteSegments& segments,
                                          std::size_t hop_count);

// Numbers the keys of `reachable` and writes each list with those numbers; members without a
// number are left out.
IndexedRouteMap index_route_map(const std::unordered_map<Pubkey, std::vector<Pubkey>>& reachable);

}  // namespace kestrom::core
