#pragma once
// For every mint the router can route from, the mints it reaches within one, two or three hops,
// in a compact form: one list of mints, and per source mint the positions in that list of the
// mints it reaches. Built once at router set-up and only when asked for (costly in time and
// memory); pools added later are not in it.

#include <cstddef>
#include <map>
#include <vector>

#include "core/route/token_route_segments.h"

namespace kestrom::core {

struct IndexedRouteMap {
  // Every mint of the map, each once; a mint's index is its position.
  std::vector<Pubkey> mint_keys;
  // Index of a source mint -> indexes of the mints it reaches within the hop limit (itself
  // excepted); every source mint has an entry, possibly empty.
  std::map<std::size_t, std::vector<std::size_t>> route_map;

  friend bool operator==(const IndexedRouteMap&, const IndexedRouteMap&) = default;
};

// The three variants in the order the router holds them.
struct IndexedRouteMaps {
  IndexedRouteMap hop_1;        // for requests with onlyDirectRoutes
  IndexedRouteMap hop_default;  // the largest hop count (3 at set-up), for all other requests
  IndexedRouteMap hop_2;        // for legacy transactions without onlyDirectRoutes
};

// The maps of every mint with an entry in `segments`, from one walk per mint up to `max_hops`
// along the segments' directions, filtered to 1, `max_hops` and 2 hops.
IndexedRouteMaps build_indexed_route_maps(const TokenRouteSegments& segments, std::size_t max_hops);

}  // namespace kestrom::core
