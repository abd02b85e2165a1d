#include "pools/obric_v2/swap.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::obric_v2 {
namespace {

constexpr std::uint64_t T = 1'000'000'000;

// X and Y at one price: K = 10^18 puts the curve's centre at s = 10^9 = T, so the virtual X
// balance equals the real one. Base fee 0.3%; surcharge thresholds r = 2, 4, 6 and 8, where
// r = distance x 500 / T.
SSTradingPair at_par() {
  SSTradingPair p;
  p.concentration = 1'000'000'000'000'000'000;
  p.target_x = T;
  p.price_x = 100'000'000;
  p.price_y = 100'000'000;
  p.fee_ppm = 3'000;
  p.deviation_steps = {1, 2, 3, 4};
  p.surcharge_steps = {5, 10, 20, 40};
  return p;
}

std::string outcome(const Result<ObricSwapOutcome>& r) {
  if (!r) {
    const auto* a = program_interfaces::anchor_error(r.error());
    return a ? a->name : r.error().message();
  }
  return std::to_string(r->out) + "+" + std::to_string(r->fee);
}

TEST(ObricSwap, IntegerSquareRoot) {
  const u128 max = ~u128{0};
  EXPECT_EQ(isqrt_u128(0), u128{0});
  EXPECT_EQ(isqrt_u128(3), u128{1});
  EXPECT_EQ(isqrt_u128(4), u128{2});
  EXPECT_EQ(isqrt_u128(1'000'000'000'000'000'000), u128{1'000'000'000});
  EXPECT_EQ(isqrt_u128(max), u128{std::numeric_limits<std::uint64_t>::max()});
  const u128 r = u128{4'294'967'311};
  EXPECT_EQ(isqrt_u128(r * r - 1), r - 1);
  EXPECT_EQ(isqrt_u128(r * r), r);
}

TEST(ObricSwap, DeviationSurchargeSteps) {
  const auto p = at_par();
  struct Case {
    std::uint64_t before, after;
    std::uint64_t surcharge;
  };
  // r = floor(distance x 500 / T): 4 up to 9,999,999 away from T, 5 from 10^7.
  const Case cases[] = {
      {T, T + 5'999'999, 0},                  // r = 2: within the first step
      {T, T + 6'000'000, 50},                 // r = 3
      {T, T + 9'999'999, 50},                 // r = 4 = 2 x t1: still s0
      {T, T + 10'000'000, 100},               // r = 5: s1
      {T, T - 10'000'000, 100},               // below the target alike
      {T, T + 17'000'000, 200},               // r = 8 = 2 x t3: s2
      {T, T + 18'000'000, 400},               // r = 9: s3
      {T + 20'000'000, T + 10'000'000, 0},    // toward the target
      {T - 10'000'000, T + 10'000'000, 100},  // as far on the other side: charged
  };
  for (const auto& c : cases)
    EXPECT_EQ(*deviation_surcharge(p, c.before, c.after), c.surcharge) << c.after;
  auto no_target = p;
  no_target.target_x = 0;
  EXPECT_FALSE(deviation_surcharge(no_target, 0, 0));
}

TEST(ObricSwap, QuotesAlongTheCurve) {
  const auto p = at_par();
  auto rebalance = p;
  rebalance.rebalance_only = true;
  auto no_px = p;
  no_px.price_x = 0;
  auto no_py = p;
  no_py.price_y = 0;
  auto low_centre = p;
  low_centre.concentration = 10'000'000'000'000'000;  // s = 10^8 < T
  struct Case {
    const char* name;
    Result<ObricSwapOutcome> got;
    std::string expect;
  };
  const Case cases[] = {
      // A small sale at the target gets the oracle price less 0.3%.
      {"X at target", swap_x_to_y(p, 1'000, T, T), "997+3"},
      {"Y at target", swap_y_to_x(p, 1'000, T, T), "997+3"},
      {"zero input", swap_x_to_y(no_px, 0, T, T), "0+0"},
      {"zero input, Y", swap_y_to_x(no_px, 0, T, T), "0+0"},
      // 10^7 X moves X to r = 5: 0.3% + 0.01%; dy = 10^9 - floor(10^18 / 1.01e9) = 9,900,991.
      {"X with a surcharge", swap_x_to_y(p, 10'000'000, T, T), "9870298+30693"},
      // The output would reach the vault balance: no trade.
      {"Y vault paid out", swap_x_to_y(p, 1'000, T, 1'000), "0+0"},
      {"Y vault just enough", swap_x_to_y(p, 1'000, T, 1'001), "997+3"},
      {"X vault paid out", swap_y_to_x(p, 1'000'000'000'000'000'000, 1'000'000, T), "0+0"},
      {"px 0", swap_x_to_y(no_px, 1, T, T), "NumOverflowing"},
      {"px 0, Y", swap_y_to_x(no_px, 1, T, T), "NumOverflowing"},
      {"py 0", swap_x_to_y(no_py, 1, T, T), "NumOverflowing"},
      {"value below the target's", swap_x_to_y(p, 1, T / 2, T / 2 - 1), "NumOverflowing"},
      {"centre below the target", swap_x_to_y(low_centre, 1'000, T, T), "NumOverflowing"},
      // Rebalancing only: X sales while X is at or above its target give nothing.
      {"rebalance, X at target", swap_x_to_y(rebalance, 1'000, T, T), "0+0"},
      {"rebalance, X above", swap_x_to_y(rebalance, 1'000, T + 5, T), "0+0"},
      {"rebalance, X far below", swap_x_to_y(rebalance, 1'000, T - 100'000, T), "998+3"},
      // Y's target is the value left after X's target, over py: here b + c - T.
      {"rebalance, Y above its target", swap_y_to_x(rebalance, 1'000, T - 100'000, T), "0+0"},
      {"rebalance, Y below its target", swap_y_to_x(rebalance, 1'000, T + 100'000, T), "997+3"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.got), c.expect) << c.name;
}

TEST(ObricSwap, FeeRatesAboveAllAreRefused) {
  auto p = at_par();
  p.fee_ppm = 2'000'000;
  EXPECT_EQ(outcome(swap_x_to_y(p, 1'000, T, T)), "NumOverflowing");
  p.fee_ppm = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(outcome(swap_y_to_x(p, 1'000, T, T)), "NumOverflowing");
}

// Random pairs and balances, extreme values included: every quote is an error or pays less than
// the output vault holds, its fee within the output.
TEST(ObricSwap, RandomPairsNeverPayOutTheVault) {
  std::mt19937_64 random(37);
  const auto pick = [&](std::initializer_list<std::uint64_t> special) {
    if (random() % 3 == 0) return *(special.begin() + random() % special.size());
    return random() >> (random() % 64);
  };
  int traded = 0;
  for (int n = 0; n < 20'000; ++n) {
    SSTradingPair p;
    p.concentration = (u128{pick({0, 1})} << (random() % 64)) * pick({1, 1'000'000});
    p.target_x = pick({0, 1, 1'000'000'000});
    p.price_x = pick({0, 1, 100'000'000});
    p.price_y = pick({0, 1, 100'000'000});
    p.fee_ppm = pick({0, 3'000, 1'000'000});
    p.rebalance_only = random() % 4 == 0;
    for (auto& t : p.deviation_steps) t = static_cast<std::uint8_t>(random());
    for (auto& s : p.surcharge_steps) s = static_cast<std::uint8_t>(random());
    const std::uint64_t a = pick({0, 1, UINT64_MAX});
    const std::uint64_t b = pick({0, 1, UINT64_MAX});
    const std::uint64_t c = pick({0, 1, UINT64_MAX});
    for (const bool x_to_y : {true, false}) {
      const auto r = x_to_y ? swap_x_to_y(p, a, b, c) : swap_y_to_x(p, a, b, c);
      if (!r) continue;
      const std::uint64_t vault = x_to_y ? c : b;
      if (r->out == 0 && r->fee == 0) continue;
      ++traded;
      ASSERT_LT(u128{r->out} + r->fee, u128{vault}) << n;
    }
  }
  EXPECT_GT(traded, 100);
}

}  // namespace
}  // namespace kestrom::pools::obric_v2
