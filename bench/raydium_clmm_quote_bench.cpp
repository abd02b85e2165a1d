// One exact-in quote through a Raydium CLMM pool built from its bytes, crossing many initialised
// ticks over three tick arrays: spacing 10, every tick of the three arrays below the price
// initialised (about 160 crossings), an amount that walks about nine tenths of the way down the
// third array. Also the pool arithmetic alone over the same arrays, without the adapter.
//
// Each repetition is one quote; with --benchmark_repetitions the aggregates give the median.

#include <benchmark/benchmark.h>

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

std::vector<rc::testing::TickLiquidity> ticks() {
  std::vector<rc::testing::TickLiquidity> out;
  for (std::int32_t t = -3 * ARRAY; t < 0; t += SPACING)
    out.push_back({t, -STEP, static_cast<rc::u128>(STEP)});
  return out;
}

struct Bench {
  solana::Pubkey key = solana::Pubkey::from_seed_text("bench:raydium-clmm");
  rc::testing::PoolFixture fx{SPACING, -1, *rc::clmm_sqrt_price_at_tick(-1), LIQUIDITY, ticks()};
  rc::AmmConfig config;
  amm::AccountMap accounts;
  amm::AmmPtr pool;
  std::uint64_t amount = 0;
  std::size_t crossed = 0;

  Bench() {
    const solana::Pubkey program = program_interfaces::RAYDIUM_CLMM_PROGRAM_ID;
    auto& s = fx.pool;
    s.config_key = solana::Pubkey::from_seed_text("bench:clmm-config");
    s.mint_0 = solana::Pubkey::from_seed_text("bench:mint-0");
    s.mint_1 = solana::Pubkey::from_seed_text("bench:mint-1");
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

    auto built =
        core::amm_from_keyed_account({key, accounts[key], std::nullopt}, amm::AmmContext{});
    if (!built || !*built || !(*built)->update(accounts)) std::abort();
    pool = std::move(*built);

    // The input that takes the price nine tenths of the way down the third array.
    const std::int32_t stop = -2 * ARRAY - (ARRAY * 9) / 10;
    const auto r = swap(UINT64_MAX / 4, *rc::clmm_sqrt_price_at_tick(stop));
    if (!r) std::abort();
    amount = r->amount_0;
    crossed = static_cast<std::size_t>((-1 - stop) / SPACING);
  }

  Result<rc::RaydiumClmmSwapResult> swap(std::uint64_t in, rc::u128 limit) const {
    return rc::clmm_swap(config, fx.pool, rc::RaydiumClmmSwapState::of_pool(fx.pool, true),
                         fx.queue(true, 3), &fx.extension, in, limit, true, true, 0);
  }
};

const Bench& bench() {
  static const Bench b;
  return b;
}

void BM_RaydiumClmmQuoteExactInAcrossThreeArrays(benchmark::State& state) {
  const Bench& b = bench();
  const amm::QuoteParams params{b.amount, b.fx.pool.mint_0, b.fx.pool.mint_1,
                                amm::SwapMode::ExactIn};
  for (auto _ : state) {
    auto quote = b.pool->quote(params);
    if (!quote) state.SkipWithError(quote.error().message().c_str());
    benchmark::DoNotOptimize(quote);
  }
  state.counters["ticks_crossed"] = static_cast<double>(b.crossed);
}
BENCHMARK(BM_RaydiumClmmQuoteExactInAcrossThreeArrays);

void BM_RaydiumClmmSwapArithmeticAcrossThreeArrays(benchmark::State& state) {
  const Bench& b = bench();
  const auto queue = b.fx.queue(true, 3);
  for (auto _ : state) {
    auto r =
        rc::clmm_swap(b.config, b.fx.pool, rc::RaydiumClmmSwapState::of_pool(b.fx.pool, true),
                      queue, &b.fx.extension, b.amount, rc::CLMM_MIN_SQRT_PRICE + 1, true, true, 0);
    benchmark::DoNotOptimize(r);
  }
  state.counters["ticks_crossed"] = static_cast<double>(b.crossed);
}
BENCHMARK(BM_RaydiumClmmSwapArithmeticAcrossThreeArrays);

}  // namespace
