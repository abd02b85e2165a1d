/*
 * Computes the Dynamic Bonding Curve trade fee. The base fee parameters decode into one of two
 * rules. One is a scheduler that lowers the fee by period after activation, linearly or
 * exponentially. The other is a rate limiter that raises the fee on large buys inside a window
 * after activation. A volatility-driven variable fee is added, the sum is capped at
 * MAX_FEE_NUMERATOR, and dbc_fee_on_amount splits the resulting fee into trading, protocol and
 * referral parts. Validators apply the same formulas at their extremes against the fee bounds.
 * dbc_variable_fee reads the tracker as given, while dbc_refresh_volatility_reference updates its
 * references.
 */
#include "pools/dynamic_bonding_curve/fees.h"

#include <algorithm>

#include "math/checked.h"
#include "math/wide_uint.h"
#include "pools/cp_amm/fees.h"

namespace kestrom::pools::dynamic_bonding_curve {
namespace {

using math::U256;

// 1.0 in Q64.64 fixed point.
constexpr u128 Q64_ONE = u128{1} << 64;
// Longest rate-limiter window: 12 hours in seconds, or in 400 ms slots.
constexpr std::uint64_t MAX_RATE_LIMITER_DURATION_SECONDS = 43'200;
constexpr std::uint64_t MAX_RATE_LIMITER_DURATION_SLOTS = 108'000;

U256 wide(u128 v) {
  return U256(v);
}

// Wide products below cannot overflow 256 bits: every factor is at most 2^128.
U256 mul(const U256& a, const U256& b) {
  return a.wrapping_mul(b);
}
U256 add(const U256& a, const U256& b) {
  return a.wrapping_add(b);
}

DbcResult<std::uint64_t> scheduler_base_fee(const FeeScheduler& scheduler,
                                            std::uint64_t current_point,
                                            std::uint64_t activation_point) {
  // A zero frequency means no schedule: the cliff fee applies at every point.
  if (scheduler.period_frequency == 0) return scheduler.cliff_fee_numerator;
  // A point before activation fails as a math error instead of wrapping.
  if (current_point < activation_point) return dbc_math_overflow();
  // Counts whole periods since activation: 250 points at a frequency of 100 is period 2.
  const std::uint64_t period = (current_point - activation_point) / scheduler.period_frequency;
  return dbc_scheduler_fee_at_period(scheduler, period);
}

DbcResult<void> validate_scheduler(const FeeScheduler& scheduler) {
  const bool has_schedule = scheduler.period_frequency != 0;
  const bool has_steps = scheduler.number_of_period != 0 && scheduler.reduction_factor != 0;
  const bool no_steps = scheduler.number_of_period == 0 && scheduler.reduction_factor == 0;
  // A schedule needs both a period count and a reduction factor; no schedule needs both at zero.
  // Any mix fails.
  if (has_schedule ? !has_steps : !no_steps) return dbc_fail(DbcErrorCode::InvalidFeeScheduler);
  // The fee at the final period serves as the floor. It must be a proper fraction and at least
  // MIN_FEE_NUMERATOR, while the cliff must be at most MAX_FEE_NUMERATOR.
  const auto min_fee = dbc_scheduler_fee_at_period(scheduler, scheduler.number_of_period);
  if (!min_fee) return std::unexpected(min_fee.error());
  if (auto r = dbc_validate_fee_fraction(*min_fee, FEE_DENOMINATOR); !r) return r;
  if (auto r = dbc_validate_fee_fraction(scheduler.cliff_fee_numerator, FEE_DENOMINATOR); !r)
    return r;
  if (*min_fee < MIN_FEE_NUMERATOR || scheduler.cliff_fee_numerator > MAX_FEE_NUMERATOR)
    return dbc_fail(DbcErrorCode::ExceedMaxFeeBps);
  return {};
}

DbcResult<void> validate_rate_limiter(const FeeRateLimiter& limiter, std::uint8_t collect_fee_mode,
                                      std::uint8_t activation_type) {
  // Collect modes above 1 are invalid. Mode 1 cannot be combined with a rate limiter, so only mode
  // 0 gets past here.
  if (collect_fee_mode > 1) return dbc_fail(DbcErrorCode::InvalidCollectFeeMode);
  if (collect_fee_mode == 1) return dbc_fail(DbcErrorCode::InvalidFeeRateLimiter);
  // An all-zero limiter means no limiting and is accepted without further checks.
  if (limiter.is_zero()) return {};
  if (limiter.reference_amount == 0 || limiter.max_limiter_duration == 0 ||
      limiter.fee_increment_bps == 0)
    return dbc_fail(DbcErrorCode::InvalidFeeRateLimiter);
  // Activation type 0 measures the window in slots; any other type measures it in seconds.
  const std::uint64_t max_duration =
      activation_type == 0 ? MAX_RATE_LIMITER_DURATION_SLOTS : MAX_RATE_LIMITER_DURATION_SECONDS;
  if (limiter.max_limiter_duration > max_duration)
    return dbc_fail(DbcErrorCode::InvalidFeeRateLimiter);
  const auto increment = dbc_bps_to_numerator(limiter.fee_increment_bps, FEE_DENOMINATOR);
  if (!increment) return std::unexpected(increment.error());
  if (*increment >= FEE_DENOMINATOR) return dbc_fail(DbcErrorCode::InvalidFeeRateLimiter);
  if (limiter.cliff_fee_numerator < MIN_FEE_NUMERATOR ||
      limiter.cliff_fee_numerator > MAX_FEE_NUMERATOR)
    return dbc_fail(DbcErrorCode::InvalidFeeRateLimiter);
  // Checks the fee at both ends of the amount range. Amount 0 is within the reference amount and
  // pays the cliff, and UINT64_MAX pays the most; both must stay within the fee bounds.
  const auto smallest = dbc_rate_limiter_fee_numerator(limiter, 0);
  if (!smallest) return std::unexpected(smallest.error());
  const auto largest = dbc_rate_limiter_fee_numerator(limiter, UINT64_MAX);
  if (!largest) return std::unexpected(largest.error());
  if (*smallest < MIN_FEE_NUMERATOR || *largest > MAX_FEE_NUMERATOR)
    return dbc_fail(DbcErrorCode::InvalidFeeRateLimiter);
  return {};
}

}  // namespace

DbcResult<BaseFeeRule> dbc_base_fee_rule(const BaseFeeParameters& base_fee) {
  switch (base_fee.base_fee_mode) {
    case 0:
    case 1:
      // The three factors mean different things per mode. For a scheduler, first is the period
      // count, second the frequency and third the reduction. The mode is kept to choose between
      // linear and exponential decay.
      return FeeScheduler{.cliff_fee_numerator = base_fee.cliff_fee_numerator,
                          .period_frequency = base_fee.second_factor,
                          .reduction_factor = base_fee.third_factor,
                          .number_of_period = base_fee.first_factor,
                          .mode = base_fee.base_fee_mode};
    case 2:
      // For the rate limiter, first is the increment in basis points, second the window length and
      // third the reference amount.
      return FeeRateLimiter{.cliff_fee_numerator = base_fee.cliff_fee_numerator,
                            .max_limiter_duration = base_fee.second_factor,
                            .reference_amount = base_fee.third_factor,
                            .fee_increment_bps = base_fee.first_factor};
    default:
      return dbc_fail(DbcErrorCode::InvalidBaseFeeMode);
  }
}

DbcResult<std::uint64_t> dbc_base_fee_numerator(const BaseFeeRule& rule,
                                                std::uint64_t current_point,
                                                std::uint64_t activation_point,
                                                TradeDirection direction, std::uint64_t amount) {
  // Scheduler fees depend only on time. Limiter fees depend on amount and direction, and outside
  // the window or on sells they fall back to the cliff.
  if (const auto* scheduler = std::get_if<FeeScheduler>(&rule))
    return scheduler_base_fee(*scheduler, current_point, activation_point);
  const auto& limiter = std::get<FeeRateLimiter>(rule);
  if (dbc_rate_limiter_applies(limiter, current_point, activation_point, direction))
    return dbc_rate_limiter_fee_numerator(limiter, amount);
  return limiter.cliff_fee_numerator;
}

DbcResult<void> dbc_validate_base_fee(const BaseFeeRule& rule, std::uint8_t collect_fee_mode,
                                      std::uint8_t activation_type) {
  if (const auto* scheduler = std::get_if<FeeScheduler>(&rule))
    return validate_scheduler(*scheduler);
  return validate_rate_limiter(std::get<FeeRateLimiter>(rule), collect_fee_mode, activation_type);
}

DbcResult<FeeRateLimiter> dbc_rate_limiter_of(const BaseFeeParameters& base_fee) {
  if (base_fee.base_fee_mode > 2) return dbc_fail(DbcErrorCode::InvalidBaseFeeMode);
  if (base_fee.base_fee_mode != 2) return dbc_fail(DbcErrorCode::InvalidFeeRateLimiter);
  // Mode 2 was just checked, so the rule decodes to a limiter and the dereference holds.
  return std::get<FeeRateLimiter>(*dbc_base_fee_rule(base_fee));
}

bool dbc_rate_limiter_applies(const FeeRateLimiter& limiter, std::uint64_t current_point,
                              std::uint64_t activation_point, TradeDirection direction) {
  // Applies only to buys, up to and including the window's last point. The u128 widening keeps
  // activation plus duration from wrapping.
  if (direction != TradeDirection::QuoteToBase || limiter.is_zero()) return false;
  return u128{current_point} <= u128{activation_point} + limiter.max_limiter_duration;
}

DbcResult<std::uint64_t> dbc_rate_limiter_max_index(const FeeRateLimiter& limiter) {
  // Counts the increments that fit between the cliff and the maximum fee, rounded down. A cliff
  // above the maximum or a zero increment fails.
  if (limiter.cliff_fee_numerator > MAX_FEE_NUMERATOR) return dbc_math_overflow();
  const auto increment = dbc_bps_to_numerator(limiter.fee_increment_bps, FEE_DENOMINATOR);
  if (!increment) return std::unexpected(increment.error());
  if (*increment == 0) return dbc_math_overflow();
  return (MAX_FEE_NUMERATOR - limiter.cliff_fee_numerator) / *increment;
}

DbcResult<std::uint64_t> dbc_rate_limiter_fee_numerator(const FeeRateLimiter& limiter,
                                                        std::uint64_t amount) {
  // Amounts up to the reference amount pay the cliff rate.
  if (amount <= limiter.reference_amount) return limiter.cliff_fee_numerator;
  const std::uint64_t x = limiter.reference_amount;
  // A zero reference amount (refused by validation) would divide by zero below.
  if (x == 0) return dbc_math_overflow();
  const std::uint64_t c = limiter.cliff_fee_numerator;
  const auto max_index = dbc_rate_limiter_max_index(limiter);
  if (!max_index) return std::unexpected(max_index.error());
  const auto increment = dbc_bps_to_numerator(limiter.fee_increment_bps, FEE_DENOMINATOR);
  if (!increment) return std::unexpected(increment.error());
  // The part above the reference splits into a full reference-sized chunks and a remainder b. The
  // first x units pay c, chunk k pays c + k·i, and the remainder pays c + (a+1)·i. Example: x=100,
  // c=10, i=5, amount 350 gives a=2, b=50 and total 1,000+1,500+2,000+1,250 = 5,750.
  const std::uint64_t a = (amount - x) / x;
  const std::uint64_t b = (amount - x) % x;
  const std::uint64_t m = *max_index;
  const U256 i = wide(*increment);

  U256 total;
  if (a < m) {
    const U256 a1 = wide(u128{a} + 1);
    // a·(a+1) is always even, so halving is exact.
    const U256 triangle = *mul(mul(i, wide(a)), a1).checked_div(wide(2));
    const U256 first = mul(wide(x), add(mul(wide(c), a1), triangle));
    total = add(first, mul(wide(b), add(wide(c), mul(i, a1))));
  } else {
    const U256 m1 = wide(u128{m} + 1);
    const U256 triangle = *mul(mul(i, wide(m)), m1).checked_div(wide(2));
    const U256 first = mul(wide(x), add(mul(wide(c), m1), triangle));
    const U256 rest = add(mul(wide(a - m), wide(x)), wide(b));
    total = add(first, mul(rest, wide(MAX_FEE_NUMERATOR)));
  }
  // The fee amount is rounded up: any remainder adds one unit.
  const auto [fee_q, fee_r] = *total.div_rem(wide(FEE_DENOMINATOR));
  const U256 fee = fee_r.is_zero() ? fee_q : add(fee_q, wide(1));
  const auto fee64 = fee.to_u64();
  if (!fee64) return dbc_fail(DbcErrorCode::TypeCastFailed);
  const u128 scaled = u128{*fee64} * FEE_DENOMINATOR;
  // Turns the fee back into an average numerator per unit of amount, rounded up.
  const u128 rate = scaled / amount + (scaled % amount != 0 ? 1 : 0);
  if (rate > UINT64_MAX) return dbc_fail(DbcErrorCode::TypeCastFailed);
  return static_cast<std::uint64_t>(rate);
}

DbcResult<std::uint64_t> dbc_scheduler_fee_at_period(const FeeScheduler& scheduler,
                                                     std::uint64_t period) {
  // Periods beyond the last keep the final period's fee.
  period = std::min<std::uint64_t>(period, scheduler.number_of_period);
  if (scheduler.mode == 0) {
    // Linear decay: cliff − period·reduction. A reduction larger than the cliff fails.
    const auto reduction = math::checked_mul(period, scheduler.reduction_factor);
    if (!reduction) return dbc_math_overflow();
    const auto fee = math::checked_sub(scheduler.cliff_fee_numerator, *reduction);
    if (!fee) return dbc_math_overflow();
    return *fee;
  }
  // Any non-zero mode decays exponentially.
  return dbc_exponential_fee(scheduler.cliff_fee_numerator, scheduler.reduction_factor, period);
}

DbcResult<std::uint64_t> dbc_exponential_fee(std::uint64_t cliff_fee_numerator,
                                             std::uint64_t reduction_factor, std::uint64_t period) {
  if (reduction_factor > BASIS_POINT_MAX) return dbc_math_overflow();
  // base is 1 − reduction_factor / BASIS_POINT_MAX in Q64.64, and the fee is cliff·base^period
  // rounded down. A factor of half of BASIS_POINT_MAX at period 2 leaves a quarter of the cliff.
  const u128 base = Q64_ONE - (u128{reduction_factor} << 64) / BASIS_POINT_MAX;
  // The period is at most the u16 number of periods, far inside the power's exponent range.
  const auto power = cp_amm::q64_pow(base, static_cast<std::uint32_t>(period));
  if (!power) return dbc_math_overflow();
  const auto fee = math::mul_div_floor(u128{cliff_fee_numerator}, *power, Q64_ONE);
  if (!fee || *fee > UINT64_MAX) return dbc_math_overflow();
  return static_cast<std::uint64_t>(*fee);
}

DbcResult<std::uint64_t> dbc_bps_to_numerator(std::uint64_t value, std::uint64_t multiplier) {
  // Rounded down. The product is taken in 128 bits so it cannot wrap before the division.
  const u128 quotient = u128{value} * multiplier / BASIS_POINT_MAX;
  if (quotient > UINT64_MAX) return dbc_fail(DbcErrorCode::TypeCastFailed);
  return static_cast<std::uint64_t>(quotient);
}

DbcResult<void> dbc_validate_fee_fraction(std::uint64_t numerator, std::uint64_t denominator) {
  // A fee numerator must be strictly below its denominator.
  if (numerator >= denominator) return dbc_fail(DbcErrorCode::InvalidFee);
  return {};
}

DbcResult<FeeMode> dbc_resolve_fee_mode(std::uint8_t collect_fee_mode, TradeDirection direction,
                                        bool has_referral) {
  const bool buy = direction == TradeDirection::QuoteToBase;
  switch (collect_fee_mode) {
    // Mode 0 takes the fee in quote: from the input on buys and from the output on sells.
    case 0:
      return FeeMode{
          .fees_on_input = buy, .fees_on_base_token = false, .has_referral = has_referral};
    // Mode 1 always takes the fee from the output: base on buys, quote on sells.
    case 1:
      return FeeMode{
          .fees_on_input = false, .fees_on_base_token = buy, .has_referral = has_referral};
    default:
      return dbc_fail(DbcErrorCode::InvalidCollectFeeMode);
  }
}

Result<Pubkey> dbc_fee_mint(const PoolConfig& config, const VirtualPool& pool, bool input_is_base,
                            bool has_referral) {
  const auto direction = input_is_base ? TradeDirection::BaseToQuote : TradeDirection::QuoteToBase;
  const auto mode = dbc_resolve_fee_mode(config.collect_fee_mode, direction, has_referral);
  if (!mode) return fail(mode.error().context("Failed to determine fee mode"));
  return mode->fees_on_base_token ? pool.base_mint : config.quote_mint;
}

DbcResult<void> dbc_refresh_volatility_reference(VolatilityTracker& tracker,
                                                 const DynamicFeeParameters& dynamic_fee,
                                                 u128 sqrt_price, std::uint64_t now) {
  if (now < tracker.last_update_timestamp) return dbc_math_overflow();
  const std::uint64_t elapsed = now - tracker.last_update_timestamp;
  // Inside the filter period nothing changes, so rapid trades keep the same references.
  if (elapsed < dynamic_fee.filter_period) return {};
  tracker.sqrt_price_reference = sqrt_price;
  // Past the decay period the volatility reference resets. Otherwise it becomes the accumulator
  // scaled by reduction_factor / BASIS_POINT_MAX.
  if (elapsed >= dynamic_fee.decay_period) {
    tracker.volatility_reference = 0;
    return {};
  }
  const auto decayed =
      math::checked_mul(tracker.volatility_accumulator, u128{dynamic_fee.reduction_factor});
  if (!decayed) return dbc_math_overflow();
  tracker.volatility_reference = *decayed / BASIS_POINT_MAX;
  return {};
}

DbcResult<u128> dbc_variable_fee(const DynamicFeeParameters& dynamic_fee,
                                 const VolatilityTracker& tracker) {
  if (!dynamic_fee.enabled) return u128{0};
  // Computes (accumulator·bin_step)^2·control / 10^11, rounded up, with each product checked.
  // Accumulator 10, bin step 100 and control 100,000 give 10^11 / 10^11 = 1.
  const auto v = math::checked_mul(tracker.volatility_accumulator, u128{dynamic_fee.bin_step});
  if (!v) return dbc_math_overflow();
  const auto square = math::checked_mul(*v, *v);
  if (!square) return dbc_math_overflow();
  const auto t = math::checked_mul(*square, u128{dynamic_fee.variable_fee_control});
  if (!t) return dbc_math_overflow();
  constexpr u128 SCALE = 100'000'000'000;
  const auto rounded = math::checked_add(*t, SCALE - 1);
  if (!rounded) return dbc_math_overflow();
  return *rounded / SCALE;
}

DbcResult<std::uint64_t> dbc_total_fee_numerator(const PoolFees& fees,
                                                 const VolatilityTracker& tracker,
                                                 std::uint64_t current_point,
                                                 std::uint64_t activation_point,
                                                 std::uint64_t amount, TradeDirection direction) {
  const auto rule = dbc_base_fee_rule(fees.base_fee);
  if (!rule) return std::unexpected(rule.error());
  const auto base =
      dbc_base_fee_numerator(*rule, current_point, activation_point, direction, amount);
  if (!base) return std::unexpected(base.error());
  const auto variable = dbc_variable_fee(fees.dynamic_fee, tracker);
  if (!variable) return std::unexpected(variable.error());
  const auto total = math::checked_add(u128{*base}, *variable);
  if (!total) return dbc_math_overflow();
  // A sum above the maximum is capped rather than failing.
  return static_cast<std::uint64_t>(std::min<u128>(*total, MAX_FEE_NUMERATOR));
}

DbcResult<FeeOnAmount> dbc_fee_on_amount(const PoolFees& fees, const VolatilityTracker& tracker,
                                         bool has_referral, std::uint64_t amount,
                                         std::uint64_t current_point,
                                         std::uint64_t activation_point, TradeDirection direction) {
  const auto numerator =
      dbc_total_fee_numerator(fees, tracker, current_point, activation_point, amount, direction);
  if (!numerator) return std::unexpected(numerator.error());
  const u128 product = u128{amount} * *numerator;
  // The trading fee is amount·numerator / FEE_DENOMINATOR, rounded up, and a fee above the amount
  // fails.
  const u128 trading = product / FEE_DENOMINATOR + (product % FEE_DENOMINATOR != 0 ? 1 : 0);
  if (trading > UINT64_MAX) return dbc_fail(DbcErrorCode::TypeCastFailed);
  if (amount < trading) return dbc_math_overflow();
  // Protocol takes its percent of the trading fee and referral takes its percent of protocol. A
  // percent above 100 makes a part exceed its whole and fails.
  const u128 protocol = trading * fees.protocol_fee_percent / 100;
  if (protocol > trading) return dbc_math_overflow();
  const u128 referral = has_referral ? protocol * fees.referral_fee_percent / 100 : 0;
  if (referral > protocol) return dbc_math_overflow();
  FeeOnAmount out;
  // Each part is reported net of the next, so the three parts sum to the trading fee. From a
  // trading fee of 1,000 at 20% and 20%, this gives 800, 160 and 40.
  out.amount = amount - static_cast<std::uint64_t>(trading);
  out.trading_fee = static_cast<std::uint64_t>(trading - protocol);
  out.protocol_fee = static_cast<std::uint64_t>(protocol - referral);
  out.referral_fee = static_cast<std::uint64_t>(referral);
  out.fee_numerator = *numerator;
  return out;
}

}  // namespace kestrom::pools::dynamic_bonding_curve
