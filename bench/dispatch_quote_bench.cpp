// Whole quotes through the dispatcher on the synthetic graph of 2,000 mints at 2,500, 10,000 and
// 50,000 constant-product pools: Bellman-Ford and route by partition, ExactIn and ExactOut, with
// the request defaults (intermediate tokens restricted to the hubs, 64 accounts; route by
// partition splits up to three ways in ExactIn and two in ExactOut). Each quote includes the
// route plan and the assembled answer.
//
// Each repetition is one quote for the next (input, output) pair of a fixed list, so the
// aggregates give the median and the 99th percentile of single quotes (wall time). `found` is
// the share of quotes that answered.

#include <benchmark/benchmark.h>

#include <map>

#include "bench/percentile.h"
#include "bench/synthetic_pairs.h"
#include "core/dispatch/quote_dispatch.h"

namespace {

using namespace kestrom;

constexpr std::uint64_t AMOUNT = 10'000'000'000;

void run(benchmark::State& state, core::QuoteAlgorithm algorithm, amm::SwapMode mode) {
  const auto& graph = bench::graph_with(static_cast<std::size_t>(state.range(0)));
  static std::map<const testing::SyntheticGraph*, std::vector<std::pair<amm::Pubkey, amm::Pubkey>>>
      pair_lists;
  auto& pairs = pair_lists[&graph];
  if (pairs.empty()) pairs = bench::pairs_of(graph);
  static std::size_t next = 0;
  const core::PubkeySet hubs(graph.hubs().begin(), graph.hubs().end());
  const core::PairPriceImpactCalculator calculator{.input_decimals = 6, .output_decimals = 6};
  const core::QuoteInputs inputs{.token_route_segments = &graph.segments,
                                 .amm_key_to_amm_map = &graph.amms,
                                 .intermediate_tokens = &hubs,
                                 .amm_key_to_amm_metadata_map = &graph.metadata,
                                 .price_calculator = &calculator};

  std::size_t answered = 0, asked = 0;
  for (auto _ : state) {
    const auto& [input, output] = pairs[next++ % pairs.size()];
    core::QuoteRequest request;
    request.input_mint = input;
    request.output_mint = output;
    request.amount = AMOUNT;
    request.swap_mode = mode;
    auto quote = core::dispatch_quote(request, algorithm, inputs);
    answered += quote.has_value();
    ++asked;
    benchmark::DoNotOptimize(quote);
  }
  state.counters["found"] = asked ? static_cast<double>(answered) / static_cast<double>(asked) : 0;
}

void BM_DispatchBellmanFordExactIn(benchmark::State& state) {
  run(state, core::QuoteAlgorithm::BellmanFord, amm::SwapMode::ExactIn);
}
void BM_DispatchBellmanFordExactOut(benchmark::State& state) {
  run(state, core::QuoteAlgorithm::BellmanFord, amm::SwapMode::ExactOut);
}
void BM_DispatchRouteByPartitionExactIn(benchmark::State& state) {
  run(state, core::QuoteAlgorithm::RouteByPartition, amm::SwapMode::ExactIn);
}
void BM_DispatchRouteByPartitionExactOut(benchmark::State& state) {
  run(state, core::QuoteAlgorithm::RouteByPartition, amm::SwapMode::ExactOut);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t pools : {2'500, 10'000, 50'000}) b->Args({pools});
  b->ArgNames({"pools"})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(128)
      ->ComputeStatistics("p99", bench::percentile_99)
      ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_DispatchBellmanFordExactIn)->Apply(sizes);
BENCHMARK(BM_DispatchBellmanFordExactOut)->Apply(sizes);
BENCHMARK(BM_DispatchRouteByPartitionExactIn)->Apply(sizes);
BENCHMARK(BM_DispatchRouteByPartitionExactOut)->Apply(sizes);

}  // namespace
