// Quote arithmetic of the two dynamic-fee pool kinds: a DAMM v2 swap with an exponential fee
// schedule and the volatility fee, and GAMMA's volatility fee rate over a full observation ring
// and its reference-phase swap.

#include <benchmark/benchmark.h>

#include "pools/cp_amm/swap.h"
#include "pools/cp_amm/test_fixtures.h"
#include "pools/gamma/swap.h"
#include "pools/gamma/test_fixtures.h"

namespace {

using namespace kestrom::pools;

// Starts from the balanced fixture pool, sets a fee schedule, and enables the volatility fee with
// nonzero accumulated volatility and its windows and factors.
cp_amm::CpAmmPool damm_pool() {
  cp_amm::CpAmmPool pool = cp_amm::testing::balanced_pool();
  pool.fees.schedule = {250'000'000, 1, 1'000, 10, 50};
  pool.fees.volatility.enabled = 1;
  pool.fees.volatility.accumulated_volatility = 1'000'000;
  pool.fees.volatility.price_step = 10;
  pool.fees.volatility.volatility_fee_factor = 5'000;
  pool.fees.volatility.filter_window = 10;
  pool.fees.volatility.decay_window = 120;
  pool.fees.volatility.decay_factor = 5'000;
  return pool;
}

// Arg 1 quotes a to b and Arg 0 quotes b to a. One quote is tried before timing, so a pool that
// refuses the swap marks the run failed.
void BM_CpAmmSwapQuote(benchmark::State& state) {
  const cp_amm::CpAmmPool pool = damm_pool();
  const bool a_to_b = state.range(0) == 1;
  if (!cp_amm::cp_amm_swap_quote(pool, 1'000'000, 5'000, 1'700'000'000, a_to_b))
    state.SkipWithError("the pool refuses the swap");
  std::uint64_t amount = 1'000'000;
  for (auto _ : state) {
    auto quote = cp_amm::cp_amm_swap_quote(pool, amount, 5'000, 1'700'000'000, a_to_b);
    benchmark::DoNotOptimize(quote);
    // The amount changes each iteration, from 1,000,000 to 3,000,001 to 9,000,004. The modulus
    // keeps it at most 1,000,000,007, so the multiplication cannot overflow.
    amount = amount * 3 % 1'000'000'007 + 1;
  }
}
BENCHMARK(BM_CpAmmSwapQuote)->Arg(1)->Arg(0);

// A full ring: one observation a minute for the last 100 minutes (all but the oldest 40 within
// the hour), prices wandering between 900 and 1,100.
gamma::ObservationState full_ring() {
  gamma::ObservationState s;
  kestrom::pools::gamma::u128 cumulative = 1'000'000;
  for (std::size_t i = 0; i < gamma::OBSERVATION_RING_LEN; ++i) {
    // Observation i has time 4,000 + 60·i. Its cumulative value grows by 60 times a price from 900
    // + (i·37) mod 200, so the first observation adds 54,000 to 1,000,000.
    cumulative += 60 * (900 + (i * 37) % 200);
    s.observations[i] = {4'000 + 60 * i, cumulative, 1};
  }
  return s;
}

void BM_GammaVolatilityFeeRate(benchmark::State& state) {
  // The ring is built once; only the rate computation is timed.
  const gamma::ObservationState ring = full_ring();
  for (auto _ : state) {
    auto rate = gamma::gamma_volatility_fee_rate(10'000, ring, 2'500, 0, 0);
    benchmark::DoNotOptimize(rate);
  }
}
BENCHMARK(BM_GammaVolatilityFeeRate);

void BM_GammaReferencePhaseQuote(benchmark::State& state) {
  const gamma::ObservationState ring = full_ring();
  gamma::GammaPoolState pool;
  pool.token_0_reserve = 1'000'000'000;
  pool.token_1_reserve = 2'000'000'000;
  pool.reference_price = 600'000'000;
  pool.phase_start = 9'000;
  pool.phase_length = 3'600;
  pool.reference_band = 200'000;
  pool.leg_share = 100'000;
  pool.leg_minimum_rate = 5'000;
  pool.deviation_fee_multiplier = 2;
  pool.deviation_fee_cap = 30'000;
  pool.time_fee_per_second = 3;
  pool.time_fee_cap = 10'000;
  gamma::AmmConfig config;
  config.trade_fee_rate = 2'500;
  // One quote is tried before timing, and an error marks the run failed with that error's message.
  const auto first = gamma::gamma_dynamic_fee_quote(500'000'000, pool.token_1_reserve, config,
                                                    pool.token_0_reserve, pool, 10'000, ring);
  if (!first) state.SkipWithError(first.error().message().c_str());
  for (auto _ : state) {
    // The inputs are identical every iteration: 500,000,000 in against the pool's token 1 and
    // token 0 reserves, with the same ring and config.
    auto r = gamma::gamma_dynamic_fee_quote(500'000'000, pool.token_1_reserve, config,
                                            pool.token_0_reserve, pool, 10'000, ring);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GammaReferencePhaseQuote);

}  // namespace
