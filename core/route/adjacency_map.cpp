/*
 * Builds the sub-graph of one quote for a three-hop limit, with edges pointing toward the target.
 * build_adjacency_map picks the method from the size of each end. It builds from both sides when
 * neither end is a hub or an allowed set is given, and from the non-hub end when one end is a hub.
 * When the hub is the source it builds from the target and reverses the result. A hub's neighbour
 * list is only queried, never walked. Edges are appended without removing duplicates.
 */
#include "core/route/adjacency_map.h"

#include <unordered_set>

#include "base/log.h"

namespace kestrom::core {

namespace {

void add_edge(AdjacencyMap& map, const Pubkey& from, const Pubkey& to) {
  map[from].push_back(to);
}

// Adds source→a, b→target and the a→b links between the two sides, giving paths of one, two and
// three hops.
AdjacencyMap build_two_sided(const TokenRouteSegments& segments, const Pubkey& source,
                             const Pubkey& target, const PubkeySet* allowed) {
  auto is_allowed = [&](const Pubkey& mint) { return !allowed || allowed->contains(mint); };
  AdjacencyMap map;

  std::vector<Pubkey> source_side;
  if (const auto neighbours = segments.neighbours(source)) {
    for (const auto& [n, pools] : *neighbours) {
      // The target is admitted even when not allowed, so the direct source→target edge survives.
      if (is_allowed(n) || n == target) {
        add_edge(map, source, n);
        source_side.push_back(n);
      }
    }
  }

  std::vector<Pubkey> target_side;
  std::unordered_set<Pubkey> target_side_set;
  if (const auto neighbours = segments.neighbours(target)) {
    for (const auto& [m, pools] : *neighbours) {
      // The source is admitted on the target side in the same way, adding the direct edge from
      // that side too.
      if (is_allowed(m) || m == source) {
        add_edge(map, m, target);
        target_side.push_back(m);
        target_side_set.insert(m);
      }
    }
  }

  // Join the two sides, walking whichever of the target side and a's neighbours is smaller.
  for (const auto& a : source_side) {
    const auto neighbours = segments.neighbours(a);
    if (!neighbours) continue;
    // Per source-side mint the cost is the smaller list. With 3 target-side mints and 50,000
    // neighbours of a, that is 3 lookups, not 50,000.
    if (target_side.size() <= neighbours->size()) {
      for (const auto& b : target_side) {
        if (b != a && neighbours->contains(b)) add_edge(map, a, b);
      }
    } else {
      for (const auto& [b, pools] : *neighbours) {
        if (b != a && target_side_set.contains(b)) add_edge(map, a, b);
      }
    }
  }
  return map;
}

}  // namespace

std::optional<AdjacencyMap> build_adjacency_map(const TokenRouteSegments& segments,
                                                const Pubkey& source, const Pubkey& target,
                                                std::size_t hop_limit, const PubkeySet* allowed) {
  // Returns nullopt for any other limit.
  if (hop_limit != 3) return std::nullopt;
  if (!allowed) {
    // The hub tests apply only without an allowed set; with one, the two-sided build runs even
    // when an end is a hub.
    const bool source_hub = segments.neighbour_count(source) > HUB_NEIGHBOUR_THRESHOLD;
    const bool target_hub = segments.neighbour_count(target) > HUB_NEIGHBOUR_THRESHOLD;
    if (source_hub && target_hub) {
      KLOG_WARN("kestrom_core::route::adjacency_map",
                "Both source and target have too many neighbors, falling back to full graph, {} {}",
                source, target);
      return std::nullopt;
    }
    if (source_hub) {
      // Builds from the target toward the hub source, then reverses so edges point source→target.
      // The null allowed set drops nothing.
      return reverse_adjacency_map(build_one_sided_adjacency_map(segments, target, source), source,
                                   target, nullptr);
    }
    if (target_hub) return build_one_sided_adjacency_map(segments, source, target);
  }
  return build_two_sided(segments, source, target, allowed);
}

AdjacencyMap build_one_sided_adjacency_map(const TokenRouteSegments& segments, const Pubkey& start,
                                           const Pubkey& end) {
  AdjacencyMap map;
  std::vector<Pubkey> first;
  if (const auto neighbours = segments.neighbours(start)) {
    for (const auto& [n, pools] : *neighbours) {
      add_edge(map, start, n);
      // The end mint gets its edge but is not expanded, so paths stop there.
      if (n != end) first.push_back(n);
    }
  }

  std::vector<Pubkey> second;
  std::unordered_set<Pubkey> second_set;
  for (const auto& a : first) {
    const auto neighbours = segments.neighbours(a);
    if (!neighbours) continue;
    for (const auto& [b, pools] : *neighbours) {
      add_edge(map, a, b);
      // second_set keeps each mint from being probed twice against end, though edges a→b may still
      // repeat.
      if (b != end && second_set.insert(b).second) second.push_back(b);
    }
  }

  // `end` may be a hub: test membership from each second-level mint, never list its neighbours.
  for (const auto& b : second) {
    if (segments.has_neighbour(b, end)) add_edge(map, b, end);
  }
  return map;
}

AdjacencyMap reverse_adjacency_map(const AdjacencyMap& map, const Pubkey& source,
                                   const Pubkey& target, const PubkeySet* allowed) {
  auto kept = [&](const Pubkey& mint) {
    // The source and the target are always kept, whatever allowed holds.
    return !allowed || allowed->contains(mint) || mint == source || mint == target;
  };
  AdjacencyMap reversed;
  for (const auto& [x, list] : map) {
    if (!kept(x)) continue;
    for (const auto& y : list) {
      if (kept(y)) add_edge(reversed, y, x);
    }
  }
  return reversed;
}

}  // namespace kestrom::core
