#include "pools/gamma/swap.h"

#include <gtest/gtest.h>

#include <string>

#include "pools/gamma/test_fixtures.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::gamma {
namespace {

using testing::volatile_ring;

constexpr std::uint64_t NOW = 10'000;

std::string error_of(const Result<GammaSwapResult>& r) {
  return r ? "ok" : r.error().message();
}

AmmConfig config() {
  AmmConfig c;
  c.trade_fee_rate = 2'500;
  c.protocol_fee_rate = 120'000;
  c.fund_fee_rate = 40'000;
  return c;
}

// Reserves of 1,000,000 token 0 and 2,000,000 token 1: a price of 0.5 token 0 per token 1.
GammaPoolState plain_pool() {
  GammaPoolState p;
  p.token_0_reserve = 1'000'000;
  p.token_1_reserve = 2'000'000;
  return p;
}

// The same pool 1,000 s into a reference phase at 0.6 token 0 per token 1.
GammaPoolState reference_pool() {
  GammaPoolState p = plain_pool();
  p.reference_price = 600'000'000;
  p.phase_start = 9'000;
  p.phase_length = 3'600;
  p.reference_band = 200'000;
  p.leg_share = 100'000;
  p.leg_minimum_rate = 5'000;
  p.deviation_fee_multiplier = 2;
  p.deviation_fee_cap = 30'000;
  p.time_fee_per_second = 3;
  p.time_fee_cap = 10'000;
  return p;
}

// Token 1 in.
Result<GammaSwapResult> sell_token_1(const GammaPoolState& p, u128 amount,
                                     const ObservationState& ring = volatile_ring()) {
  return gamma_dynamic_fee_quote(amount, p.token_1_reserve, config(), p.token_0_reserve, p, NOW,
                                 ring);
}
Result<GammaSwapResult> sell_token_0(const GammaPoolState& p, u128 amount,
                                     const ObservationState& ring = volatile_ring()) {
  return gamma_dynamic_fee_quote(amount, p.token_0_reserve, config(), p.token_1_reserve, p, NOW,
                                 ring);
}

TEST(GammaSwap, ThePlainPathTakesTheVolatilityFeeFromTheInput) {
  const GammaPoolState p = plain_pool();
  // No observations: the trade fee rate. Fee ⌈25⌉, 9,975 · 2,000,000 / 1,009,975 out.
  EXPECT_EQ(sell_token_0(p, 10'000, ObservationState{}).value(),
            (GammaSwapResult{1'010'000, 1'980'248, 10'000, 19'752, 25, 3, 1, 2'500}));
  // With the volatile ring: 76,985 per million.
  EXPECT_EQ(sell_token_1(p, 10'000).value(),
            (GammaSwapResult{2'010'000, 995'407, 10'000, 4'593, 770, 92, 30, 76'985}));

  EXPECT_EQ(gamma_constant_product_out(1, 0, 5).value(), 5u);
  EXPECT_EQ(gamma_constant_product_out(0, 0, 5).error(), GammaError::MathOverflow);
  EXPECT_EQ(gamma_constant_product_out(~u128{0}, 1, 2).error(), GammaError::MathOverflow);
  // A protocol part beyond 128 bits is an invalid fee.
  AmmConfig c = config();
  c.protocol_fee_rate = UINT64_MAX;
  const auto r = gamma_swap_base_input(u128{1} << 100, 1'000, c, 1'000, p, NOW, volatile_ring());
  EXPECT_EQ(r.error(), GammaError::InvalidFee);
}

TEST(GammaSwap, TheReferencePhaseRunsOnlyInsideItsWindow) {
  const auto plain = sell_token_1(plain_pool(), 10'000).value();
  const auto reference = sell_token_1(reference_pool(), 10'000).value();
  // The whole amount fits the first leg, filled at 0.6 less a fee of
  // max(76,985, 5,000) + 30,000 (deviation, capped) + 3,000 (1,000 s at 3) per million.
  EXPECT_EQ(reference,
            (GammaSwapResult{2'010'000, 994'660, 10'000, 5'340, 1'100, 132, 44, 110'000}));
  ASSERT_NE(plain, reference);

  struct Case {
    const char* name;
    void (*change)(GammaPoolState&);
  };
  const Case plain_cases[] = {
      {"no phase start", [](GammaPoolState& p) { p.phase_start = 0; }},
      {"no reference price", [](GammaPoolState& p) { p.reference_price = 0; }},
      {"before the start", [](GammaPoolState& p) { p.phase_start = NOW + 1; }},
      {"after the phase", [](GammaPoolState& p) { p.phase_length = 999; }},
      // 0.5 is 166,666 ppm below 0.6: outside a band of 100,000.
      {"below the band", [](GammaPoolState& p) { p.reference_band = 100'000; }},
      {"no leg", [](GammaPoolState& p) { p.leg_share = 0; }},
  };
  for (const Case& c : plain_cases) {
    GammaPoolState p = reference_pool();
    c.change(p);
    EXPECT_EQ(sell_token_1(p, 10'000).value(), plain) << c.name;
  }
  GammaPoolState at_end = reference_pool();
  at_end.phase_length = 1'000;
  EXPECT_EQ(sell_token_1(at_end, 10'000).value(), reference);

  // A price above the reference takes the reference path whatever the band.
  GammaPoolState above = reference_pool();
  above.reference_price = 400'000'000;
  above.reference_band = 0;
  EXPECT_EQ(sell_token_1(above, 10'000)->destination_swapped, 3'560u);
  above.reference_band = 1'000'001;
  EXPECT_EQ(error_of(sell_token_1(above, 10'000)), "Math overflow");
}

TEST(GammaSwap, TheRestPaysTheVolatilityRateOnly) {
  // The leg stops where the price would leave the band (37,037 in); the rest pays 76,985 per
  // million instead of the leg's 109,985.
  const auto r = sell_token_1(reference_pool(), 500'000).value();
  EXPECT_EQ(r.destination_swapped, 189'748u);
  EXPECT_EQ(r.total_fee, 4'074u + 35'642u);
  EXPECT_EQ(r.fee_rate, 79'432u);
  EXPECT_EQ(r.protocol_part, 4'765u);
  EXPECT_EQ(r.fund_part, 1'588u);
  EXPECT_EQ(r.new_source_reserve, 2'500'000u);
  EXPECT_EQ(r.new_destination_reserve, 810'252u);

  EXPECT_EQ(
      reference_leg_max_input(500'000, 2'000'000, reference_pool(), 1'000'000, 600'000'000).value(),
      37'037u);
  EXPECT_EQ(reference_leg_time_fee(NOW, reference_pool()).value(), 3'000u);
  EXPECT_EQ(reference_leg_time_fee(8'000, reference_pool()).value(), 0u);
  EXPECT_EQ(reference_leg_time_fee(NOW + 100'000, reference_pool()).value(), 10'000u);
}

TEST(GammaSwap, TokenZeroInInvertsTheReferenceAndTheBounds) {
  // Token 0 in sees the reference inverted: 10^18 / 2.5·10^9 = 0.4 token 1 per token 0.
  GammaPoolState p = reference_pool();
  p.reference_price = 2'500'000'000;
  EXPECT_EQ(sell_token_0(p, 10'000)->destination_swapped, 3'560u);
  // With both bounds set the inverted lower bound exceeds the inverted upper one: every such
  // token 0 input is refused.
  p.lower_price_bound = 100'000'000;
  p.upper_price_bound = 10'000'000'000;
  EXPECT_EQ(error_of(sell_token_0(p, 10'000)), "Swap in not allowed");
  // Token 1 in keeps the bounds as they are: 0.4949 lies inside [0.1, 10], not inside
  // [0.499, 0.501].
  GammaPoolState q = reference_pool();
  q.lower_price_bound = 100'000'000;
  q.upper_price_bound = 10'000'000'000;
  EXPECT_EQ(sell_token_1(q, 10'000)->destination_swapped, 5'340u);
  q.lower_price_bound = 499'000'000;
  q.upper_price_bound = 501'000'000;
  EXPECT_EQ(error_of(sell_token_1(q, 10'000)), "Swap in not allowed");
}

TEST(GammaSwap, EqualReservesCountAsTokenZeroIn) {
  // Token 1 in against equal reserves: the reference 1.1 is inverted as if token 0 came in.
  GammaPoolState p = reference_pool();
  p.token_0_reserve = 1'000'000;
  p.token_1_reserve = 1'000'000;
  p.reference_price = 1'100'000'000;
  EXPECT_EQ(sell_token_1(p, 10'000)->destination_swapped, 8'090u);
  p.lower_price_bound = 100'000'000;
  p.upper_price_bound = 10'000'000'000;
  EXPECT_EQ(error_of(sell_token_1(p, 10'000)), "Swap in not allowed");
}

TEST(GammaSwap, ReferencePathFailuresReadMathOverflow) {
  EXPECT_EQ(price_deviation_ppm(0, 5).error().message(), "Math overflow");
  EXPECT_EQ(price_deviation_ppm(600, 500).value(), 166'666u);
  // A leg that would pay out more than the pool holds.
  EXPECT_EQ(reference_leg_deviation_fee(10, 1, 5, 1'000'000'000, 1, 1).error().message(),
            "Math overflow");
  // A deviation fee of 2^64 or more is the cap.
  EXPECT_EQ(reference_leg_deviation_fee(1, 1'000, 1'000, 1'000'000'000, UINT32_MAX, 7).value(), 7u);
  GammaPoolState p = reference_pool();
  p.time_fee_per_second = UINT32_MAX;
  p.time_fee_cap = UINT32_MAX;
  p.phase_start = 1;
  EXPECT_EQ(reference_leg_time_fee(UINT64_MAX, p).error().message(), "Math overflow");
  // A plain-path failure keeps the program's own error.
  GammaPoolState empty = plain_pool();
  empty.token_0_reserve = 0;
  const auto r = sell_token_0(empty, 0, ObservationState{});
  ASSERT_FALSE(r);
  EXPECT_EQ(program_interfaces::anchor_error(r.error())->number, 6012u);
}

}  // namespace
}  // namespace kestrom::pools::gamma
