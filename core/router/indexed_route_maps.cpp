#include "core/router/indexed_route_maps.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/route/route_map.h"

namespace kestrom::core {

namespace {

// Source mint -> the mints it reaches, each with its hop count (1 and up).
using ReachableMints = std::vector<std::pair<Pubkey, std::vector<std::pair<Pubkey, std::size_t>>>>;

IndexedRouteMap index_within(const ReachableMints& reachable, std::size_t hop_limit) {
  IndexedRouteMap out;
  std::unordered_map<Pubkey, std::size_t> index;
  auto index_of = [&](const Pubkey& mint) {
    auto [it, added] = index.try_emplace(mint, out.mint_keys.size());
    if (added) out.mint_keys.push_back(mint);
    return it->second;
  };
  // Sources first, so that their indexes do not depend on what they reach.
  for (const auto& [source, mints] : reachable) index_of(source);
  for (const auto& [source, mints] : reachable) {
    std::vector<std::size_t> kept;
    for (const auto& [mint, hops] : mints) {
      if (hops <= hop_limit) kept.push_back(index_of(mint));
    }
    out.route_map.emplace(index.at(source), std::move(kept));
  }
  return out;
}

}  // namespace

IndexedRouteMaps build_indexed_route_maps(const TokenRouteSegments& segments,
                                          std::size_t max_hops) {
  // Sorted, so that the numbering is the same from run to run.
  std::vector<Pubkey> sources = segments.mints();
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());

  ReachableMints reachable;
  reachable.reserve(sources.size());
  for (const auto& source : sources) {
    // Walks from the source along the segments; the source itself is at 0 hops.
    const RouteMap distances =
        build_full_graph_route_map(segments, std::nullopt, source, max_hops, nullptr);
    std::vector<std::pair<Pubkey, std::size_t>> mints;
    for (const auto& [mint, hops] : distances) {
      if (hops != 0) mints.emplace_back(mint, hops);
    }
    std::sort(mints.begin(), mints.end());
    reachable.emplace_back(source, std::move(mints));
  }
  return IndexedRouteMaps{index_within(reachable, 1), index_within(reachable, max_hops),
                          index_within(reachable, 2)};
}

}  // namespace kestrom::core
