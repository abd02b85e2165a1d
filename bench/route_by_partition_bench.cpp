// Route by partition on a synthetic graph of 2,000 mints with a few hubs, at 2,500, 10,000 and
// 50,000 constant-product pools, with the settings the route-by-partition quoter uses by
// default: golden-section splits, 64 accounts; ExactIn with three hops and up to three routes,
// ExactOut with two hops and two routes. `restricted:1` routes only through the hubs (the
// intermediate tokens), as by default; `restricted:0` lets the single route pass through any
// mint and the splits through the hubs and that route's mints.
//
// Calls differ widely by pair, so each repetition is one call for the next (source, target)
// pair of a fixed list, and the aggregates give the median and the 99th percentile of single
// calls (wall time; on a busy machine the percentiles include preemption). `found` is the share
// of calls that answered.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>

#include "bench/percentile.h"
#include "bench/synthetic_pairs.h"
#include "core/routing_algorithms/route_by_partition.h"

namespace {

using namespace kestrom;

using bench::graph_with;
using bench::pairs_of;

// The reserves are 10^9 to 10^12: this amount is a few percent of a typical pool, where
// splitting pays.
constexpr std::uint64_t AMOUNT = 10'000'000'000;

void run(benchmark::State& state, amm::SwapMode mode) {
  const auto& graph = graph_with(static_cast<std::size_t>(state.range(0)));
  static std::map<const testing::SyntheticGraph*, std::vector<std::pair<amm::Pubkey, amm::Pubkey>>>
      pair_lists;
  auto& pairs = pair_lists[&graph];
  if (pairs.empty()) pairs = pairs_of(graph);
  static std::size_t next = 0;
  const core::PubkeySet hubs(graph.hubs().begin(), graph.hubs().end());
  const bool exact_out = mode == amm::SwapMode::ExactOut;
  const core::AmmQuoteContext context{.amm_key_to_amm_map = &graph.amms, .exact_out = exact_out};

  bool found = false;
  for (auto _ : state) {
    const auto& [input, output] = pairs[next++ % pairs.size()];
    auto result = core::route_by_partition(
        context, mode, 1, false,
        core::RouteByPartitionParams{.budget = core::AccountBudget(exact_out ? 2 : 3, 64),
                                     .amount = AMOUNT,
                                     .max_split = exact_out ? 2u : 3u,
                                     .token_route_segments = &graph.segments,
                                     .source_mint = exact_out ? output : input,
                                     .destination_mint = exact_out ? input : output,
                                     .restrict_intermediate_tokens = state.range(1) != 0,
                                     .intermediate_tokens = &hubs,
                                     .amm_key_to_amm_metadata_map = &graph.metadata});
    found = result.has_value();
    benchmark::DoNotOptimize(result);
  }
  state.counters["found"] = found ? 1.0 : 0.0;
}

void BM_RouteByPartitionExactIn(benchmark::State& state) {
  run(state, amm::SwapMode::ExactIn);
}
void BM_RouteByPartitionExactOut(benchmark::State& state) {
  run(state, amm::SwapMode::ExactOut);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t restricted : {1, 0}) {
    for (std::int64_t pools : {2'500, 10'000, 50'000}) b->Args({pools, restricted});
  }
  b->ArgNames({"pools", "restricted"})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(128)
      ->ComputeStatistics("p99", bench::percentile_99)
      ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_RouteByPartitionExactIn)->Apply(sizes);
BENCHMARK(BM_RouteByPartitionExactOut)->Apply(sizes);

}  // namespace
