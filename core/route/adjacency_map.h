#pragma once
// The sub-graph of one quote: every edge of every path of at most three hops from the source
// to the target through allowed intermediate mints, directed toward the target. Built so that
// the hop distances and the search walk a small graph instead of the whole token graph.

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/quoters/records.h"
#include "core/route/token_route_segments.h"

namespace kestrom::core {

// mint x -> mints y with an edge x -> y, in the order the edges were added (repeats possible).
using AdjacencyMap = std::unordered_map<Pubkey, std::vector<Pubkey>>;

// A mint with more neighbours than this is a hub, whose neighbours are never enumerated.
inline constexpr std::size_t HUB_NEIGHBOUR_THRESHOLD = 100'000;

// The sub-graph of (source, target) for a hop limit of 3; none for other limits, and none (with
// a warning) when both ends are hubs and `allowed` is null. `allowed`, when given, holds the
// mints that may serve as intermediates.
std::optional<AdjacencyMap> build_adjacency_map(const TokenRouteSegments& segments,
                                                const Pubkey& source, const Pubkey& target,
                                                std::size_t hop_limit, const PubkeySet* allowed);

// Every path start -> a -> b -> end (and the shorter ones), edges pointing away from `start`.
AdjacencyMap build_one_sided_adjacency_map(const TokenRouteSegments& segments, const Pubkey& start,
                                           const Pubkey& end);

// The edges of `map` whose two ends are kept, reversed. A mint is kept when `allowed` is null,
// holds it, or it is the source or the target.
AdjacencyMap reverse_adjacency_map(const AdjacencyMap& map, const Pubkey& source,
                                   const Pubkey& target, const PubkeySet* allowed);

}  // namespace kestrom::core
