// The in-process side of the quote load benchmark (bench/quote_load.sh): the router's
// `get_quote` over the synthetic market set of 10,000 Token Swap pools, loaded from its market
// file through a node double as the server loads it, with the compiled-in token categories and
// an 8-thread quote pool. The requests are the script's GET /quote targets read by the server's
// own query reader. CALLERS coroutines each await one quote after another, as the server's
// serving threads do; `quotes_per_s` is the throughput, `p50_ms` and `p99_ms` the latency of one
// `get_quote` from the call to its answer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async_rw_lock.h"
#include "bench/quote_throughput.h"
#include "bench/synthetic_markets.h"
#include "core/price_tracker.h"
#include "core/router/get_quote.h"
#include "core/slippage/dynamic_slippage_range_picker.h"
#include "core/slippage/token_category_documents.h"
#include "swap-api/types/quote_query.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

using namespace kestrom;
using Clock = std::chrono::steady_clock;

constexpr std::size_t QUOTE_THREADS = 8;
constexpr std::size_t CALLERS = 8;
constexpr std::size_t QUOTES_PER_CALLER = 64;

struct Fixture {
  testing::MarketFileRouter file;
  std::vector<core::QuoteRequest> requests;
};

Fixture* build_fixture() {
  auto set = bench::build_synthetic_market_set();
  if (!set) return nullptr;
  const auto dir = std::filesystem::temp_directory_path() / "kestrom_quote_load_bench";
  std::filesystem::create_directories(dir);
  if (!bench::write_synthetic_market_files(*set, dir)) return nullptr;
  testing::MarketFileRouterOptions options;
  options.directory = dir;
  options.quote_threads = QUOTE_THREADS;
  auto file = testing::market_file_router(std::move(options));
  std::filesystem::remove_all(dir);
  if (!file) return nullptr;
  auto fixture = new Fixture{std::move(*file), {}};
  core::Router& router = fixture->file.router;
  auto client = solana::rpc::RpcClient::new_http(fixture->file.node->url());
  auto repository = testing::run_awaitable(core::fetch_mints_into_repository(*client, set->mints));
  if (!repository) return nullptr;
  router.mint_repository = std::shared_ptr<core::MintRepository>(std::move(*repository));
  router.price_tracker =
      std::make_shared<core::PriceTracker>(router.mint_repository->decimals_map());
  auto categories = core::default_token_categories();
  if (!categories) return nullptr;
  router.dynamic_slippage_range_picker =
      std::make_shared<core::DynamicSlippageRangePicker>(*categories);
  router.token_categories =
      std::make_shared<AsyncRwLock<core::TokenCategories>>(std::move(*categories));
  for (const std::string& target : set->quote_targets) {
    auto form = api::quote_query_form_from_query(target.substr(target.find('?') + 1));
    if (!form) return nullptr;
    auto request = api::quote_request_from_query(std::move(*form));
    if (!request) return nullptr;
    fixture->requests.push_back(std::move(*request));
  }
  return fixture;
}

void BM_GetQuoteSyntheticMarkets(benchmark::State& state) {
  static Fixture* fixture = build_fixture();
  if (fixture == nullptr) {
    state.SkipWithError("the synthetic market set could not be loaded");
    return;
  }
  const core::Router& router = fixture->file.router;
  std::vector<double> latencies_ms;
  std::size_t next = 0, quotes = 0, failed = 0;
  double seconds = 0;
  for (auto _ : state) {
    boost::asio::io_context io;
    const auto start = Clock::now();
    for (std::size_t c = 0; c < CALLERS; ++c) {
      boost::asio::co_spawn(
          io,
          [&]() -> boost::asio::awaitable<void> {
            for (std::size_t i = 0; i < QUOTES_PER_CALLER; ++i) {
              const core::QuoteRequest& request =
                  fixture->requests[next++ % fixture->requests.size()];
              const auto called = Clock::now();
              auto result = co_await core::get_quote(router, request);
              const std::chrono::duration<double, std::milli> latency = Clock::now() - called;
              latencies_ms.push_back(latency.count());
              if (!result) ++failed;
              benchmark::DoNotOptimize(result);
            }
          },
          boost::asio::detached);
    }
    io.run();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    quotes += CALLERS * QUOTES_PER_CALLER;
  }
  bench::report_quote_throughput(state, latencies_ms, quotes, seconds);
  state.counters["failed"] = static_cast<double>(failed);
}

BENCHMARK(BM_GetQuoteSyntheticMarkets)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(32);

}  // namespace
