#include "pools/gamma/observation.h"

#include <gtest/gtest.h>

#include "pools/gamma/test_fixtures.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::gamma {
namespace {

using testing::ring;
using testing::volatile_ring;

constexpr std::uint64_t NOW = 10'000;
constexpr std::uint64_t BASE = 2'500;

std::uint64_t rate(const ObservationState& s, std::uint64_t cap = 0, std::uint64_t factor = 0) {
  return gamma_volatility_fee_rate(NOW, s, BASE, cap, factor).value();
}

TEST(GammaObservations, DecodesTheRingOfExactly4075Bytes) {
  const ObservationState s = volatile_ring();
  auto data = testing::observation_data(s);
  EXPECT_EQ(decode_observation_state(data).value(), s);

  for (const std::size_t size : {4'074, 4'076}) {
    auto resized = data;
    resized.resize(size);
    EXPECT_FALSE(decode_observation_state(resized)) << size;
  }
  data.resize(7);
  EXPECT_EQ(program_interfaces::anchor_error(decode_observation_state(data).error())->number,
            3001u);
  data = testing::observation_data(s);
  data[7] ^= 1;
  const auto decoded = decode_observation_state(data);
  const auto* foreign = program_interfaces::anchor_error(decoded.error());
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(foreign->number, 3002u);
  EXPECT_EQ(foreign->origin, "ObservationState");
}

TEST(GammaObservations, AnObservationAnHourOldStillCounts) {
  // Spot prices 100 and 400 around a time-weighted price of 266:
  // 300,000 · ln(4) / ln(266) = 74,485.
  EXPECT_EQ(rate(volatile_ring()), BASE + 74'485);
  // 3,601 s old, the oldest drops out of the window, but still serves as the predecessor of
  // the next one: spot prices 99 and 400 around 400.
  auto s = volatile_ring();
  s.observations[0].timestamp = 6'399;
  EXPECT_EQ(rate(s), BASE + 69'916);
  // An observation stamped after now counts as new.
  s = volatile_ring();
  s.observations[2].timestamp = NOW + 50;
  s.observations[2].cumulative_price_0 = 1'160'000 + 2'050 * 400;
  EXPECT_EQ(rate(s), BASE + 74'385);  // a time-weighted price of 268
}

TEST(GammaObservations, RingIndexZeroFollowsIndex99) {
  const auto wrapped =
      ring({{98, 6'400, 1'000'000}, {99, 8'000, 1'160'000}, {0, 10'000, 1'960'000}});
  EXPECT_EQ(rate(wrapped), rate(volatile_ring()));
}

TEST(GammaObservations, QuietOrEmptyRingsGiveTheBaseRate) {
  // Nothing, or one usable observation.
  EXPECT_EQ(rate(ObservationState{}), BASE);
  EXPECT_EQ(rate(ring({{0, 9'000, 5}})), BASE);
  // Two usable observations with the same timestamp.
  EXPECT_EQ(rate(ring({{0, 9'000, 5}, {1, 9'000, 7}})), BASE);
  // One price throughout: ln(max) − ln(min) = 0.
  EXPECT_EQ(rate(ring({{0, 8'000, 1'000'000}, {1, 9'000, 1'300'000}, {2, 10'000, 1'600'000}})),
            BASE);
  // A time-weighted price of 1, or a zero spot price.
  EXPECT_EQ(rate(ring({{0, 8'000, 1'000}, {1, 9'000, 1'100}, {2, 10'000, 3'000}})), BASE);
  EXPECT_EQ(rate(ring({{0, 8'000, 1'000'000}, {1, 9'000, 1'000'000}, {2, 10'000, 1'960'000}})),
            BASE);
  // An observation whose token 1 price is 0 does not count.
  auto s = volatile_ring();
  s.observations[1].cumulative_price_1 = 0;
  s.observations[0].cumulative_price_1 = 0;
  EXPECT_EQ(rate(s), BASE);
}

TEST(GammaObservations, TheWalkStopsWhereThePredecessorIsNewer) {
  // Newest first the walk meets index 1 (price 400 against index 0), then index 0, whose
  // predecessor (index 99) is empty, then index 2, whose predecessor (index 1) is newer: the walk
  // stops there, and index 3's price of 10 against index 2 is never seen.
  auto s = ring({{0, 9'000, 1'100'000},
                 {1, 10'000, 1'500'000},
                 {2, 8'500, 1'005'000},
                 {3, 8'000, 1'000'000}});
  EXPECT_EQ(rate(s), BASE);  // one spot price: no spread
  // In ring order the same prices spread: 10 against 400.
  s = ring({{0, 8'000, 1'000'000},
            {1, 8'500, 1'005'000},
            {2, 9'000, 1'100'000},
            {3, 10'000, 1'500'000}});
  EXPECT_GT(rate(s), BASE);
}

TEST(GammaObservations, TheCapAndTheFactorHaveDefaults) {
  EXPECT_EQ(rate(volatile_ring(), 0, 300'000), rate(volatile_ring()));
  EXPECT_EQ(rate(volatile_ring(), 0, 600'000), 100'000u);  // 2 · 74,485 + 2,500, capped
  EXPECT_EQ(rate(volatile_ring(), 50'000, 600'000), 50'000u);
  EXPECT_EQ(rate(volatile_ring(), 1'000'000, 600'000), BASE + 148'970u);
  EXPECT_EQ(rate(volatile_ring(), 0, 1), BASE);  // 0.248 truncates to 0
}

TEST(GammaObservations, FallingCumulativePricesOrAnOverflowFail) {
  EXPECT_EQ(
      gamma_volatility_fee_rate(NOW, ring({{0, 9'000, 10}, {1, 10'000, 5}}), BASE, 0, 0).error(),
      GammaError::MathOverflow);
  auto s = volatile_ring();
  s.observations[1].cumulative_price_0 = 1'970'000;  // above its successor
  EXPECT_EQ(gamma_volatility_fee_rate(NOW, s, BASE, 0, 0).error(), GammaError::MathOverflow);
  EXPECT_EQ(gamma_volatility_fee_rate(NOW, volatile_ring(), UINT64_MAX, 0, 0).error(),
            GammaError::MathOverflow);
  // A volatility of 2^64 or more: spot prices 1 and 10^6 around a time-weighted price of 2,779.
  const auto spiky = ring({{0, 6'400, 1'000}, {1, 9'990, 4'590}, {2, 10'000, 10'004'590}});
  EXPECT_EQ(gamma_volatility_fee_rate(NOW, spiky, BASE, 0, UINT64_MAX).error(),
            GammaError::MathOverflow);
  EXPECT_EQ(gamma_volatility_fee_rate(NOW, spiky, BASE, UINT64_MAX, UINT64_MAX / 2).value(),
            BASE + 16'069'841'771'033'049'088u);
}

}  // namespace
}  // namespace kestrom::pools::gamma
