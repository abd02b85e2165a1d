#pragma once
// A synthetic token graph of constant-product test pools for benchmarks: a few hub mints that
// most pools join to the other mints, and random pools between the other mints. Deterministic
// for a given configuration. Header-only; used by benchmarks and tests only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/amm_metadata.h"
#include "core/quoters/amm_quoter.h"
#include "core/route/token_route_segments.h"
#include "core/testing/test_amm.h"

namespace kestrom::testing {

struct SyntheticGraphConfig {
  std::size_t mints = 2'000;
  std::size_t pools = 10'000;
  // Hub mints and how often a pool joins one: the first hub the most, each next one less.
  std::vector<double> hub_weights = {0.35, 0.25, 0.12, 0.05, 0.03};
  // Share of pools in the Simple routing group, whose legs cost 5/2 of their accounts.
  double simple_group_share = 0.1;
  std::uint64_t seed = 42;
};

struct SyntheticGraph {
  std::vector<amm::Pubkey> mints;  // the hubs first
  std::size_t hub_count = 0;
  std::vector<amm::SharedAmm> pools;
  core::TokenRouteSegments segments;
  core::AmmMap amms;
  core::AmmMetadataMap metadata;

  std::span<const amm::Pubkey> hubs() const { return {mints.data(), hub_count}; }
  std::span<const amm::Pubkey> others() const {
    return {mints.data() + hub_count, mints.size() - hub_count};
  }
};

inline std::unique_ptr<SyntheticGraph> build_synthetic_graph(const SyntheticGraphConfig& config) {
  auto graph = std::make_unique<SyntheticGraph>();
  std::mt19937_64 rng(config.seed);
  graph->hub_count = std::min(config.hub_weights.size(), config.mints);
  for (std::size_t i = 0; i < config.mints; ++i) {
    graph->mints.push_back(
        key(i < graph->hub_count ? "hub-" + std::to_string(i) : "mint-" + std::to_string(i)));
  }
  const std::size_t others = config.mints - graph->hub_count;

  std::uniform_int_distribution<std::size_t> other(graph->hub_count, config.mints - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<std::uint64_t> reserve(1'000'000'000ULL, 1'000'000'000'000ULL);
  std::uniform_int_distribution<std::uint64_t> fee(1, 100);
  std::uniform_int_distribution<std::size_t> accounts(8, 16);

  core::ConcurrentRoutingGroupMap groups;
  for (std::size_t p = 0; p < config.pools; ++p) {
    // Pick the pair: a hub and another mint, or two other mints.
    std::size_t a = other(rng);
    std::size_t b = a;
    double roll = unit(rng);
    for (std::size_t h = 0; h < graph->hub_count; ++h) {
      if (roll < config.hub_weights[h]) {
        b = h;
        break;
      }
      roll -= config.hub_weights[h];
    }
    if (b == a) {
      if (others < 2) continue;
      while (b == a) b = other(rng);
    }
    const std::string name = "synthetic-pool-" + std::to_string(p);
    graph->pools.push_back(TestAmm::shared({.key = key(name),
                                            .mint_a = graph->mints[a],
                                            .mint_b = graph->mints[b],
                                            .reserve_a = reserve(rng),
                                            .reserve_b = reserve(rng),
                                            .fee_bps = fee(rng),
                                            .swap_accounts_len = accounts(rng)}));
    groups.insert(key(name), unit(rng) < config.simple_group_share ? core::RoutingGroup::Simple : core::RoutingGroup::Full);
  }

  for (const auto& pool : graph->pools) graph->amms.insert(pool->key(), pool);
  core::build_amm_metadata_map(graph->pools, groups, graph->metadata);
  core::insert_amms_into_token_route_segments(graph->segments, graph->pools, false);
  return graph;
}

}  // namespace kestrom::testing
