// Quote jobs through the quote pool: 8 worker threads, the synthetic graph of 2,000 mints and
// 10,000 constant-product pools, Bellman-Ford ExactIn with intermediate tokens restricted to the
// hubs. Each iteration posts 256 jobs at once (pairs taken in turn from a fixed list) and waits
// for every reply; `quotes_per_s` is the throughput, `p50_ms` and `p99_ms` the latency of single
// jobs from posting to reply, queueing included. BM_GetQuote does the same through the router's
// `get_quote`: 256 quotes awaited at once on one caller thread, each from the call to its answer
// (tradability, prices and token categories read, the job posted, the answer completed).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async_rw_lock.h"
#include "bench/quote_throughput.h"
#include "bench/synthetic_pairs.h"
#include "core/price_tracker.h"
#include "core/router/get_quote.h"
#include "core/router/quote_task.h"
#include "core/slippage/dynamic_slippage_range_picker.h"

namespace {

using namespace kestrom;
using Clock = std::chrono::steady_clock;

constexpr std::size_t WORKERS = 8;
constexpr std::size_t JOBS_PER_ITERATION = 256;

void BM_QuotePoolBellmanFord(benchmark::State& state) {
  const auto& graph = bench::graph_with(10'000);
  const auto pairs = bench::pairs_of(graph);
  // Shared handles to the graph's state, as the router's fields hold them.
  auto amms = std::make_shared<core::AmmKeyToAmmMap>();
  graph.amms.for_each(
      [&](const amm::Pubkey& k, const amm::SharedAmm& a) { amms->map.insert(k, a); });
  const std::shared_ptr<const core::TokenRouteSegments> segments(std::shared_ptr<void>(),
                                                                 &graph.segments);
  const std::shared_ptr<const core::AmmMetadataMap> metadata(std::shared_ptr<void>(),
                                                             &graph.metadata);
  const core::PubkeySet hubs(graph.hubs().begin(), graph.hubs().end());
  auto running = std::make_shared<std::atomic<std::uint64_t>>(0);

  core::QuotePool pool(WORKERS);
  std::vector<double> latencies_ms;
  std::size_t next = 0, quotes = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t replied = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < JOBS_PER_ITERATION; ++i) {
      const auto& [input, output] = pairs[next++ % pairs.size()];
      core::QuoteJob job;
      job.request.input_mint = input;
      job.request.output_mint = output;
      job.request.amount = 10'000'000'000;
      job.queued_at = Clock::now();
      job.running_quote_count = running;
      job.token_route_segments = segments;
      job.amm_key_to_amm_map = amms;
      job.amm_key_to_amm_metadata_map = metadata;
      job.intermediate_tokens = hubs;
      job.price_impact_calculator = {.input_decimals = 6, .output_decimals = 6};
      job.reply = [&, queued = job.queued_at](Result<core::QuoteResponse> result) {
        benchmark::DoNotOptimize(result);
        const std::chrono::duration<double, std::milli> latency = Clock::now() - queued;
        std::lock_guard lock(mutex);
        latencies_ms.push_back(latency.count());
        if (++replied == JOBS_PER_ITERATION) done.notify_one();
        return true;
      };
      pool.post([job = std::move(job)]() mutable { core::quote_task(std::move(job)); });
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return replied == JOBS_PER_ITERATION; });
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    quotes += JOBS_PER_ITERATION;
  }
  bench::report_quote_throughput(state, latencies_ms, quotes, seconds);
}

BENCHMARK(BM_QuotePoolBellmanFord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// A router over the synthetic graph: its pools, metadata and route segments, 6 decimals for every
// mint, the hubs as the one token category, and an 8-thread quote pool.
core::Router graph_router(const testing::SyntheticGraph& graph) {
  core::Router router;
  std::vector<amm::SharedAmm> pools;
  graph.amms.for_each([&](const amm::Pubkey& k, const amm::SharedAmm& a) {
    router.amm_key_to_amm_map->map.insert(k, a);
    pools.push_back(a);
  });
  graph.metadata.for_each([&](const amm::Pubkey& k, const core::AmmMetadata& m) {
    router.amm_key_to_amm_metadata_map->insert(k, m);
  });
  core::insert_amms_into_token_route_segments(*router.token_route_segments, pools, false);
  core::DecimalsMap decimals;
  for (const amm::Pubkey& mint : router.token_route_segments->mints()) decimals.emplace(mint, 6);
  router.price_tracker = std::make_shared<core::PriceTracker>(decimals);
  core::TokenCategories categories;
  categories.categories = {
      {.name = "bluechip",
       .mints = std::vector<amm::Pubkey>(graph.hubs().begin(), graph.hubs().end())}};
  router.token_categories = std::make_shared<AsyncRwLock<core::TokenCategories>>(categories);
  router.dynamic_slippage_range_picker =
      std::make_shared<core::DynamicSlippageRangePicker>(categories);
  router.thread_pool = std::make_shared<core::QuotePool>(WORKERS);
  return router;
}

void BM_GetQuote(benchmark::State& state) {
  const auto& graph = bench::graph_with(10'000);
  const auto pairs = bench::pairs_of(graph);
  core::Router router = graph_router(graph);
  std::vector<double> latencies_ms;
  std::size_t next = 0, quotes = 0, failed = 0;
  double seconds = 0;
  for (auto _ : state) {
    boost::asio::io_context io;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < JOBS_PER_ITERATION; ++i) {
      const auto& [input, output] = pairs[next++ % pairs.size()];
      core::QuoteRequest request;
      request.input_mint = input;
      request.output_mint = output;
      request.amount = 10'000'000'000;
      request.slippage_bps = 50;
      request.quote_type = "bellman-ford";
      boost::asio::co_spawn(
          io,
          [&, request]() -> boost::asio::awaitable<void> {
            const auto called = Clock::now();
            auto result = co_await core::get_quote(router, request);
            const std::chrono::duration<double, std::milli> latency = Clock::now() - called;
            latencies_ms.push_back(latency.count());
            if (!result) ++failed;  // pairs the graph has no route for
            benchmark::DoNotOptimize(result);
          },
          boost::asio::detached);
    }
    io.run();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    quotes += JOBS_PER_ITERATION;
  }
  router.thread_pool->join();
  bench::report_quote_throughput(state, latencies_ms, quotes, seconds);
  state.counters["failed"] = static_cast<double>(failed);
}

BENCHMARK(BM_GetQuote)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
