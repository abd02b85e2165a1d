// One tick of the account update loop with 10,000 changed accounts read by 5,000 pools (two
// accounts each): the buffered changes written into the account map under its write lock, then
// each pool updated once. The iteration time is the tick; `write_lock_ms` is how long the tick
// held the map's write lock. Run with repetitions for medians:
//   build/bench/account_updates_bench --benchmark_repetitions=20 --benchmark_report_aggregates_only

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/async_rw_lock.h"
#include "base/testing/run_awaitable.h"
#include "core/account_updates/account_update_loop.h"
#include "core/router/router_setup.h"
#include "core/testing/counting_pool.h"

namespace {

using namespace kestrom;
using solana::Account;
using solana::Pubkey;

// Gives 10,000 accounts in all, each read by exactly one pool.
constexpr std::size_t POOLS = 5'000;
constexpr std::size_t ACCOUNTS_PER_POOL = 2;

// Builds a 165-byte account whose first four bytes hold `version` in native byte order, so bumping
// the version changes every account's data.
Account pool_account(std::uint32_t version) {
  Account account{1, std::vector<std::uint8_t>(165), Pubkey::from_seed_text("bench owner"), false,
                  0};
  std::memcpy(account.data.data(), &version, sizeof(version));
  return account;
}

// Setup names each pool's two accounts by pool and index and seeds all of them at version 0 in the
// initial map. The pools go into the router before the loop is built and started.
void BM_AccountUpdateTick(benchmark::State& state) {
  core::Router router;
  std::vector<Pubkey> accounts;
  std::vector<amm::SharedAmm> pools;
  amm::AccountMap initial;
  for (std::size_t p = 0; p < POOLS; ++p) {
    std::vector<Pubkey> reads;
    for (std::size_t a = 0; a < ACCOUNTS_PER_POOL; ++a) {
      reads.push_back(
          Pubkey::from_seed_text("bench account " + std::to_string(p) + "/" + std::to_string(a)));
      accounts.push_back(reads.back());
      initial.emplace(reads.back(), pool_account(0));
    }
    pools.push_back(std::make_shared<const kestrom::testing::CountingPool>(
        Pubkey::from_seed_text("bench pool " + std::to_string(p)), reads, router.clock_ref,
        std::make_shared<kestrom::testing::PoolLog>(), std::nullopt));
  }
  kestrom::testing::install_pools(router, std::move(pools));
  router.key_to_account_map = std::make_shared<AsyncRwLock<amm::AccountMap>>(std::move(initial));
  core::AccountUpdateLoop loop(router, router.subscription_command_sender);
  // The loop is started once outside the measured region.
  kestrom::testing::run_awaitable(loop.start());

  std::uint32_t version = 0;
  std::uint64_t slot = 1;
  double write_lock_ms = 0;
  // Each iteration bumps the version, so the account data differs from the last tick, and the
  // slot, so each batch carries a later slot than the previous one.
  for (auto _ : state) {
    ++version;
    ++slot;
    std::vector<core::GeyserUpdate> updates;
    updates.reserve(accounts.size());
    for (const Pubkey& key : accounts) {
      updates.push_back(core::StreamedAccountUpdate{key, pool_account(version), slot, 1});
    }
    // The updates are buffered before `start` is taken, so building and handing them over is not
    // counted in the tick's time.
    loop.handle_geyser_updates(std::move(updates));
    const auto start = std::chrono::steady_clock::now();
    auto stats = kestrom::testing::run_awaitable(loop.tick());
    // With UseManualTime this interval, not the loop's wall time, is the reported iteration time.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    write_lock_ms += std::chrono::duration<double, std::milli>(stats.write_lock_held).count();
    // When the tick changed fewer than all accounts or updated fewer than all pools, the run is
    // marked failed and the loop is left.
    if (stats.changed != accounts.size() || stats.amms.mutated_amms != POOLS) {
      state.SkipWithError("the tick did not change every account and pool");
      break;
    }
  }
  // kAvgIterations divides the summed milliseconds by the iteration count, which gives the mean
  // write-lock time per tick.
  state.counters["write_lock_ms"] =
      benchmark::Counter(write_lock_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AccountUpdateTick)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
