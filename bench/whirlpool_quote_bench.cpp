// One exact-in quote through a Whirlpool pool built from its bytes, crossing initialised ticks
// over three tick arrays: spacing 8, every tick of the three arrays below the price initialised,
// amounts that cross 10, 100 and 250 of them (the last walks about five sixths of the way down
// the third array), with the arrays in the fixed or the dynamic account layout. Also the pool
// arithmetic alone over the same arrays, without the adapter.
//
// Each repetition is one quote; with --benchmark_repetitions the aggregates give the median.

#include <benchmark/benchmark.h>

#include "core/amms/registry.h"
#include "core/testing/token_accounts.h"
#include "pools/whirlpool/swap.h"
#include "pools/whirlpool/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"

namespace {

using namespace kestrom;
namespace wp = pools::whirlpool;

constexpr std::uint16_t SPACING = 8;
constexpr std::int32_t ARRAY = wp::TICKS_PER_ARRAY * SPACING;  // 704 ticks
constexpr wp::u128 LIQUIDITY = 1'000'000'000'000'000;
constexpr wp::i128 STEP = 1'000'000'000'000;  // added at every tick crossed moving down

struct Bench {
  solana::Pubkey key = solana::Pubkey::from_seed_text("bench:whirlpool");
  wp::WhirlpoolState state;
  std::vector<wp::WhirlpoolTickArray> arrays;
  amm::AmmPtr pool;
  amm::AmmPtr dynamic_pool;

  Bench() {
    state.tick_spacing = SPACING;
    state.fee_tier_number = SPACING;
    state.fee_rate = 3000;
    state.protocol_fee_rate = 1300;
    state.liquidity = LIQUIDITY;
    state.sqrt_price = wp::tick_to_sqrt_price(-1);  // just below tick 0, in the array from −704
    state.current_tick = -1;
    state.token_mint_a = solana::Pubkey::from_seed_text("bench:mint-a");
    state.token_mint_b = solana::Pubkey::from_seed_text("bench:mint-b");
    for (const std::int32_t start : {-ARRAY, -2 * ARRAY, -3 * ARRAY}) {
      std::vector<std::pair<int, wp::i128>> ticks;
      for (int i = 0; i < wp::TICKS_PER_ARRAY; ++i) ticks.emplace_back(i, -STEP);
      arrays.push_back(wp::testing::tick_array(start, ticks, key));
    }
    pool = built(false);
    dynamic_pool = built(true);
  }

  amm::AmmPtr built(bool dynamic) const {
    const solana::Pubkey program = program_interfaces::WHIRLPOOL_PROGRAM_ID;
    amm::AccountMap accounts;
    accounts[key] = testing::program_account(wp::testing::pool_account_data(state), program);
    for (const auto& a : arrays) {
      accounts[wp::tick_array_address(program, key, a.start_tick_index).first] =
          testing::program_account(
              dynamic ? wp::testing::dynamic_tick_array_data(a) : wp::testing::tick_array_data(a),
              program);
    }
    accounts[state.token_mint_a] =
        testing::program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID);
    accounts[state.token_mint_b] =
        testing::program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID);
    auto made = core::amm_from_keyed_account({key, accounts[key], std::nullopt}, amm::AmmContext{});
    if (!made || !*made || !(*made)->update(accounts)) std::abort();
    return std::move(*made);
  }

  // The input that takes the price half a spacing past the `crossed`-th initialised tick below.
  std::uint64_t amount_crossing(std::int32_t crossed) const {
    const std::int32_t stop = -crossed * SPACING - SPACING / 2;
    const auto r =
        wp::whirlpool_swap(state, sequence(), UINT64_MAX / 4, wp::tick_to_sqrt_price(stop), true,
                           true, UINT64_MAX, nullptr);
    if (!r) std::abort();
    return r->amount_a;
  }

  wp::TickArraySequence sequence() const {
    return wp::TickArraySequence(wp::TickArrayView::loaded(arrays[0]),
                                 wp::TickArrayView::loaded(arrays[1]),
                                 wp::TickArrayView::loaded(arrays[2]));
  }
};

const Bench& bench() {
  static const Bench b;
  return b;
}

// Arguments: ticks crossed, and 1 for arrays in the dynamic layout.
void BM_WhirlpoolQuoteExactIn(benchmark::State& state) {
  const Bench& b = bench();
  const auto crossed = static_cast<std::int32_t>(state.range(0));
  const amm::Amm& pool = state.range(1) != 0 ? *b.dynamic_pool : *b.pool;
  const amm::QuoteParams params{b.amount_crossing(crossed), b.state.token_mint_a,
                                b.state.token_mint_b, amm::SwapMode::ExactIn};
  for (auto _ : state) {
    auto quote = pool.quote(params);
    if (!quote) state.SkipWithError(quote.error().message().c_str());
    benchmark::DoNotOptimize(quote);
  }
  state.counters["ticks_crossed"] = crossed;
}
BENCHMARK(BM_WhirlpoolQuoteExactIn)->ArgsProduct({{10, 100, 250}, {0, 1}});

void BM_WhirlpoolSwapArithmetic(benchmark::State& state) {
  const Bench& b = bench();
  const auto crossed = static_cast<std::int32_t>(state.range(0));
  const std::uint64_t amount = b.amount_crossing(crossed);
  const auto sequence = b.sequence();
  for (auto _ : state) {
    auto r = wp::whirlpool_swap(b.state, sequence, amount, wp::MIN_SQRT_PRICE, true, true,
                                UINT64_MAX, nullptr);
    benchmark::DoNotOptimize(r);
  }
  state.counters["ticks_crossed"] = crossed;
}
BENCHMARK(BM_WhirlpoolSwapArithmetic)->Arg(10)->Arg(100)->Arg(250);

}  // namespace
