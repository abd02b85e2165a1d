#include "pools/cp_amm/fees.h"

#include <gtest/gtest.h>

namespace kestrom::pools::cp_amm {
namespace {

CpAmmFeeBlock flat_fee(std::uint64_t numerator) {
  CpAmmFeeBlock fees;
  fees.schedule.start_fee_numerator = numerator;
  return fees;
}

TEST(CpAmmFees, FeeSideFollowsTheCollectionModeAndDirection) {
  // Mode 0: always from the output, in the output token. Mode 1: always in token B, from the
  // input when token B is paid in.
  EXPECT_EQ(fee_side_for(0, false, false).value(), (FeeSide{false, false, false}));
  EXPECT_EQ(fee_side_for(0, true, false).value(), (FeeSide{false, true, false}));
  EXPECT_EQ(fee_side_for(1, false, false).value(), (FeeSide{false, false, false}));
  EXPECT_EQ(fee_side_for(1, true, false).value(), (FeeSide{true, false, false}));
  EXPECT_EQ(fee_side_for(2, true, false).error(), CpAmmError::InvalidCollectFeeMode);
}

TEST(CpAmmFees, TheTradingFeeRoundsUpAndLeavesOutNothingOfItsShares) {
  // Amount 1 with any non-zero fee: a fee of 1 and nothing left to swap.
  EXPECT_EQ(fee_split_on_amount(flat_fee(1), 1, false, 0, 0).value(), (FeeSplit{0, 1, 0, 0, 0}));
  EXPECT_EQ(fee_split_on_amount(flat_fee(0), 1, false, 0, 0).value(), (FeeSplit{1, 0, 0, 0, 0}));

  // A trading fee of 100 (10 % of 1,000): protocol 20 % = 20, of which the partner takes half.
  CpAmmFeeBlock fees = flat_fee(100'000'000);
  fees.protocol_share = 20;
  fees.partner_share = 50;
  fees.referral_share = 40;
  EXPECT_EQ(fee_split_on_amount(fees, 1'000, false, 0, 0).value(), (FeeSplit{900, 80, 10, 10, 0}));
  // A referrer takes 40 % of the protocol part first, the partner half of the rest.
  EXPECT_EQ(fee_split_on_amount(fees, 1'000, true, 0, 0).value(), (FeeSplit{900, 80, 6, 6, 8}));
}

TEST(CpAmmFees, TheFeeIsCappedAtHalfTheAmount) {
  CpAmmFeeBlock fees = flat_fee(400'000'000);
  fees.volatility.enabled = 1;
  fees.volatility.accumulated_volatility = 1'000'000;
  fees.volatility.price_step = 100;
  fees.volatility.volatility_fee_factor = 20'000;  // (10^8)² · 2·10^4 / 10^11 = 2·10^9
  EXPECT_EQ(total_trade_fee_numerator(fees, 0, 0).value(), 2'400'000'000u);
  EXPECT_EQ(capped_trade_fee_numerator(fees, 0, 0).value(), MAX_FEE_NUMERATOR);
  EXPECT_EQ(fee_split_on_amount(fees, 1'001, false, 0, 0)->amount, 500u);  // fee ⌈500.5⌉
}

TEST(CpAmmFees, LinearScheduleStepsDownPerPeriodUntilItsEnd) {
  BaseFeeSchedule s{100'000, 0, 5, 10, 1'000};
  const std::uint64_t start = 1'000;
  EXPECT_EQ(base_fee_numerator(s, start, start).value(), 100'000u);
  EXPECT_EQ(base_fee_numerator(s, start + 47, start).value(), 96'000u);
  EXPECT_EQ(base_fee_numerator(s, start + 50, start).value(), 95'000u);
  EXPECT_EQ(base_fee_numerator(s, start + 1'000'000, start).value(), 95'000u);
  // Before activation the schedule counts as run out.
  EXPECT_EQ(base_fee_numerator(s, start - 1, start).value(), 95'000u);
  s.period_length = 0;
  EXPECT_EQ(base_fee_numerator(s, start + 47, start).value(), 100'000u);

  // A schedule that would go below zero, or whose cut needs more than 64 bits.
  s = {1'000, 0, 5, 10, 300};
  EXPECT_EQ(base_fee_numerator(s, start + 40, start).error(), CpAmmError::MathOverflow);
  s = {1'000, 0, 65'535, 1, UINT64_MAX / 2};
  EXPECT_EQ(base_fee_numerator(s, start + 3, start).error(), CpAmmError::MathOverflow);
  s.schedule_mode = 2;
  EXPECT_EQ(base_fee_numerator(s, start, start).error(), CpAmmError::TypeCastFailed);
}

TEST(CpAmmFees, ExponentialScheduleTakesAShareOffPerPeriod) {
  // Half per period: 10^8 → 1.25·10^7 after three periods, exactly.
  EXPECT_EQ(exponential_fee_numerator(100'000'000, 5'000, 3).value(), 12'500'000u);
  EXPECT_EQ(exponential_fee_numerator(100'000'000, 0, 3).value(), 100'000'000u);
  // 1 % per period over 100 periods: 10^9 · 0.99^100 = 366,032,341.6, less the Q64.64 rounding.
  EXPECT_EQ(exponential_fee_numerator(1'000'000'000, 100, 100).value(), 366'032'341u);
  // All of it per period: the start at period 0, a failure from the first period on.
  EXPECT_EQ(exponential_fee_numerator(100'000'000, 10'000, 0).value(), 100'000'000u);
  EXPECT_EQ(exponential_fee_numerator(100'000'000, 10'000, 1).error(), CpAmmError::MathOverflow);
  EXPECT_EQ(exponential_fee_numerator(100'000'000, 10'001, 0).error(), CpAmmError::MathOverflow);

  const BaseFeeSchedule s{100'000'000, 1, 3, 10, 5'000};
  EXPECT_EQ(base_fee_numerator(s, 25, 0).value(), 25'000'000u);
  EXPECT_EQ(base_fee_numerator(s, 1'000, 0).value(), 12'500'000u);
}

TEST(CpAmmFees, Q64PowInvertsBasesOfOneOrMore) {
  EXPECT_EQ(q64_pow(Q64_ONE / 2, 0).value(), Q64_ONE);
  EXPECT_EQ(q64_pow(Q64_ONE / 2, 3).value(), Q64_ONE / 8);
  EXPECT_EQ(q64_pow(Q64_ONE / 2, 64).value(), 1u);
  EXPECT_EQ(q64_pow(Q64_ONE / 2, 65), std::nullopt);  // 2^-65 is 0 in Q64.64
  EXPECT_EQ(q64_pow(Q64_ONE / 2, 1u << 19), std::nullopt);
  // 2^3 through the inverse of 1/2 (slightly below 1/2, so the result is slightly above 8).
  const u128 eight = q64_pow(2 * Q64_ONE, 3).value();
  EXPECT_GE(eight, 8 * Q64_ONE);
  EXPECT_LE(eight, 8 * Q64_ONE + 64);
}

TEST(CpAmmFees, VolatilityFeeIsTheScaledSquareRoundedUp) {
  VolatilityFeeState v;
  v.accumulated_volatility = 10;
  v.price_step = 100;
  v.volatility_fee_factor = 1'000;
  EXPECT_EQ(volatility_fee_numerator(v).value(), 0u);  // not enabled
  v.enabled = 1;
  EXPECT_EQ(volatility_fee_numerator(v).value(), 1u);  // 10^9 / 10^11, rounded up
  v.volatility_fee_factor = 100'000;
  EXPECT_EQ(volatility_fee_numerator(v).value(), 1u);
  v.volatility_fee_factor = 100'001;
  EXPECT_EQ(volatility_fee_numerator(v).value(), 2u);

  // A square beyond 128 bits, and a scaled square that overflows.
  v.accumulated_volatility = u128{1} << 62;
  v.price_step = 4;
  EXPECT_EQ(volatility_fee_numerator(v).error(), CpAmmError::TypeCastFailed);
  v.accumulated_volatility = u128{1} << 60;
  v.price_step = 1;
  v.volatility_fee_factor = 256;
  EXPECT_EQ(volatility_fee_numerator(v).error(), CpAmmError::MathOverflow);
  v.price_step = 0;
  EXPECT_EQ(volatility_fee_numerator(v).value(), 0u);
  v.accumulated_volatility = u128{1} << 120;  // the product with the step overflows
  v.price_step = 1u << 15;
  EXPECT_EQ(volatility_fee_numerator(v).error(), CpAmmError::MathOverflow);
}

TEST(CpAmmFees, ReferencesRefreshOutsideTheFilterWindow) {
  VolatilityFeeState v;
  v.enabled = 1;
  v.filter_window = 10;
  v.decay_window = 120;
  v.decay_factor = 5'000;
  v.last_update_time = 1'000;
  v.reference_sqrt_price = 7;
  v.accumulated_volatility = 1'001;
  v.reference_volatility = 3;

  EXPECT_EQ(refresh_volatility_references(v, 99, 1'009).value(), v);
  auto r = refresh_volatility_references(v, 99, 1'010).value();
  EXPECT_EQ(r.reference_sqrt_price, 99u);
  EXPECT_EQ(r.reference_volatility, 500u);
  EXPECT_EQ(r.accumulated_volatility, 1'001u);
  r = refresh_volatility_references(v, 99, 1'120).value();
  EXPECT_EQ(r.reference_volatility, 0u);
  EXPECT_EQ(refresh_volatility_references(v, 99, 999).error(), CpAmmError::MathOverflow);
  v.accumulated_volatility = ~u128{0};
  EXPECT_EQ(refresh_volatility_references(v, 99, 1'010).error(), CpAmmError::MathOverflow);
}

}  // namespace
}  // namespace kestrom::pools::cp_amm
