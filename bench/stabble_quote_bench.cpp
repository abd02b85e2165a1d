// Quote arithmetic of the Stabble pools: a stable-swap quote (invariant and balance solver on
// 192-bit intermediates) over two and five tokens, and a weighted quote whose weight ratio takes
// the general Q30 power (70/30) or a squaring shortcut (equal weights).

#include <benchmark/benchmark.h>

#include "pools/stabble/stable_math.h"
#include "pools/stabble/test_fixtures.h"
#include "pools/stabble/weighted_math.h"

namespace {

using namespace kestrom::pools::stabble;
using kestrom::solana::Pubkey;

// The seed text makes each index k map to one fixed mint, the same in both benchmarks.
Pubkey mint(int k) {
  return Pubkey::from_seed_text("kestrom-bench:stabble:" + std::to_string(k));
}

void BM_StabbleStableSwapQuote(benchmark::State& state) {
  StablePool pool;
  pool.initial_amp = 500;
  pool.target_amp = 500;
  pool.swap_fee = 300'000;
  const std::uint64_t balances[] = {776'199'829'833'940'141, 2'206'504'616'663'253'113,
                                    1'763'368'950'384'576'155, 38'416'709'841'306'561,
                                    18'833'762'826'780};
  // The argument is the token count, 2 or 5; only that many balances are taken, so it cannot
  // exceed the five listed.
  for (int k = 0; k < state.range(0); ++k)
    pool.tokens.push_back(testing::token(mint(k), balances[k]));
  // One untimed quote of 1,000,000,000 from token 0 to token 1 checks that the pool accepts the
  // swap; a refusal skips the run before the timed loop starts.
  if (!stabble_stable_swap_quote(pool, 0, 0, 1, 1'000'000'000, 0))
    state.SkipWithError("the pool refuses the swap");
  std::uint64_t amount = 1'000'000'000;
  for (auto _ : state) {
    auto quote = stabble_stable_swap_quote(pool, 0, 0, 1, amount, 0);
    benchmark::DoNotOptimize(quote);
    // The next amount is 3a mod 1,000,000,000,007 plus 1, e.g. 1,000,000,000 then 3,000,000,001
    // then 9,000,000,004, so each quote gets a fresh input, and 3a stays far below 2^64.
    amount = amount * 3 % 1'000'000'000'007 + 1;
  }
}
BENCHMARK(BM_StabbleStableSwapQuote)->Arg(2)->Arg(5);

void BM_StabbleWeightedSwapQuote(benchmark::State& state) {
  WeightedPool pool;
  pool.quote_gate = 1;
  pool.swap_fee = 2'500'000;
  // The argument is token 0's weight out of 1,000,000,000 and token 1 gets the rest: 700,000,000
  // gives 70/30, 500,000,000 equal weights.
  const std::uint64_t weight_in = static_cast<std::uint64_t>(state.range(0));
  pool.tokens = {testing::weighted_token(mint(0), 538'787'471'887'000'000, weight_in),
                 testing::weighted_token(mint(1), 898'152'463'000'000, 1'000'000'000 - weight_in)};
  if (!stabble_weighted_swap_quote(pool, 0, 1, 100'000'000'000, 0))
    state.SkipWithError("the pool refuses the swap");
  std::uint64_t amount = 100'000'000'000;
  for (auto _ : state) {
    auto quote = stabble_weighted_swap_quote(pool, 0, 1, amount, 0);
    benchmark::DoNotOptimize(quote);
    amount = amount * 3 % 1'000'000'000'007 + 1;
  }
}
BENCHMARK(BM_StabbleWeightedSwapQuote)->Arg(700'000'000)->Arg(500'000'000);

}  // namespace
