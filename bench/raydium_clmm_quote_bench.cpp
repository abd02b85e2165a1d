// One exact-in quote through a Raydium CLMM pool built from its bytes, crossing 10 or 100
// initialised ticks: spacing 10, every tick of the three arrays below the price initialised, an
// amount that takes the price half a spacing past the last tick to cross. The classic pool, and
// the same pool with every newer feature at its most costly: a dynamic fee whose accumulator
// never reaches its cap (one sub-step per spacing), the fee taken from the output, and limit
// orders on every tick crossed. Also the pool arithmetic alone, without the adapter.
//
// Each repetition is one quote; with --benchmark_repetitions the aggregates give the median.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "core/amms/registry.h"
#include "core/testing/token_accounts.h"
#include "pools/raydium_clmm/swap.h"
#include "pools/raydium_clmm/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"

namespace {

using namespace kestrom;
namespace rc = pools::raydium_clmm;

constexpr std::uint16_t SPACING = 10;
constexpr std::int32_t ARRAY = rc::TICK_ARRAY_SIZE * SPACING;  // 600 ticks
constexpr rc::u128 LIQUIDITY = 1'000'000'000'000'000;
constexpr rc::i128 STEP = 1'000'000'000'000;  // added at every tick crossed moving down
constexpr std::int64_t NOW = 1'700'000'000;

std::vector<rc::testing::TickLiquidity> ticks(bool orders) {
  std::vector<rc::testing::TickLiquidity> out;
  for (std::int32_t t = -3 * ARRAY; t < 0; t += SPACING)
    out.push_back(
        {t, -STEP, static_cast<rc::u128>(STEP), orders ? 1'000'000u : 0u, orders ? 500'000u : 0u});
  return out;
}

struct Bench {
  solana::Pubkey key = solana::Pubkey::from_seed_text("bench:raydium-clmm");
  rc::testing::PoolFixture fx;
  rc::AmmConfig config;
  amm::AccountMap accounts;
  amm::AmmContext context;
  amm::AmmPtr pool;
  std::uint64_t amount = 0;

  Bench(bool features, std::size_t crossed)
      : fx(SPACING, -1, *rc::clmm_sqrt_price_at_tick(-1), LIQUIDITY, ticks(features)) {
    const solana::Pubkey program = program_interfaces::RAYDIUM_CLMM_PROGRAM_ID;
    auto& s = fx.pool;
    s.config_key = solana::Pubkey::from_seed_text("bench:clmm-config");
    s.mint_0 = solana::Pubkey::from_seed_text("bench:mint-0");
    s.mint_1 = solana::Pubkey::from_seed_text("bench:mint-1");
    if (features) {
      s.fee_on = static_cast<std::uint8_t>(rc::CollectFeeOn::Token1Only);
      s.dynamic_fee = {.filter_period = 10,
                       .decay_period = 60,
                       .reduction_factor = 5000,
                       .dynamic_fee_control = 10'000,
                       .max_volatility_accumulator = 4'000'000,
                       .last_update_timestamp = NOW};
    }
    context.clock_ref.unix_timestamp->store(NOW);
    config.trade_fee_rate = 2500;
    config.protocol_fee_rate = 120'000;
    config.fund_fee_rate = 40'000;
    accounts[key] = testing::program_account(rc::testing::pool_account_data(s), program);
    accounts[s.config_key] =
        testing::program_account(rc::testing::amm_config_data(config), program);
    accounts[rc::clmm_bitmap_extension_address(key)] =
        testing::program_account(rc::testing::extension_data(fx.extension), program);
    for (const auto& [start, array] : fx.arrays) {
      accounts[rc::clmm_tick_array_address(key, start)] =
          testing::program_account(rc::testing::tick_array_data(array), program);
    }
    accounts[s.mint_0] = testing::program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID);
    accounts[s.mint_1] = testing::program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID);

    auto built = core::amm_from_keyed_account({key, accounts[key], std::nullopt}, context);
    if (!built || !*built || !(*built)->update(accounts)) std::abort();
    pool = std::move(*built);

    // The input that takes the price half a spacing past the last tick to cross.
    const std::int32_t stop = -static_cast<std::int32_t>(crossed) * SPACING - SPACING / 2;
    const auto r = swap(UINT64_MAX / 4, *rc::clmm_sqrt_price_at_tick(stop));
    if (!r) std::abort();
    amount = r->amount_0;
  }

  Result<rc::RaydiumClmmSwapResult> swap(std::uint64_t in, rc::u128 limit) const {
    return rc::clmm_swap(config, fx.pool, rc::RaydiumClmmSwapState::of_pool(fx.pool, true),
                         fx.queue(true), &fx.extension, in, limit, true, true, NOW);
  }
};

const Bench& bench(const benchmark::State& state) {
  static std::map<std::pair<bool, std::size_t>, std::unique_ptr<Bench>> cache;
  const std::pair key{state.range(1) != 0, static_cast<std::size_t>(state.range(0))};
  auto& b = cache[key];
  if (!b) b = std::make_unique<Bench>(key.first, key.second);
  return *b;
}

void BM_RaydiumClmmQuoteExactIn(benchmark::State& state) {
  const Bench& b = bench(state);
  const amm::QuoteParams params{b.amount, b.fx.pool.mint_0, b.fx.pool.mint_1,
                                amm::SwapMode::ExactIn};
  for (auto _ : state) {
    auto quote = b.pool->quote(params);
    if (!quote) state.SkipWithError(quote.error().message().c_str());
    benchmark::DoNotOptimize(quote);
  }
}
BENCHMARK(BM_RaydiumClmmQuoteExactIn)
    ->ArgsProduct({{10, 100}, {0, 1}})
    ->ArgNames({"crossed", "features"});

void BM_RaydiumClmmSwapArithmetic(benchmark::State& state) {
  const Bench& b = bench(state);
  const auto queue = b.fx.queue(true);
  for (auto _ : state) {
    auto r = rc::clmm_swap(b.config, b.fx.pool, rc::RaydiumClmmSwapState::of_pool(b.fx.pool, true),
                           queue, &b.fx.extension, b.amount, rc::CLMM_MIN_SQRT_PRICE + 1, true,
                           true, NOW);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RaydiumClmmSwapArithmetic)
    ->ArgsProduct({{10, 100}, {0, 1}})
    ->ArgNames({"crossed", "features"});

}  // namespace
