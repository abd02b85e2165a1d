// The single-route search on a synthetic graph of 2,000 mints with a few hubs, at 2,500, 5,000
// and 10,000 constant-product pools, for 1, 2 and 3 hops. Each iteration is one search for the
// next (source, target) pair of a fixed list. Two settings:
//  - Full: no intermediate restriction, no route or adjacency map: every mint may be extended.
//  - Quoter: what the Bellman-Ford quoter runs per quote: the hubs as intermediate tokens, the
//    adjacency map and the route map built for the pair (their build time included).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>

#include "bench/synthetic_pairs.h"
#include "core/route/adjacency_map.h"
#include "core/route/route_map.h"
#include "core/routing_algorithms/single_route.h"

namespace {

using namespace kestrom;

using bench::graph_with;
using bench::pairs_of;

// Wall time: cheap to read, unlike this thread's CPU time (a system call of about 2 us, as long
// as a small search). On a busy machine the percentiles include preemption.
double now_micros() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void run(benchmark::State& state, bool quoter) {
  const auto& graph = graph_with(static_cast<std::size_t>(state.range(0)));
  const std::uint64_t hops = static_cast<std::uint64_t>(state.range(1));
  const auto pairs = pairs_of(graph);
  const core::PubkeySet hubs(graph.hubs().begin(), graph.hubs().end());
  const core::AmmQuoteContext context{.amm_key_to_amm_map = &graph.amms};
  const core::AccountBudget budget(hops, 64);

  std::size_t i = 0, found = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const double start = now_micros();
    const auto& [source, target] = pairs[i++ % pairs.size()];
    core::SingleRouteConfig config{.token_route_segments = &graph.segments,
                                   .source = source,
                                   .budget = &budget,
                                   .amm_key_to_amm_metadata_map = &graph.metadata,
                                   .target = target,
                                   .amount = 1'000'000};
    std::optional<core::AdjacencyMap> adjacency;
    core::RouteMap distances;
    core::PubkeySet allowed;
    if (quoter) {
      config.restrict_intermediate_tokens = true;
      config.intermediate_tokens = &hubs;
      config.incurred_slippage_range = core::QUOTER_INCURRED_SLIPPAGE_RANGE;
      allowed = hubs;
      allowed.insert(source);
      adjacency = core::build_adjacency_map(graph.segments, source, target, hops, &allowed);
      distances = core::build_route_map(graph.segments, adjacency ? &*adjacency : nullptr, source,
                                        target, hops, &allowed);
      config.route_map = &distances;
      config.adjacency_map = adjacency ? &*adjacency : nullptr;
    }
    const auto result = core::best_single_route(context, config);
    benchmark::DoNotOptimize(result);
    micros.push_back(now_micros() - start);
    found += result.has_value();
  }
  // Searches differ widely by pair: report the median and the 99th percentile of single searches.
  std::sort(micros.begin(), micros.end());
  auto percentile = [&](double q) {
    return micros.empty() ? 0.0
                          : micros[std::min(micros.size() - 1, std::size_t(q * micros.size()))];
  };
  state.counters["p50_us"] = percentile(0.5);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["found_%"] = micros.empty() ? 0 : 100.0 * double(found) / double(micros.size());
}

void BM_SingleRouteFull(benchmark::State& state) {
  run(state, false);
}
void BM_SingleRouteQuoter(benchmark::State& state) {
  run(state, true);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t pools : {2'500, 5'000, 10'000}) {
    for (std::int64_t hops : {1, 2, 3}) b->Args({pools, hops});
  }
  b->ArgNames({"pools", "hops"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SingleRouteFull)->Apply(sizes);
BENCHMARK(BM_SingleRouteQuoter)->Apply(sizes);

}  // namespace
