#pragma once
// The synthetic graphs and (source, target) pairs the route-search benchmarks share: one graph
// per pool count, built once, and a fixed list of pairs for it.

#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "core/testing/synthetic_graph.h"

namespace kestrom::bench {

inline const testing::SyntheticGraph& graph_with(std::size_t pools) {
  static std::map<std::size_t, std::unique_ptr<testing::SyntheticGraph>> graphs;
  auto& graph = graphs[pools];
  if (!graph) graph = testing::build_synthetic_graph({.pools = pools});
  return *graph;
}

// Pairs of ordinary mints, which must route through hubs, and a few from a hub.
inline std::vector<std::pair<amm::Pubkey, amm::Pubkey>> pairs_of(
    const testing::SyntheticGraph& graph) {
  std::mt19937_64 rng(7);
  const auto others = graph.others();
  std::uniform_int_distribution<std::size_t> pick(0, others.size() - 1);
  std::vector<std::pair<amm::Pubkey, amm::Pubkey>> pairs;
  for (int i = 0; i < 56; ++i) pairs.emplace_back(others[pick(rng)], others[pick(rng)]);
  for (int i = 0; i < 8; ++i)
    pairs.emplace_back(graph.hubs()[i % graph.hub_count], others[pick(rng)]);
  return pairs;
}

}  // namespace kestrom::bench
