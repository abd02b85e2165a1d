#pragma once
// Dynamic Bonding Curve trading fees: a base fee from a linear or exponential scheduler (falling
// period by period after activation) or from a rate limiter (rising with the size of a buy
// during a window after activation), plus a variable fee from the pool's volatility, capped at
// 99 %; the fee mode (from the input or the output, in which token) and the split into the
// pool's, the protocol's and a referrer's parts.

#include <cstdint>
#include <optional>
#include <variant>

#include "pools/dynamic_bonding_curve/errors.h"
#include "pools/dynamic_bonding_curve/state.h"

namespace kestrom::pools::dynamic_bonding_curve {

struct FeeScheduler {
  std::uint64_t cliff_fee_numerator = 0;
  std::uint64_t period_frequency = 0;  // points per period; 0 = a constant fee
  std::uint64_t reduction_factor = 0;  // linear: numerator per period; exponential: bps per period
  std::uint16_t number_of_period = 0;
  std::uint8_t mode = 0;  // 0 linear, 1 exponential
};

struct FeeRateLimiter {
  std::uint64_t cliff_fee_numerator = 0;
  std::uint64_t max_limiter_duration = 0;  // points after activation
  std::uint64_t reference_amount = 0;
  std::uint16_t fee_increment_bps = 0;

  bool is_zero() const {
    return max_limiter_duration == 0 && reference_amount == 0 && fee_increment_bps == 0;
  }
};

using BaseFeeRule = std::variant<FeeScheduler, FeeRateLimiter>;

DbcResult<BaseFeeRule> dbc_base_fee_rule(const BaseFeeParameters& base_fee);
// The base fee numerator at `current_point`; `amount` (the amount the fee is charged on) and
// the direction matter to the rate limiter only.
DbcResult<std::uint64_t> dbc_base_fee_numerator(const BaseFeeRule& rule,
                                                std::uint64_t current_point,
                                                std::uint64_t activation_point,
                                                TradeDirection direction, std::uint64_t amount);
// The configuration checks of a base fee; no quote calls them.
DbcResult<void> dbc_validate_base_fee(const BaseFeeRule& rule, std::uint8_t collect_fee_mode,
                                      std::uint8_t activation_type);

// Mode 2 gives its limiter; modes 0 and 1 fail with InvalidFeeRateLimiter, above 2 with
// InvalidBaseFeeMode.
DbcResult<FeeRateLimiter> dbc_rate_limiter_of(const BaseFeeParameters& base_fee);
bool dbc_rate_limiter_applies(const FeeRateLimiter& limiter, std::uint64_t current_point,
                              std::uint64_t activation_point, TradeDirection direction);
DbcResult<std::uint64_t> dbc_rate_limiter_max_index(const FeeRateLimiter& limiter);
// The fee rate of a buy of `amount` (fee included): the first reference amount at the cliff
// rate, each further one an increment more, everything beyond the last increment at 99 %.
DbcResult<std::uint64_t> dbc_rate_limiter_fee_numerator(const FeeRateLimiter& limiter,
                                                        std::uint64_t amount);

DbcResult<std::uint64_t> dbc_scheduler_fee_at_period(const FeeScheduler& scheduler,
                                                     std::uint64_t period);
// ⌊cliff · (1 − reduction_factor/10,000)^period⌋ with the power in Q64.64.
DbcResult<std::uint64_t> dbc_exponential_fee(std::uint64_t cliff_fee_numerator,
                                             std::uint64_t reduction_factor, std::uint64_t period);
// ⌊value · multiplier / 10,000⌋.
DbcResult<std::uint64_t> dbc_bps_to_numerator(std::uint64_t value, std::uint64_t multiplier);
DbcResult<void> dbc_validate_fee_fraction(std::uint64_t numerator, std::uint64_t denominator);

struct FeeMode {
  bool fees_on_input = false;
  bool fees_on_base_token = false;
  bool has_referral = false;

  friend bool operator==(const FeeMode&, const FeeMode&) = default;
};

struct FeeOnAmount {
  std::uint64_t amount = 0;  // what is left after the fee
  std::uint64_t trading_fee = 0;
  std::uint64_t protocol_fee = 0;
  std::uint64_t referral_fee = 0;
  std::uint64_t fee_numerator = 0;

  friend bool operator==(const FeeOnAmount&, const FeeOnAmount&) = default;
};

// Mode 0: a buy pays from its quote input, a sell from its quote output. Mode 1: the fee is
// taken from the output, in the output token.
DbcResult<FeeMode> dbc_resolve_fee_mode(std::uint8_t collect_fee_mode, TradeDirection direction,
                                        bool has_referral);
// The base mint when the fee is paid in the base token, else the config's quote mint; a failed
// fee mode is wrapped in "Failed to determine fee mode".
Result<Pubkey> dbc_fee_mint(const PoolConfig& config, const VirtualPool& pool, bool input_is_base,
                            bool has_referral);

// The volatility references a trade at `now` starts from (changes `tracker` only).
DbcResult<void> dbc_refresh_volatility_reference(VolatilityTracker& tracker,
                                                 const DynamicFeeParameters& dynamic_fee,
                                                 u128 sqrt_price, std::uint64_t now);
// ⌈(volatility · bin_step)² · variable_fee_control / 10^11⌉; 0 when disabled.
DbcResult<u128> dbc_variable_fee(const DynamicFeeParameters& dynamic_fee,
                                 const VolatilityTracker& tracker);
DbcResult<std::uint64_t> dbc_total_fee_numerator(const PoolFees& fees,
                                                 const VolatilityTracker& tracker,
                                                 std::uint64_t current_point,
                                                 std::uint64_t activation_point,
                                                 std::uint64_t amount, TradeDirection direction);
DbcResult<FeeOnAmount> dbc_fee_on_amount(const PoolFees& fees, const VolatilityTracker& tracker,
                                         bool has_referral, std::uint64_t amount,
                                         std::uint64_t current_point,
                                         std::uint64_t activation_point, TradeDirection direction);

}  // namespace kestrom::pools::dynamic_bonding_curve
