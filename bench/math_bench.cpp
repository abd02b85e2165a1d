// Checked multiply-divide over u128 and U256, and Decimal division. The Boost.Multiprecision
// rows are the baseline that the own wide-integer code was measured against.

#include <benchmark/benchmark.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <random>
#include <vector>

#include "math/checked.h"
#include "math/decimal.h"

namespace {

using kestrom::math::Decimal;
using kestrom::math::u128;
using kestrom::math::U256;

// Each benchmark draws from 1,024 inputs built before its timed loop and cycles through them with
// i++ % kInputs, so generating them is never timed.
constexpr std::size_t kInputs = 1024;

struct U256Triple {
  U256 a, b, c;
};

// a and b of 200 to 256 bits, c of 128 to 256 bits: the 512-bit product and long division run.
std::vector<U256Triple> u256_inputs() {
  std::mt19937_64 rng(1);
  // Fills all four limbs with random bits, then shifts right by 0 to 256 − min_bits, so the value
  // is at most 256 and at least min_bits bits wide: for min_bits 200 the shift is 0 to 56.
  auto value = [&](unsigned min_bits) {
    U256 v;
    for (auto& l : v.limbs) l = rng();
    return v >> static_cast<unsigned>(rng() % (257 - min_bits));
  };
  std::vector<U256Triple> out;
  while (out.size() < kInputs) {
    U256Triple t{value(200), value(200), value(128)};
    // Keeps only triples for which mul_div_floor tests true, so the timed calls all take the same
    // path to a result.
    if (kestrom::math::mul_div_floor(t.a, t.b, t.c)) out.push_back(t);
  }
  return out;
}

void BM_MulDivFloorU256(benchmark::State& state) {
  const auto inputs = u256_inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& t = inputs[i++ % kInputs];
    benchmark::DoNotOptimize(kestrom::math::mul_div_floor(t.a, t.b, t.c));
  }
}
BENCHMARK(BM_MulDivFloorU256);

void BM_MulDivFloorU256Boost(benchmark::State& state) {
  using boost::multiprecision::uint256_t;
  using boost::multiprecision::uint512_t;
  auto to_boost = [](const U256& v) {
    uint256_t r = 0;
    // Limbs are shifted in from limbs[3] down to limbs[0], so limbs[3] ends as the top 64 bits and
    // limbs[0] as the lowest.
    for (std::size_t k = 4; k-- > 0;) r = (r << 64) | v.limbs[k];
    return r;
  };
  std::vector<std::array<uint256_t, 3>> inputs;
  for (const auto& t : u256_inputs())
    inputs.push_back({to_boost(t.a), to_boost(t.b), to_boost(t.c)});
  // The product is formed in 512 bits so it cannot wrap; a quotient above this limit becomes 0
  // instead of being truncated to 256 bits.
  const uint512_t limit = uint512_t((std::numeric_limits<uint256_t>::max)());
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& t = inputs[i++ % kInputs];
    const uint512_t q = uint512_t(t[0]) * t[1] / t[2];
    benchmark::DoNotOptimize(q > limit ? uint256_t(0) : uint256_t(q));
  }
}
BENCHMARK(BM_MulDivFloorU256Boost);

// u128 operands whose product passes 128 bits (the 256-bit path) or not (one u128 division).
void BM_MulDivFloorU128(benchmark::State& state) {
  const bool wide = state.range(0) != 0;
  std::mt19937_64 rng(2);
  std::vector<std::array<u128, 3>> inputs;
  while (inputs.size() < kInputs) {
    const unsigned bits = wide ? 100 : 60;
    // 128 random bits shifted down to `bits` wide: two 100-bit operands give a product of up to
    // 200 bits, past u128, while two 60-bit ones stay under 120 bits.
    const u128 a = ((u128{rng()} << 64) | rng()) >> (128 - bits);
    const u128 b = ((u128{rng()} << 64) | rng()) >> (128 - bits);
    // c is at most 108 bits wide, so narrow products divide to small quotients.
    const u128 c = ((u128{rng()} << 64) | rng()) >> 20;
    if (kestrom::math::mul_div_floor(a, b, c)) inputs.push_back({a, b, c});
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& t = inputs[i++ % kInputs];
    benchmark::DoNotOptimize(kestrom::math::mul_div_floor(t[0], t[1], t[2]));
  }
  state.SetLabel(wide ? "256-bit product" : "fits in u128");
}
// Arg(0) is the narrow case and Arg(1) the wide one, reported as two rows.
BENCHMARK(BM_MulDivFloorU128)->Arg(0)->Arg(1);

// Decimal division: a price-like quotient that does not terminate (28 places) and a ratio of two
// small amounts that terminates quickly.
void BM_DecimalDiv(benchmark::State& state) {
  const bool terminating = state.range(0) != 0;
  std::mt19937_64 rng(3);
  std::vector<std::pair<Decimal, Decimal>> inputs;
  while (inputs.size() < kInputs) {
    if (terminating) {
      // An integer below 10^9 over 10^k, k from 0 to 9: the quotient has at most k decimal places.
      inputs.emplace_back(Decimal::from_u64(rng() % 1'000'000'000),
                          *Decimal::pow10(static_cast<std::uint32_t>(rng() % 10)));
    } else {
      // The numerator keeps 62 bits and stays non-negative as int64; | 1 makes the divisor odd and
      // so never zero.
      inputs.emplace_back(*Decimal::try_new(static_cast<std::int64_t>(rng() >> 2), 6),
                          *Decimal::try_new(static_cast<std::int64_t>((rng() >> 20) | 1), 9));
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = inputs[i++ % kInputs];
    benchmark::DoNotOptimize(a.checked_div(b));
  }
  state.SetLabel(terminating ? "amount / 10^decimals" : "non-terminating");
}
BENCHMARK(BM_DecimalDiv)->Arg(0)->Arg(1);

void BM_DecimalMul(benchmark::State& state) {
  std::mt19937_64 rng(4);
  std::vector<std::pair<Decimal, Decimal>> inputs;
  while (inputs.size() < kInputs)
    inputs.emplace_back(*Decimal::try_new(static_cast<std::int64_t>(rng() >> 1), 9),
                        *Decimal::try_new(static_cast<std::int64_t>(rng() >> 1), 12));
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = inputs[i++ % kInputs];
    benchmark::DoNotOptimize(a.checked_mul(b));
  }
}
BENCHMARK(BM_DecimalMul);

}  // namespace
