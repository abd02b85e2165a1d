/*
 * Exercises the Dynamic Bonding Curve fee functions directly with hand-built inputs and checks
 * exact numerators, amounts or error codes: error metadata, the linear and exponential schedulers,
 * the rate limiter and its window, base-fee validation, the trading-fee split, the variable fee
 * and its cap, the volatility reference refresh, and the fee mode and fee mint. The helpers
 * scheduler(), limiter() and flat_fees() build the inputs, and each test builds its own tracker,
 * so no state passes between tests.
 */
#include "pools/dynamic_bonding_curve/fees.h"

#include <gtest/gtest.h>

namespace kestrom::pools::dynamic_bonding_curve {
namespace {

// The rate limiter only ever raises the fee for this direction; the SELL checks below get the
// cliff fee inside the same window.
constexpr auto BUY = TradeDirection::QuoteToBase;
constexpr auto SELL = TradeDirection::BaseToQuote;

TEST(DbcErrors, CarryTheirNumberNameAndMessage) {
  // Index 33 reports number 6033, and the later checks give 6007 and 6016, so each number is 6000
  // plus the code's index.
  const auto over = dbc_error_from_index(33);
  ASSERT_TRUE(over);
  EXPECT_TRUE(is_dbc_error(*over, DbcErrorCode::SwapAmountIsOverAThreshold));
  EXPECT_EQ(over->message(),
            "AnchorError occurred. Error Code: SwapAmountIsOverAThreshold. Error Number: 6033. "
            "Error Message: Swap amount is over a threshold.");
  // Two codes share one message and stay apart by number.
  EXPECT_EQ(dbc_error_message(DbcErrorCode::InvalidActivationType),
            dbc_error_message(DbcErrorCode::InvalidTokenDecimals));
  EXPECT_EQ(dbc_error_number(DbcErrorCode::InvalidActivationType), 6007u);
  EXPECT_EQ(dbc_error_number(DbcErrorCode::InvalidTokenDecimals), 6016u);
  EXPECT_EQ(dbc_error_name(DbcErrorCode::FailToValidateSingleSwapInstruction),
            "FailToValidateSingleSwapInstruction");
  // Index 44 yields no error at all rather than a fallback code.
  EXPECT_FALSE(dbc_error_from_index(44));
  // A located check names its place.
  EXPECT_NE(dbc_error_at(DbcErrorCode::InvalidCurve).message().find("thrown in fees_test.cpp:"),
            std::string::npos);
}

FeeScheduler scheduler(std::uint8_t mode, std::uint64_t cliff, std::uint64_t frequency,
                       std::uint64_t reduction, std::uint16_t periods) {
  // Designated initializers must follow FeeScheduler's declaration order, so this list has to
  // change if the fields are reordered.
  return FeeScheduler{.cliff_fee_numerator = cliff,
                      .period_frequency = frequency,
                      .reduction_factor = reduction,
                      .number_of_period = periods,
                      .mode = mode};
}

TEST(DbcBaseFee, LinearSchedulerFallsPerPeriodAndStops) {
  const BaseFeeRule rule = scheduler(0, 500'000'000, 10, 1'000'000, 100);
  // 25 points after activation at 10 points per period is period 2, so the fee is 500,000,000 − 2
  // · 1,000,000 = 498,000,000.
  EXPECT_EQ(*dbc_base_fee_numerator(rule, 1'025, 1'000, BUY, 0), 498'000'000u);
  // Period 100 equals number_of_period, giving the floor of 500,000,000 − 100 · 1,000,000 =
  // 400,000,000.
  EXPECT_EQ(*dbc_base_fee_numerator(rule, 1'000 + 10 * 100, 1'000, BUY, 0), 400'000'000u);
  // Far past the last period the fee stays at that floor, so the period is capped, and the
  // direction plays no part for a scheduler.
  EXPECT_EQ(*dbc_base_fee_numerator(rule, 1'000'000'000, 1'000, SELL, 0), 400'000'000u);
  // Before activation the period cannot be computed.
  EXPECT_TRUE(is_dbc_error(dbc_base_fee_numerator(rule, 999, 1'000, BUY, 0).error(),
                           DbcErrorCode::MathOverflow));
  // Without a period length the cliff fee holds everywhere, also before activation.
  const BaseFeeRule flat = scheduler(1, 500'000'000, 0, 0, 0);
  // Point 0 lies before activation at 1,000, yet a zero period_frequency returns the cliff without
  // computing a period.
  EXPECT_EQ(*dbc_base_fee_numerator(flat, 0, 1'000, BUY, 0), 500'000'000u);
  // A reduction below zero fails.
  EXPECT_TRUE(is_dbc_error(dbc_scheduler_fee_at_period(scheduler(0, 1'000, 1, 600, 2), 2).error(),
                           DbcErrorCode::MathOverflow));
}

TEST(DbcBaseFee, ExponentialSchedulerTruncatesEachPower) {
  struct Case {
    std::uint64_t reduction;
    std::uint64_t period;
    std::optional<std::uint64_t> fee;
  };
  // For 0.5^10 the result is 500,000,000 / 1,024 = 488,281.25, floored. 0.5^100 is 2^−100, below
  // the Q64.64 step of 2^−64, so the power becomes 0. A zero fee fails, and a reduction above
  // 10,000 bps fails even at period 0.
  const Case cases[] = {
      {0, 1'000, 500'000'000},     // base 1.0: the cliff fee for ever
      {100, 1, 495'000'000},       // 0.99
      {100, 2, 490'050'000},       // 0.99², exact
      {100, 3, 485'149'499},       // 0.99³ = 485,149,500 exactly; the power truncates
      {5'000, 10, 488'281},        // 500,000,000 / 1,024
      {5'000, 100, std::nullopt},  // the power truncates to 0
      {10'000, 0, 500'000'000},    // base 0: period 0 still pays the cliff
      {10'000, 1, std::nullopt},  {10'001, 0, std::nullopt},
  };
  // Each case without an expected fee must fail with MathOverflow, and the streamed reduction and
  // period name the failing case.
  for (const auto& c : cases) {
    const auto fee = dbc_exponential_fee(500'000'000, c.reduction, c.period);
    if (c.fee) {
      ASSERT_TRUE(fee) << c.reduction << " " << c.period;
      EXPECT_EQ(*fee, *c.fee) << c.reduction << " " << c.period;
    } else {
      ASSERT_FALSE(fee) << c.reduction << " " << c.period;
      EXPECT_TRUE(is_dbc_error(fee.error(), DbcErrorCode::MathOverflow));
    }
  }
}

FeeRateLimiter limiter() {
  // A 1 % cliff in units of 10^9, a window of 100 points, and an increment of 10 bps, which is
  // 1,000,000 numerator per reference amount.
  return FeeRateLimiter{.cliff_fee_numerator = 10'000'000,
                        .max_limiter_duration = 100,
                        .reference_amount = 1'000'000'000,
                        .fee_increment_bps = 10};
}

TEST(DbcRateLimiter, RaisesTheRateOfLargeBuys) {
  const FeeRateLimiter l = limiter();
  // (990,000,000 − 10,000,000) / 1,000,000 = 980 increments before the rate reaches 99 %.
  EXPECT_EQ(*dbc_rate_limiter_max_index(l), 980u);
  EXPECT_EQ(*dbc_rate_limiter_fee_numerator(l, 1'000'000'000), 10'000'000u);
  EXPECT_EQ(*dbc_rate_limiter_fee_numerator(l, 1'000'000'001), 10'000'001u);
  // 10^9 at 1 % + 10^9 at 1.1 % + 0.5·10^9 at 1.2 % is 27,000,000 of fee on 2.5·10^9, a rate of
  // 1.08 %.
  EXPECT_EQ(*dbc_rate_limiter_fee_numerator(l, 2'500'000'000), 10'800'000u);
  // Twice the reference: ⌈⌈x·(2c + i) / 10^9⌉ · 10^9 / 2x⌉.
  EXPECT_EQ(*dbc_rate_limiter_fee_numerator(l, 2'000'000'000), 10'500'000u);
  // Far beyond the last increment the rate tends to 99 %.
  const auto largest = dbc_rate_limiter_fee_numerator(l, UINT64_MAX);
  ASSERT_TRUE(largest);
  EXPECT_LE(*largest, MAX_FEE_NUMERATOR);
  EXPECT_GT(*largest, 989'000'000u);
  // A zero reference amount fails instead of dividing by zero.
  FeeRateLimiter zero_reference = l;
  zero_reference.reference_amount = 0;
  EXPECT_FALSE(dbc_rate_limiter_fee_numerator(zero_reference, 5));
  // Validation catches the zero reference amount that dbc_rate_limiter_fee_numerator refuses at
  // quote time.
  EXPECT_TRUE(dbc_validate_base_fee(BaseFeeRule(l), 0, 1));
  EXPECT_FALSE(dbc_validate_base_fee(BaseFeeRule(zero_reference), 0, 1));
}

TEST(DbcRateLimiter, AppliesToBuysWithinItsWindow) {
  const FeeRateLimiter l = limiter();
  const BaseFeeRule rule = l;
  // The window includes its end: 1,000 + 100 = 1,100 applies and 1,101 does not.
  EXPECT_TRUE(dbc_rate_limiter_applies(l, 1'100, 1'000, BUY));
  EXPECT_TRUE(dbc_rate_limiter_applies(l, 500, 1'000, BUY));  // before activation too
  EXPECT_FALSE(dbc_rate_limiter_applies(l, 1'101, 1'000, BUY));
  EXPECT_FALSE(dbc_rate_limiter_applies(l, 1'050, 1'000, SELL));
  // A limiter whose duration, reference and increment are all zero never applies, whatever the
  // point.
  EXPECT_FALSE(dbc_rate_limiter_applies(FeeRateLimiter{.cliff_fee_numerator = 1}, 0, 0, BUY));
  // The window's end does not wrap.
  EXPECT_TRUE(dbc_rate_limiter_applies(l, UINT64_MAX, UINT64_MAX - 5, BUY));
  // Inside the window a buy gets the 10,800,000 traced above; past the window, or as a sell, it
  // falls back to the 10,000,000 cliff.
  EXPECT_EQ(*dbc_base_fee_numerator(rule, 1'050, 1'000, BUY, 2'500'000'000), 10'800'000u);
  EXPECT_EQ(*dbc_base_fee_numerator(rule, 1'101, 1'000, BUY, 2'500'000'000), 10'000'000u);
  EXPECT_EQ(*dbc_base_fee_numerator(rule, 1'050, 1'000, SELL, 2'500'000'000), 10'000'000u);
}

// Mode 3 is refused by both lookups, while mode 1 is a valid base mode that simply has no limiter.
TEST(DbcBaseFee, ModesAndRateLimiterLookup) {
  BaseFeeParameters params{.cliff_fee_numerator = 1, .base_fee_mode = 3};
  EXPECT_TRUE(is_dbc_error(dbc_base_fee_rule(params).error(), DbcErrorCode::InvalidBaseFeeMode));
  EXPECT_TRUE(is_dbc_error(dbc_rate_limiter_of(params).error(), DbcErrorCode::InvalidBaseFeeMode));
  params.base_fee_mode = 1;
  EXPECT_TRUE(
      is_dbc_error(dbc_rate_limiter_of(params).error(), DbcErrorCode::InvalidFeeRateLimiter));
  // The field order must match BaseFeeParameters' declaration order. The checks below show that
  // second_factor becomes the duration, third_factor the reference amount and first_factor the
  // increment.
  params = {.cliff_fee_numerator = 7,
            .second_factor = 8,
            .third_factor = 9,
            .first_factor = 10,
            .base_fee_mode = 2};
  const auto l = dbc_rate_limiter_of(params);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->max_limiter_duration, 8u);
  EXPECT_EQ(l->reference_amount, 9u);
  EXPECT_EQ(l->fee_increment_bps, 10u);
}

TEST(DbcBaseFee, ValidationOfSchedulersAndLimiters) {
  // This schedule ends at 500,000,000 − 100 · 1,000,000 = 400,000,000, inside the allowed range.
  EXPECT_TRUE(dbc_validate_base_fee(scheduler(0, 500'000'000, 10, 1'000'000, 100), 0, 0));
  // A schedule needs both its steps; no schedule needs neither.
  EXPECT_TRUE(
      is_dbc_error(dbc_validate_base_fee(scheduler(0, 500'000'000, 10, 0, 100), 0, 0).error(),
                   DbcErrorCode::InvalidFeeScheduler));
  // With a zero frequency, a nonzero reduction alone is refused.
  EXPECT_TRUE(is_dbc_error(dbc_validate_base_fee(scheduler(0, 500'000'000, 0, 1, 0), 0, 0).error(),
                           DbcErrorCode::InvalidFeeScheduler));
  // The smallest fee must stay at 0.01 % and the cliff at 99 %.
  EXPECT_TRUE(is_dbc_error(dbc_validate_base_fee(scheduler(0, 50'000, 0, 0, 0), 0, 0).error(),
                           DbcErrorCode::ExceedMaxFeeBps));
  // 50,000 is 0.005 %, below the 100,000 floor of 0.01 %, and 995,000,000 is above the 990,000,000
  // cap; both give ExceedMaxFeeBps.
  EXPECT_TRUE(is_dbc_error(dbc_validate_base_fee(scheduler(0, 995'000'000, 0, 0, 0), 0, 0).error(),
                           DbcErrorCode::ExceedMaxFeeBps));
  // A cliff of 100 % reports InvalidFee rather than ExceedMaxFeeBps.
  EXPECT_TRUE(
      is_dbc_error(dbc_validate_base_fee(scheduler(0, 1'000'000'000, 0, 0, 0), 0, 0).error(),
                   DbcErrorCode::InvalidFee));

  FeeRateLimiter l = limiter();
  // A limiter is accepted only with collect mode 0; mode 1 reports a limiter error, and mode 2 is
  // rejected as a collect mode.
  EXPECT_TRUE(is_dbc_error(dbc_validate_base_fee(BaseFeeRule(l), 1, 0).error(),
                           DbcErrorCode::InvalidFeeRateLimiter));
  EXPECT_TRUE(is_dbc_error(dbc_validate_base_fee(BaseFeeRule(l), 2, 0).error(),
                           DbcErrorCode::InvalidCollectFeeMode));
  // The all-zero limiter passes although its cliff of 1 is below the 0.01 % floor that the
  // scheduler checks enforce.
  EXPECT_TRUE(dbc_validate_base_fee(BaseFeeRule(FeeRateLimiter{.cliff_fee_numerator = 1}), 0, 0));
  // The same duration is refused with activation type 1 and accepted with type 0, so the limit
  // depends on the activation type.
  l.max_limiter_duration = 43'201;
  EXPECT_FALSE(dbc_validate_base_fee(BaseFeeRule(l), 0, 1));  // seconds
  EXPECT_TRUE(dbc_validate_base_fee(BaseFeeRule(l), 0, 0));   // slots
}

PoolFees flat_fees(std::uint64_t numerator) {
  // Only the cliff is set, and the tests pass points 0 and 0, so the base fee is that cliff.
  PoolFees fees;
  fees.base_fee.cliff_fee_numerator = numerator;
  return fees;
}

TEST(DbcTradingFee, RoundsUpAndSplitsIntoParts) {
  const VolatilityTracker tracker;
  struct Case {
    std::uint64_t numerator;
    std::uint64_t amount;
    std::uint64_t left;
    std::uint64_t trading;
  };
  // A numerator of 1 on an amount of 1 still charges 1, because the fee rounds up and leaves 0.
  // 995,000,000 is charged as 990,000,000, the same as the 99 % case.
  const Case cases[] = {{500'000'000, 0, 0, 0},
                        {1, 1, 0, 1},
                        {990'000'000, 1'000, 10, 990},
                        {995'000'000, 1'000, 10, 990}};  // capped at 99 %
  for (const auto& c : cases) {
    const auto fee = dbc_fee_on_amount(flat_fees(c.numerator), tracker, false, c.amount, 0, 0, BUY);
    ASSERT_TRUE(fee);
    EXPECT_EQ(fee->amount, c.left);
    EXPECT_EQ(fee->trading_fee, c.trading);
  }

  PoolFees fees = flat_fees(1'000'000);
  fees.protocol_fee_percent = 20;
  fees.referral_fee_percent = 50;
  // ⌈1,001,000 · 10^6 / 10^9⌉ = 1,001 total fee, leaving 999,999. The protocol takes 20 % = 200,
  // the referrer takes 50 % of that (100), and the pool keeps 1,001 − 200 = 801.
  const auto with_referral = dbc_fee_on_amount(fees, tracker, true, 1'001'000, 0, 0, SELL);
  ASSERT_TRUE(with_referral);
  EXPECT_EQ(*with_referral, (FeeOnAmount{.amount = 999'999,
                                         .trading_fee = 801,
                                         .protocol_fee = 100,
                                         .referral_fee = 100,
                                         .fee_numerator = 1'000'000}));
  // Without a referral the protocol keeps its whole 200.
  const auto without = dbc_fee_on_amount(fees, tracker, false, 1'001'000, 0, 0, SELL);
  EXPECT_EQ(without->protocol_fee, 200u);
  EXPECT_EQ(without->referral_fee, 0u);
  // A protocol share above 100 % fails rather than wrapping.
  fees.protocol_fee_percent = 101;
  EXPECT_TRUE(is_dbc_error(dbc_fee_on_amount(fees, tracker, false, 1'001'000, 0, 0, SELL).error(),
                           DbcErrorCode::MathOverflow));
}

TEST(DbcDynamicFee, VolatilityRaisesTheRateUpToTheCap) {
  DynamicFeeParameters dynamic{.enabled = true,
                               .variable_fee_control = 100'000,
                               .bin_step = 100,
                               .filter_period = 10,
                               .decay_period = 120,
                               .reduction_factor = 5'000};
  VolatilityTracker tracker;
  // (300,000 · 100)² · 100,000 = 9·10^19, and dividing by 10^11 gives 900,000,000.
  tracker.volatility_accumulator = 300'000;
  // (300,000 · 100)² · 100,000 / 10^11 = 900,000,000.
  EXPECT_EQ(*dbc_variable_fee(dynamic, tracker), 900'000'000u);
  tracker.volatility_accumulator = 1;
  // (1 · 100)² · 100,000 / 10^11 = 0.01, which rounds up to 1.
  EXPECT_EQ(*dbc_variable_fee(dynamic, tracker), 1u);  // rounded up
  tracker.volatility_accumulator = 200'000;
  PoolFees fees = flat_fees(900'000'000);
  fees.dynamic_fee = dynamic;
  // An accumulator of 200,000 gives a variable fee of 400,000,000. Added to the 900,000,000 base
  // that is 1,300,000,000, which is cut to the cap.
  EXPECT_EQ(*dbc_total_fee_numerator(fees, tracker, 0, 0, 1, BUY), MAX_FEE_NUMERATOR);
  // Disabled: the tracker does not matter.
  fees.dynamic_fee.enabled = false;
  EXPECT_EQ(*dbc_total_fee_numerator(fees, tracker, 0, 0, 1, BUY), 900'000'000u);
  // When disabled the accumulator is never squared, so even the largest u128 gives 0; enabled, the
  // same value overflows.
  tracker.volatility_accumulator = ~u128{0};
  EXPECT_EQ(*dbc_variable_fee(fees.dynamic_fee, tracker), 0u);
  EXPECT_TRUE(is_dbc_error(dbc_variable_fee(dynamic, tracker).error(), DbcErrorCode::MathOverflow));
}

TEST(DbcDynamicFee, RefreshFollowsTheFilterAndDecayPeriods) {
  const DynamicFeeParameters dynamic{
      .enabled = true, .filter_period = 10, .decay_period = 120, .reduction_factor = 5'000};
  VolatilityTracker start;
  start.last_update_timestamp = 1'000;
  start.sqrt_price_reference = 7;
  start.volatility_accumulator = 1'001;
  start.volatility_reference = 99;
  struct Case {
    std::uint64_t now;
    u128 price_reference;
    u128 volatility_reference;
  };
  // Last update at 1,000 with filter 10 and decay 120. At 1,009 nothing moves. From 1,010 the
  // price reference becomes 42 and the volatility reference becomes ⌊1,001 · 5,000 / 10,000⌋ =
  // 500. From 1,120 the volatility reference resets to 0.
  const Case cases[] = {{1'009, 7, 99}, {1'010, 42, 500}, {1'119, 42, 500}, {1'120, 42, 0}};
  for (const auto& c : cases) {
    VolatilityTracker tracker = start;
    // Only the two references may change; the accumulator and the timestamp must come back
    // untouched.
    ASSERT_TRUE(dbc_refresh_volatility_reference(tracker, dynamic, 42, c.now));
    EXPECT_EQ(tracker.sqrt_price_reference, c.price_reference) << c.now;
    EXPECT_EQ(tracker.volatility_reference, c.volatility_reference) << c.now;
    EXPECT_EQ(tracker.volatility_accumulator, 1'001u);
    EXPECT_EQ(tracker.last_update_timestamp, 1'000u);
  }
  VolatilityTracker tracker = start;
  // A now before the last update cannot give an elapsed time and fails.
  EXPECT_TRUE(is_dbc_error(dbc_refresh_volatility_reference(tracker, dynamic, 42, 999).error(),
                           DbcErrorCode::MathOverflow));
}

TEST(DbcFeeMode, ByCollectModeAndDirection) {
  // Mode 0: a buy's input is the quote, so the fee comes off the input.
  EXPECT_EQ(*dbc_resolve_fee_mode(0, BUY, true),
            (FeeMode{.fees_on_input = true, .fees_on_base_token = false, .has_referral = true}));
  // A sell in mode 0 pays from its quote output, so both flags are false.
  EXPECT_EQ(*dbc_resolve_fee_mode(0, SELL, false), FeeMode{});
  // Mode 1: a buy's output is base, so the fee is taken in the base token.
  EXPECT_EQ(*dbc_resolve_fee_mode(1, BUY, false),
            (FeeMode{.fees_on_input = false, .fees_on_base_token = true}));
  EXPECT_EQ(*dbc_resolve_fee_mode(1, SELL, false), FeeMode{});
  EXPECT_TRUE(is_dbc_error(dbc_resolve_fee_mode(2, BUY, false).error(),
                           DbcErrorCode::InvalidCollectFeeMode));

  VirtualPool pool;
  pool.base_mint = Pubkey::from_seed_text("base");
  PoolConfig config;
  config.quote_mint = Pubkey::from_seed_text("quote");
  config.collect_fee_mode = 1;
  // input_is_base false is a buy, which in mode 1 pays in the base mint.
  EXPECT_EQ(*dbc_fee_mint(config, pool, false, false), pool.base_mint);
  EXPECT_EQ(*dbc_fee_mint(config, pool, true, false), config.quote_mint);
  config.collect_fee_mode = 0;
  EXPECT_EQ(*dbc_fee_mint(config, pool, false, false), config.quote_mint);
  config.collect_fee_mode = 5;
  // An unknown collect mode comes back wrapped, with the original InvalidCollectFeeMode as its
  // single cause.
  const auto bad = dbc_fee_mint(config, pool, false, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Failed to determine fee mode");
  ASSERT_EQ(bad.error().causes().size(), 1u);
  EXPECT_TRUE(is_dbc_error(bad.error().causes()[0], DbcErrorCode::InvalidCollectFeeMode));
}

}  // namespace
}  // namespace kestrom::pools::dynamic_bonding_curve
