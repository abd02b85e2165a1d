// Start-up market loading: 10,000 constant-product (token-swap) markets read from a market file,
// their accounts and the pools' vaults and mints fetched from the node double over JSON-RPC on
// 127.0.0.1, each pool built and updated once. "markets/s" counts markets loaded per second of
// wall time; "peak_rss_MiB" is the process's peak resident set after the runs.
//
// With_pauses keeps the loader's 0.5 s pause after every fetched batch of 5,000 keys (which
// bounds its rate); Without_pauses drops the pauses to show the cost of the work itself.

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "common/client_extension.h"
#include "core/amms/loader.h"
#include "core/testing/market_file.h"
#include "solana/rpc/testing/node_double.h"

namespace {

using namespace kestrom;

constexpr std::size_t MARKETS = 10'000;
constexpr std::size_t MINTS = 200;

// The same fetcher with no pause between batches.
class NoPauseFetcher final : public core::BatchedAccountFetcher {
 public:
  explicit NoPauseFetcher(core::BatchedAccountFetcher& inner) : inner_(inner) {}
  boost::asio::awaitable<Result<core::BatchedAccounts>> get_multiple_accounts_batched(
      std::vector<solana::Pubkey> keys, std::size_t batch_size,
      std::optional<std::chrono::milliseconds>) override {
    co_return co_await inner_.get_multiple_accounts_batched(std::move(keys), batch_size,
                                                            std::chrono::milliseconds{0});
  }

 private:
  core::BatchedAccountFetcher& inner_;
};

struct Setup {
  std::unique_ptr<solana::rpc::testing::NodeDouble> node;
  std::filesystem::path market_file;
  std::unique_ptr<common::RpcBatchedAccountFetcher> fetcher;

  Setup() {
    node = solana::rpc::testing::NodeDouble::start().value();
    std::vector<core::Market> markets;
    markets.reserve(MARKETS);
    for (std::size_t i = 0; i < MARKETS; ++i) {
      const auto mint_a = kestrom::testing::fixture_mint(std::to_string(i % MINTS));
      const auto mint_b = kestrom::testing::fixture_mint(std::to_string((i * 7 + 1) % MINTS));
      const auto pool = kestrom::testing::token_swap_pool(
          "bench-" + std::to_string(i), mint_a, mint_b, 1'000'000'000 + i, 2'000'000'000 + i);
      markets.push_back({pool.pool.key, pool.pool.account.owner, std::nullopt});
      for (const auto& [key, account] : pool.all()) node->put_account(key, account);
    }
    market_file = std::filesystem::temp_directory_path() / "kestrom_market_loading_bench.json";
    std::ofstream(market_file) << kestrom::testing::markets_json(markets);
    fetcher = std::make_unique<common::RpcBatchedAccountFetcher>(
        solana::rpc::RpcClient::new_http(node->url()));
  }
  ~Setup() { std::filesystem::remove(market_file); }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void load(benchmark::State& state, bool pauses) {
  log::set_filter("warn");
  Setup& s = setup();
  NoPauseFetcher no_pause(*s.fetcher);
  core::BatchedAccountFetcher& fetcher =
      pauses ? static_cast<core::BatchedAccountFetcher&>(*s.fetcher) : no_pause;
  for (auto _ : state) {
    core::LoadAmmsOptions options;
    options.market_source = {core::MarketCacheKind::File{s.market_file}};
    options.enable_new_dexes = true;
    options.sanctum_lst_list_url.clear();  // the compiled-in list: nothing leaves loopback
    auto loaded = kestrom::testing::run_awaitable(core::load_amms(std::move(options), fetcher));
    if (!loaded || loaded->amms.size() != MARKETS) {
      state.SkipWithError(loaded ? "wrong pool count" : loaded.error().full_message().c_str());
      break;
    }
    benchmark::DoNotOptimize(loaded->amms.data());
  }
  state.counters["markets/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * MARKETS), benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void With_pauses(benchmark::State& state) {
  load(state, true);
}
void Without_pauses(benchmark::State& state) {
  load(state, false);
}

BENCHMARK(Without_pauses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(With_pauses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
