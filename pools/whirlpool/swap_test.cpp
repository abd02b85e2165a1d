/*
 * Tests the Whirlpool swap and its arithmetic against one small pool: single steps inside a range,
 * tick crossings that move net liquidity, price limits, partial fills of exact outputs, rejected
 * requests, empty tick arrays, reward and fee growth, and the adaptive fee's volatility and
 * reference clock. Most swap tests build a Fixture, whose swap helper picks the three arrays
 * walked downward when selling A and upward otherwise and forwards everything to whirlpool_swap.
 * The lower-level tests call whirlpool_swap_step, the price and amount functions,
 * advance_reward_growth, accrue_step_fees and refresh_reference directly. Error codes are compared
 * through code_of and messages through error_of_message.
 */
#include "pools/whirlpool/swap.h"

#include <gtest/gtest.h>

#include "pools/whirlpool/errors.h"
#include "pools/whirlpool/swap_math.h"
#include "pools/whirlpool/test_fixtures.h"

namespace kestrom::pools::whirlpool {
namespace {

using testing::tick_array;

using testing::code_of;

template <class T>
std::string error_of_message(const Result<T>& r) {
  // Yields "ok" for a success, so an EXPECT_EQ against a message reports a readable mismatch
  // instead of reading an error that is not there.
  return r ? "ok" : r.error().message();
}

// 2^64 is a square-root price of 1.0 in Q64.64, the price of tick 0 that the fixture starts at.
constexpr u128 Q64 = u128{1} << 64;
constexpr u128 L = 1'000'000'000'000;       // pool liquidity
// The fixture puts +POSITION at tick −640 (array −5632, offset 78: −5632 + 78 × 64) and −POSITION
// at tick 640 (array 0, offset 10), so crossing either end in the direction away from 0 removes
// POSITION from L.
constexpr i128 POSITION = 400'000'000'000;  // a position from tick −640 to 640

// Spacing 64 at tick 0 with one position ending on each side of the price, and the three
// arrays a swap selling A walks.
struct Fixture {
  WhirlpoolState pool;
  // Consecutive arrays start 5,632 ticks apart at spacing 64. The first array holds the current
  // tick 0 for both directions, so down and up share it, including its tick at 640.
  WhirlpoolTickArray down[3] = {tick_array(0, {{10, -POSITION}}),
                                tick_array(-5632, {{78, POSITION}}), tick_array(-11264)};
  WhirlpoolTickArray up[3] = {tick_array(0, {{10, -POSITION}}), tick_array(5632),
                              tick_array(11264)};

  Fixture() {
    pool.tick_spacing = 64;
    pool.fee_tier_number = 64;
    // fee_rate is parts of FEE_RATE_DENOMINATOR, 3,000 being 0.3 %. protocol_fee_rate is parts of
    // 10,000, so 1,300 sends 13 % of each fee to the protocol.
    pool.fee_rate = 3000;
    pool.protocol_fee_rate = 1300;
    pool.liquidity = L;
    // The price and current_tick must agree: Q64 is tick 0's square-root price.
    pool.sqrt_price = Q64;
    pool.current_tick = 0;
  }
  TickArraySequence sequence(bool sells_a) const {
    const auto* a = sells_a ? down : up;
    return TickArraySequence(TickArrayView::loaded(a[0]), TickArrayView::loaded(a[1]),
                             TickArrayView::loaded(a[2]));
  }
  Result<WhirlpoolSwapResult> swap(std::uint64_t amount, bool amount_is_input, bool sells_a,
                                   u128 limit = 0, const AdaptiveFeeInput* adaptive = nullptr,
                                   std::uint64_t now = UINT64_MAX) const {
    // A limit of 0 is accepted and behaves as no limit, as the partial-fill test shows by failing
    // with 0 and succeeding with MIN_SQRT_PRICE. now defaults to the largest timestamp.
    return whirlpool_swap(pool, sequence(sells_a), amount, limit, amount_is_input, sells_a, now,
                          adaptive);
  }
};

TEST(WhirlpoolSwap, AnExactInputInsideOneRangeSpendsEverythingOnOneStep) {
  const Fixture f;
  // 1,000,000 of A against 10^12 of liquidity moves the price far less than the distance to tick
  // −640, so no tick is crossed.
  const auto r = f.swap(1'000'000, true, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->amount_a, 1'000'000u);
  const std::uint64_t fee = r->lp_fee + r->protocol_fee;
  // The step takes the fee off first, floor(amount × (1 − 0.3 %)), and keeps the rest as fee.
  const auto step =
      whirlpool_swap_step(1'000'000, 3000, L, Q64, tick_to_sqrt_price(-640), true, true);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->amount_in + step->fee_amount, 1'000'000u);
  EXPECT_EQ(fee, step->fee_amount);
  EXPECT_EQ(r->amount_b, step->amount_out);
  // The protocol share is floored: the step keeps 997,000 of 1,000,000, so the fee is 3,000 and
  // the protocol takes 3,000 × 1,300 / 10,000 = 390, leaving 2,610 to liquidity providers.
  EXPECT_EQ(r->protocol_fee, fee * 1300 / 10'000);
  EXPECT_EQ(r->next_sqrt_price, step->next_sqrt_price);
  EXPECT_LT(r->next_sqrt_price, Q64);
  EXPECT_GT(r->next_sqrt_price, tick_to_sqrt_price(-640));
  EXPECT_EQ(r->next_tick, sqrt_price_to_tick(r->next_sqrt_price));
  EXPECT_EQ(r->next_liquidity, L);
  // Without an AdaptiveFeeInput the result carries no next adaptive-fee state.
  EXPECT_FALSE(r->next_adaptive_fee);
}

TEST(WhirlpoolSwap, CrossingATickMovesItsNetLiquidity) {
  const Fixture f;
  // Past tick −640 moving down, the position's liquidity leaves; past 640 moving up as well.
  for (const bool sells_a : {true, false}) {
    // 50,000,000,000 is enough input to pass ±640 in either direction, and net liquidity is
    // subtracted when moving down and added when moving up.
    const auto r = f.swap(50'000'000'000, true, sells_a);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->next_liquidity, L - POSITION) << sells_a;
    if (sells_a) {
      EXPECT_LT(r->next_tick, -640);
    } else {
      EXPECT_GE(r->next_tick, 640);
    }
  }
  // A net liquidity larger than the pool's: the crossing fails.
  Fixture g;
  // Moving down subtracts the net: L − (L + 1) underflows.
  g.down[1] = tick_array(-5632, {{78, static_cast<i128>(L) + 1}});
  EXPECT_EQ(code_of(g.swap(50'000'000'000, true, true)), WhirlpoolErrorCode::LiquidityUnderflow);
  // Moving up adds the net: L + (−L − 1) underflows the same way.
  g.up[0] = tick_array(0, {{10, -static_cast<i128>(L) - 1}});
  EXPECT_EQ(code_of(g.swap(50'000'000'000, true, false)), WhirlpoolErrorCode::LiquidityUnderflow);
}

TEST(WhirlpoolSwap, ALimitAtThePriceSwapsNothing) {
  const Fixture f;
  for (const bool amount_is_input : {true, false}) {
    for (const bool sells_a : {true, false}) {
      // A limit equal to the current price is accepted in both directions and for both amount
      // kinds; the swap returns zero amounts and an unchanged price.
      const auto r = f.swap(1'000, amount_is_input, sells_a, Q64);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->amount_a, 0u);
      EXPECT_EQ(r->amount_b, 0u);
      EXPECT_EQ(r->next_sqrt_price, Q64);
    }
  }
}

TEST(WhirlpoolSwap, AnUnfilledExactOutputFailsOnlyWithoutALimit) {
  // Spacing 32,896: two arrays reach from the price down past MIN_TICK. Liquidity only from
  // tick −32,896 up: selling A, the walk runs dry and reaches MIN_SQRT_PRICE.
  WhirlpoolState pool;
  pool.tick_spacing = 32896;
  pool.fee_tier_number = 32896;
  pool.fee_rate = 3000;
  pool.liquidity = L;
  pool.sqrt_price = Q64;
  const auto upper = tick_array(0, {{1, -static_cast<i128>(L)}});
  // At spacing 32,896 an array spans 88 × 32,896 = 2,894,848 ticks. Offset 1 of the upper array is
  // tick 32,896 and offset 87 of the lowest is −2,894,848 + 87 × 32,896 = −32,896, where L leaves
  // when moving down.
  const auto lowest = tick_array(-2894848, {{87, static_cast<i128>(L)}});
  const TickArraySequence sequence(TickArrayView::loaded(upper), TickArrayView::loaded(lowest));
  // The B available above tick −32,896 is less than L, so an exact output of L cannot be met
  // without a limit.
  const auto partial = whirlpool_swap(pool, sequence, L, 0, false, true, UINT64_MAX, nullptr);
  EXPECT_EQ(code_of(partial), WhirlpoolErrorCode::PartialFillError);
  const auto limited =
      whirlpool_swap(pool, sequence, L, MIN_SQRT_PRICE, false, true, UINT64_MAX, nullptr);
  ASSERT_TRUE(limited) << limited.error().message();
  // All of token B between the price and tick −32,896, for the token A that takes.
  EXPECT_EQ(limited->amount_b, token_b_delta(Q64, tick_to_sqrt_price(-32896), L, false).value);
  // The A needed is about L × (1.0001^16448 − 1) ≈ 4.18 × L, since the square-root price at
  // −32,896 is about 1/5.18.
  EXPECT_GT(limited->amount_a, 4 * L);
  EXPECT_EQ(limited->next_liquidity, 0u);
  EXPECT_EQ(limited->next_sqrt_price, MIN_SQRT_PRICE);
  // After liquidity reaches zero the price runs to MIN_SQRT_PRICE with nothing exchanged, and the
  // reported tick is MIN_TICK − 1.
  EXPECT_EQ(limited->next_tick, MIN_TICK - 1);
}

TEST(WhirlpoolSwap, RequestsOutsideTheRulesFail) {
  const Fixture f;
  struct Case {
    const char* name;
    std::uint64_t amount;
    bool sells_a;
    u128 limit;
    WhirlpoolErrorCode want;
  };
  for (const Case& c : {
           // Selling A moves the price down, so a limit must not be above it; buying A moves it
           // up, so a limit must not be below it. Limits outside [MIN_SQRT_PRICE, MAX_SQRT_PRICE]
           // fail even in the right direction.
           Case{"zero amount", 0, true, 0, WhirlpoolErrorCode::ZeroTradableAmount},
           {"limit above the price selling A", 1, true, Q64 + 1,
            WhirlpoolErrorCode::InvalidSqrtPriceLimitDirection},
           {"limit below the price buying A", 1, false, Q64 - 1,
            WhirlpoolErrorCode::InvalidSqrtPriceLimitDirection},
           {"limit 1", 1, true, 1, WhirlpoolErrorCode::SqrtPriceOutOfBounds},
           {"limit past the top", 1, false, MAX_SQRT_PRICE + 1,
            WhirlpoolErrorCode::SqrtPriceOutOfBounds},
       }) {
    EXPECT_EQ(code_of(f.swap(c.amount, true, c.sells_a, c.limit)), c.want) << c.name;
  }
  // A walk past the last array.
  EXPECT_EQ(code_of(f.swap(UINT64_MAX / 2, true, true)),
            WhirlpoolErrorCode::TickArraySequenceInvalidIndex);
  // UINT64_MAX / 2 of input needs more than the three arrays the fixture provides when selling A.
  Fixture g;
  // protocol_fee_rate is parts of 10,000, so 10,001 is refused with a message rather than a
  // Whirlpool code.
  g.pool.protocol_fee_rate = 10'001;
  EXPECT_EQ(error_of_message(g.swap(1, true, true)), "Protocol fee rate 10001 above 10000");
  // Negative timestamps cannot become unsigned and fail; non-negative ones pass through unchanged.
  EXPECT_EQ(code_of(timestamp_to_u64(-1)), WhirlpoolErrorCode::InvalidTimestampConversion);
  EXPECT_EQ(timestamp_to_u64(5).value(), 5u);
}

TEST(WhirlpoolSwap, EmptyArraysOnlyMoveThePriceFromEdgeToEdge) {
  Fixture f;
  // Clearing every down array leaves no initialised tick, so the swap uses L throughout, like the
  // empty views below.
  for (auto& a : f.down) a = tick_array(a.start_tick_index);
  const TickArraySequence empty(TickArrayView::empty(0), TickArrayView::empty(-5632),
                                TickArrayView::empty(-11264));
  // 500,000,000,000 of A is enough to carry the price past the first array's lower edge at −5,632.
  const auto r = whirlpool_swap(f.pool, empty, 500'000'000'000, 0, true, true, UINT64_MAX, nullptr);
  const auto loaded = f.swap(500'000'000'000, true, true);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(r->next_liquidity, L);
  EXPECT_LT(r->next_tick, -5632);  // crossed into the second array
  EXPECT_EQ(*r, *loaded);          // empty views walk like arrays without initialised ticks
}

TEST(WhirlpoolSwapStep, FeeRatesAtAndAboveTheDenominator) {
  const u128 target = tick_to_sqrt_price(-64);
  // An exact output that reaches its target pays fee × rate / (1,000,000 − rate).
  EXPECT_EQ(code_of(whirlpool_swap_step(UINT64_MAX, 1'000'000, L, Q64, target, false, true)),
            WhirlpoolErrorCode::DivideByZero);
  // A rate above the denominator fails on the fee computation even for a small exact input.
  EXPECT_EQ(code_of(whirlpool_swap_step(1'000, 1'000'001, L, Q64, target, true, true)),
            WhirlpoolErrorCode::MulDivOverflow);
  // At rate 0 an exact input that reaches its target pays no fee.
  const auto step = whirlpool_swap_step(UINT64_MAX, 0, L, Q64, target, true, true);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->next_sqrt_price, target);
  EXPECT_EQ(step->fee_amount, 0u);
}

TEST(WhirlpoolSwapMath, PricesAndAmountsAtTheirLimits) {
  // Removing token A worth at least all liquidity: no price.
  EXPECT_EQ(code_of(next_sqrt_price_from_token_a(Q64, 1'000, 1'000, false)),
            WhirlpoolErrorCode::DivideByZero);
  // With 999 the denominator is 1, so the price becomes 1,000 × Q64.
  EXPECT_EQ(next_sqrt_price_from_token_a(Q64, 1'000, 999, false).value(), Q64 * 1000);
  // Adding a lot of token A to little liquidity: below the lowest price.
  EXPECT_EQ(code_of(next_sqrt_price_from_token_a(MIN_SQRT_PRICE, 1, UINT64_MAX, true)),
            WhirlpoolErrorCode::TokenMinSubceeded);
  // Liquidity 0 leaves nothing to divide the B amount by.
  EXPECT_EQ(code_of(next_sqrt_price_from_token_b(Q64, 0, 1, true)),
            WhirlpoolErrorCode::DivideByZero);
  // Removing 1 B at liquidity 1 needs a price drop of 2^64, more than the price 1 holds.
  EXPECT_EQ(code_of(next_sqrt_price_from_token_b(1, 1, 1, false)),
            WhirlpoolErrorCode::SqrtPriceOutOfBounds);
  // The output rounds the price down by a whole unit.
  EXPECT_EQ(next_sqrt_price_from_token_b(Q64, 3, 1, false).value(), Q64 - (Q64 + 2) / 3);

  // Liquidity × (2·Q64 − Q64) / Q64 is L exactly.
  EXPECT_EQ(token_b_delta(Q64, 2 * Q64, L, false), AmountDelta::valid(1'000'000'000'000));
  EXPECT_EQ(token_b_delta(0, ~u128{0}, 2, false),
            AmountDelta::exceeds(WhirlpoolErrorCode::MultiplicationShiftRightOverflow));
  // (2^128 − 2^64 + 1) / 2^64 is 2^64 − 1 plus a remainder, so rounding up gives 2^64, one past
  // the largest u64.
  EXPECT_EQ(token_b_delta(0, (u128{UINT64_MAX} << 64) + 1, 1, true),
            AmountDelta::exceeds(WhirlpoolErrorCode::MultiplicationOverflow));
  // 2 × Q64 × 2^64 / (2·Q64 × Q64) is exactly 1, so rounding up adds nothing.
  EXPECT_EQ(token_a_delta(Q64, 2 * Q64, 2, true).value(), AmountDelta::valid(1));
  // Between MIN_SQRT_PRICE and twice it, token A is about liquidity × 2^31.
  EXPECT_EQ(token_a_delta(MIN_SQRT_PRICE, 2 * MIN_SQRT_PRICE, u128{1} << 40, false).value(),
            AmountDelta::exceeds(WhirlpoolErrorCode::TokenMaxExceeded));
  // With liquidity 2^100 the amount is about 2^131, over 128 bits, while 2^40 above gives about
  // 2^71, over 64 bits only.
  EXPECT_EQ(token_a_delta(MIN_SQRT_PRICE, 2 * MIN_SQRT_PRICE, u128{1} << 100, false).value(),
            AmountDelta::exceeds(WhirlpoolErrorCode::NumberDownCastError));
  // The largest liquidity times nearly the whole price range times 2^64 leaves the 256-bit
  // numerator.
  EXPECT_EQ(code_of(token_a_delta(1, MAX_SQRT_PRICE, ~u128{0}, false)),
            WhirlpoolErrorCode::MultiplicationOverflow);
}

TEST(WhirlpoolRewardsAndFees, GrowthPerUnitOfLiquidity) {
  WhirlpoolState pool;
  pool.liquidity = 1'000;
  pool.rewards_updated_at = 100;
  pool.rewards[0] = {Pubkey::from_seed_text("reward"), {}, {}, Q64 * 3, 5};
  pool.rewards[1].emission_rate = Q64;  // no mint: not initialised
  // A timestamp before rewards_updated_at is refused.
  EXPECT_EQ(code_of(advance_reward_growth(pool, 99)), WhirlpoolErrorCode::InvalidTimestamp);
  const auto rewards = advance_reward_growth(pool, 110).value();
  // Growth adds elapsed seconds × emission rate / liquidity: 10 × 3·Q64 / 1,000 on top of the
  // stored 5. A slot without a mint is skipped even with an emission rate.
  EXPECT_EQ(rewards[0].reward_growth, 5 + 10 * Q64 * 3 / 1'000);
  EXPECT_EQ(rewards[1].reward_growth, 0u);
  // An overflowing product adds nothing.
  pool.rewards[0].emission_rate = ~u128{0} / 2;
  // 3 s × (2^127 − 1) overflows 128 bits, so the slot's growth stays at 5.
  EXPECT_EQ(advance_reward_growth(pool, 103).value()[0].reward_growth, 5u);

  std::uint64_t fee = 1'000, protocol = 7;
  u128 growth = 1;
  // The protocol takes 1,000 × 1,300 / 10,000 = 130, added to the 7 already owed. The remaining
  // 870 becomes the step's fee, and 870 × 2^64 / 500 is added to the fee growth per unit of
  // liquidity.
  accrue_step_fees(fee, 1'300, 500, protocol, growth);
  EXPECT_EQ(fee, 870u);
  EXPECT_EQ(protocol, 137u);
  EXPECT_EQ(growth, 1 + (u128{870} << 64) / 500);
}

// --- the adaptive fee ---------------------------------------------------------------------------

AdaptiveFeeInput adaptive(std::uint32_t weight) {
  AdaptiveFeeInput a;
  // Hold 30 s, decay 600 s, reduction 5,000 of 10,000, the given weight, ceiling 350,000,
  // tick-group size 64 and 64 large-swap ticks. The variables start with the reference and last
  // large swap at 1,000 and no volatility.
  a.params = {30, 600, 5'000, weight, 350'000, 64, 64};
  a.vars = {1'000, 1'000, 0, 0, 0};
  return a;
}

TEST(WhirlpoolAdaptiveFee, WithoutWeightEveryStepSkipsAndTheRateIsStatic) {
  const Fixture f;
  const auto input = adaptive(0);
  for (const bool sells_a : {true, false}) {
    // At time 1,010 the last large swap is 10 s old, inside the 30 s hold. A zero weight must
    // leave amounts and fees identical to the static-fee swap, while the result still returns
    // adaptive state.
    const auto with = f.swap(30'000'000'000, true, sells_a, 0, &input, 1'010);
    const auto without = f.swap(30'000'000'000, true, sells_a, 0, nullptr, 1'010);
    ASSERT_TRUE(with) << with.error().message();
    ASSERT_TRUE(without);
    EXPECT_EQ(with->amount_a, without->amount_a);
    EXPECT_EQ(with->amount_b, without->amount_b);
    EXPECT_EQ(with->lp_fee, without->lp_fee);
    ASSERT_TRUE(with->next_adaptive_fee);
  }
  auto model = FeeRateModel::create(true, 0, 1'010, 3000, &input).value();
  EXPECT_EQ(model.total_fee_rate().value(), 3000u);
  EXPECT_TRUE(model.bounded_sqrt_price_target(MIN_SQRT_PRICE, L).second);
}

TEST(WhirlpoolAdaptiveFee, VolatilityRaisesTheFeeUpToTheCeiling) {
  const Fixture f;
  const auto input = adaptive(4'000);
  const auto static_fee = f.swap(30'000'000'000, true, true, 0, nullptr, 1'010);
  // Weight 4,000 turns the volatility built up during the swap into a higher rate, so more of the
  // input goes to fees and less B comes out.
  const auto adaptive_fee = f.swap(30'000'000'000, true, true, 0, &input, 1'010);
  ASSERT_TRUE(adaptive_fee) << adaptive_fee.error().message();
  EXPECT_GT(adaptive_fee->lp_fee, static_fee->lp_fee);
  EXPECT_LT(adaptive_fee->amount_b, static_fee->amount_b);
  EXPECT_GT(adaptive_fee->next_adaptive_fee->vars.current_volatility, 0u);

  // The largest weight and volatility: 10 %.
  AdaptiveFeeInput high = adaptive(99'999);
  high.params.volatility_ceiling = 4'000'000;
  high.vars.current_volatility = 4'000'000;
  high.vars.base_volatility = 4'000'000;
  auto model = FeeRateModel::create(true, 0, 1'010, 3000, &high).value();
  // The volatility is refreshed before reading the rate, so the preset 4,000,000 takes effect.
  model.refresh_volatility();
  EXPECT_EQ(model.total_fee_rate().value(), FEE_RATE_CEILING);
}

TEST(WhirlpoolAdaptiveFee, TheReferenceFollowsTheClock) {
  const AdaptiveFeeParams params = {30, 600, 5'000, 4'000, 350'000, 64, 64};
  struct Case {
    const char* name;
    std::uint64_t now;
    AdaptiveFeeVars want;
  };
  // Reference set at 1,000, last large swap at 1,100, volatility 20,000 (base 8,000, group 3).
  const AdaptiveFeeVars start = {1'000, 1'100, 8'000, 3, 20'000};
  for (const Case& c : {
           // 1,129 is 29 s after the large swap, inside the 30 s hold, so nothing changes.
           Case{"within the hold time", 1'129, start},
           {"before the decay time", 1'130, {1'130, 1'100, 10'000, -2, 20'000}},
           {"after the decay time", 1'700, {1'700, 1'100, 0, -2, 20'000}},
           {"reference an hour old", 4'600, {4'600, 1'100, 0, -2, 20'000}},
           {"reference older than an hour", 4'601, {4'601, 1'100, 0, -2, 20'000}},
       }) {
    AdaptiveFeeVars vars = start;
    // At 1,130 the hold has passed: the reference moves to now and the group given here (−2). The
    // base volatility becomes 20,000 × 5,000 / 10,000 = 10,000; once 600 s have passed since the
    // large swap, it becomes 0.
    ASSERT_TRUE(refresh_reference(vars, params, -2, c.now)) << c.name;
    EXPECT_EQ(vars, c.want) << c.name;
  }
  // After an hour the reference resets even inside the hold time of a recent large swap.
  AdaptiveFeeVars recent = {1'000, 4'590, 8'000, 3, 20'000};
  // The large swap was 11 s ago, but the reference is 3,601 s old, more than 3,600.
  ASSERT_TRUE(refresh_reference(recent, params, -2, 4'601));
  EXPECT_EQ(recent, (AdaptiveFeeVars{4'601, 4'590, 0, -2, 20'000}));

  AdaptiveFeeVars vars = start;
  // A time before the last large swap is refused, both here and, below, through the swap itself.
  EXPECT_EQ(code_of(refresh_reference(vars, params, 0, 1'099)),
            WhirlpoolErrorCode::InvalidTimestamp);
  const Fixture f;
  AdaptiveFeeInput input = adaptive(4'000);
  input.vars.large_swap_at = 2'000;
  EXPECT_EQ(code_of(f.swap(1'000, true, true, 0, &input, 1'999)),
            WhirlpoolErrorCode::InvalidTimestamp);
}

TEST(WhirlpoolAdaptiveFee, OraclesTheProgramNeverStoresFailTheQuote) {
  const Fixture f;
  AdaptiveFeeInput zero_group = adaptive(4'000);
  // A tick-group size of 0 cannot divide ticks into groups.
  zero_group.params.tick_group_size = 0;
  EXPECT_EQ(error_of_message(f.swap(1'000, true, true, 0, &zero_group, 1'010)),
            "Adaptive fee tick-group size is 0");
  AdaptiveFeeInput far = adaptive(4'000);
  far.vars.base_tick_group = INT32_MAX;
  far.vars.reference_set_at = 1'000;
  // 10 s after the large swap at 1,000 lies inside a 100 s hold, so the INT32_MAX base group is
  // kept. Multiplying it by the group size overflows 32 bits.
  far.params.reference_hold_seconds = 100;  // keep the reference
  EXPECT_EQ(error_of_message(f.swap(1'000, true, true, 0, &far, 1'010)),
            "Adaptive fee tick-group ticks overflow 32 bits");
  AdaptiveFeeInput wide = adaptive(4'000);
  wide.params.volatility_ceiling = UINT32_MAX;
  wide.params.tick_group_size = 2;
  wide.params.reference_hold_seconds = 100;
  wide.vars.base_volatility = UINT32_MAX;
  // UINT32_MAX volatility times a group size of 2 overflows 32 bits before the ceiling is applied.
  wide.vars.current_volatility = UINT32_MAX;
  EXPECT_EQ(error_of_message(f.swap(1'000, true, true, 0, &wide, 1'010)),
            "Adaptive fee volatility × tick-group size overflows 32 bits");
}

}  // namespace
}  // namespace kestrom::pools::whirlpool
