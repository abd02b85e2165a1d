// One exact-in quote through a Meteora DLMM pair built from its bytes, walking down across three
// bin arrays: bin step 25, active bin 0, every bin of arrays 0, −1 and −2 holding 10^9 of Y, an
// amount of X that empties about nine tenths of the 141 bins down to the third array's bottom.
// Also the bin walk alone over the same arrays, without the adapter, and quotes that cross 10 and
// 100 bins, with every bin's Y in its reserve or half of it in limit orders resting there.
//
// Each repetition is one quote; with --benchmark_repetitions the aggregates give the median.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "core/amms/registry.h"
#include "core/testing/token_accounts.h"
#include "pools/meteora_dlmm/swap.h"
#include "pools/meteora_dlmm/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"

namespace {

using namespace kestrom;
namespace dlmm = pools::meteora_dlmm;

constexpr std::uint64_t PER_BIN = 1'000'000'000;
constexpr std::int64_t NOW = 1'000;

struct Bench {
  solana::Pubkey key = solana::Pubkey::from_seed_text("bench:meteora-dlmm");
  dlmm::LbPair pair = dlmm::testing::make_pair(0);
  bool with_orders = false;
  std::map<std::int32_t, dlmm::BinArray> arrays;
  amm::AmmPtr pool;
  std::uint64_t amount = 0;

  explicit Bench(bool orders = false) : with_orders(orders) {
    const solana::Pubkey program = program_interfaces::METEORA_DLMM_PROGRAM_ID;
    amm::AccountMap accounts;
    for (const std::int32_t index : {-2, -1, 0}) {
      dlmm::BinArray array = dlmm::testing::make_array(index);
      for (auto& bin : array.bins) {
        bin = dlmm::Bin{0, orders ? PER_BIN / 2 : PER_BIN, 0};
        if (orders) bin.processed_order_remaining = bin.open_order_amount = PER_BIN / 4;
      }
      arrays[index] = array;
      dlmm::testing::set_pair_bit(pair, index);
      accounts[dlmm::dlmm_bin_array_address(key, index)] =
          testing::program_account(dlmm::testing::bin_array_data(array), program);
    }
    accounts[key] = testing::program_account(dlmm::testing::pair_account_data(pair), program);
    accounts[pair.mint_x] =
        testing::program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID);
    accounts[pair.mint_y] =
        testing::program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID);

    amm::AmmContext context;
    context.clock_ref.unix_timestamp->store(NOW);
    auto built = core::amm_from_keyed_account({key, accounts[key], std::nullopt}, context);
    if (!built || !*built || !(*built)->update(accounts)) std::abort();
    pool = std::move(*built);

    // The largest input the three arrays can fill, found by bisection; the benchmark sells nine
    // tenths of it.
    // (Tiny inputs fail too, their output rounding to 0: start from one bin's worth.)
    std::uint64_t low = PER_BIN, high = 2 * PER_BIN;
    if (!walk(low)) std::abort();
    while (walk(high)) high *= 2;
    while (high - low > 1) {
      const std::uint64_t mid = low + (high - low) / 2;
      (walk(mid) ? low : high) = mid;
    }
    amount = low / 10 * 9;
    if (!walk(amount)) std::abort();
  }

  std::vector<const dlmm::BinArray*> downwards() const {
    return {&arrays.at(0), &arrays.at(-1), &arrays.at(-2)};
  }
  bool walk(std::uint64_t in) const {
    return dlmm::walk_bins_exact_in(pair, downwards(), nullptr, in, true, NOW, 0).has_value();
  }
  // The smallest input whose output reaches into bin `bins` below the active one: the quote
  // empties `bins` bins and prices one more.
  std::uint64_t amount_crossing(std::uint64_t bins) const {
    const auto out = [&](std::uint64_t in) {
      const auto r = dlmm::walk_bins_exact_in(pair, downwards(), nullptr, in, true, NOW, 0);
      return r ? r->amount_out : 0;
    };
    std::uint64_t low = 1, high = amount;
    while (high - low > 1) {
      const std::uint64_t mid = low + (high - low) / 2;
      (out(mid) > bins * PER_BIN ? high : low) = mid;
    }
    return high;
  }
};

const Bench& bench() {
  static const Bench b;
  return b;
}

const Bench& bench_with_orders() {
  static const Bench b(true);
  return b;
}

void BM_MeteoraDlmmQuoteExactInAcrossThreeArrays(benchmark::State& state) {
  const Bench& b = bench();
  const amm::QuoteParams params{b.amount, b.pair.mint_x, b.pair.mint_y, amm::SwapMode::ExactIn};
  std::uint64_t out = 0;
  for (auto _ : state) {
    auto quote = b.pool->quote(params);
    if (!quote) {
      state.SkipWithError(quote.error().message().c_str());
      break;
    }
    out = quote->out_amount;
    benchmark::DoNotOptimize(quote);
  }
  state.counters["bins_emptied"] = static_cast<double>(out / PER_BIN);
}
BENCHMARK(BM_MeteoraDlmmQuoteExactInAcrossThreeArrays);

void BM_MeteoraDlmmBinWalkAcrossThreeArrays(benchmark::State& state) {
  const Bench& b = bench();
  const auto arrays = b.downwards();
  for (auto _ : state) {
    auto r = dlmm::walk_bins_exact_in(b.pair, arrays, nullptr, b.amount, true, NOW, 0);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MeteoraDlmmBinWalkAcrossThreeArrays);

// One quote through the adapter that crosses range(0) bins; range(1) 1 puts half of every bin's Y
// in limit orders.
void BM_MeteoraDlmmQuoteCrossingBins(benchmark::State& state) {
  const Bench& b = state.range(1) != 0 ? bench_with_orders() : bench();
  const std::uint64_t amount = b.amount_crossing(static_cast<std::uint64_t>(state.range(0)));
  const amm::QuoteParams params{amount, b.pair.mint_x, b.pair.mint_y, amm::SwapMode::ExactIn};
  for (auto _ : state) {
    auto quote = b.pool->quote(params);
    if (!quote) {
      state.SkipWithError(quote.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(quote);
  }
}
BENCHMARK(BM_MeteoraDlmmQuoteCrossingBins)->ArgsProduct({{10, 100}, {0, 1}});

}  // namespace
