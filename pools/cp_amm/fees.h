#pragma once
// DAMM v2 trading fees: a base fee on a linear or exponential schedule over periods since the
// pool's activation, plus an optional volatility fee, capped at 50 % and split between the
// liquidity providers, the protocol, a partner and a referrer. Numerators are parts per
// 1,000,000,000.

#include <cstdint>
#include <optional>

#include "pools/cp_amm/error.h"

namespace kestrom::pools::cp_amm {

using u128 = unsigned __int128;

inline constexpr std::uint64_t FEE_DENOMINATOR = 1'000'000'000;
inline constexpr std::uint64_t MAX_FEE_NUMERATOR = 500'000'000;
inline constexpr std::uint64_t VOLATILITY_FEE_DIVISOR = 100'000'000'000;
inline constexpr std::uint64_t BASIS_POINT_MAX = 10'000;
// 1.0 in Q64.64.
inline constexpr u128 Q64_ONE = u128{1} << 64;

enum class ScheduleMode : std::uint8_t { Linear = 0, Exponential = 1 };

struct BaseFeeSchedule {
  std::uint64_t start_fee_numerator = 0;
  std::uint8_t schedule_mode = 0;  // a ScheduleMode; other values fail the fee
  std::uint16_t period_count = 0;
  // Slots or seconds, by the pool's activation kind; 0 = no schedule.
  std::uint64_t period_length = 0;
  // Linear: numerator taken off per period. Exponential: parts per 10,000 per period.
  std::uint64_t reduction = 0;

  friend bool operator==(const BaseFeeSchedule&, const BaseFeeSchedule&) = default;
};

struct VolatilityFeeState {
  std::uint8_t enabled = 0;
  std::uint32_t volatility_fee_factor = 0;
  std::uint16_t price_step = 0;
  std::uint16_t filter_window = 0;  // seconds
  std::uint16_t decay_window = 0;   // seconds
  std::uint16_t decay_factor = 0;   // parts per 10,000
  std::uint64_t last_update_time = 0;
  u128 reference_sqrt_price = 0;
  u128 accumulated_volatility = 0;
  u128 reference_volatility = 0;

  friend bool operator==(const VolatilityFeeState&, const VolatilityFeeState&) = default;
};

// The first 160 bytes of the pool body.
struct CpAmmFeeBlock {
  BaseFeeSchedule schedule;
  std::uint8_t protocol_share = 0;  // percent of the trading fee
  std::uint8_t partner_share = 0;   // percent of the protocol part after the referral part
  std::uint8_t referral_share = 0;  // percent of the protocol part
  VolatilityFeeState volatility;

  friend bool operator==(const CpAmmFeeBlock&, const CpAmmFeeBlock&) = default;
};

// Where the trading fee is taken: from the input or the output, in token A or token B.
struct FeeSide {
  bool fee_on_input = false;
  bool fee_in_token_a = false;
  bool with_referral = false;

  friend bool operator==(const FeeSide&, const FeeSide&) = default;
};

struct FeeSplit {
  std::uint64_t amount = 0;  // what is left after the fee
  std::uint64_t liquidity_fee = 0;
  std::uint64_t protocol_part = 0;
  std::uint64_t partner_part = 0;
  std::uint64_t referral_part = 0;

  friend bool operator==(const FeeSplit&, const FeeSplit&) = default;
};

// Mode 0 takes the fee from the output in the output token; mode 1 only in token B (from the
// input when token B is paid in).
CpAmmResult<FeeSide> fee_side_for(std::uint8_t fee_collection_mode, bool b_to_a,
                                  bool with_referral);

// The trading fee of `amount` (rounded up, at most 50 %) and its shares.
CpAmmResult<FeeSplit> fee_split_on_amount(const CpAmmFeeBlock& fees, std::uint64_t amount,
                                          bool with_referral, std::uint64_t now_point,
                                          std::uint64_t start_point);

// Base fee plus volatility fee, uncapped.
CpAmmResult<u128> total_trade_fee_numerator(const CpAmmFeeBlock& fees, std::uint64_t now_point,
                                            std::uint64_t start_point);
CpAmmResult<u128> capped_trade_fee_numerator(const CpAmmFeeBlock& fees, std::uint64_t now_point,
                                             std::uint64_t start_point);

CpAmmResult<std::uint64_t> base_fee_numerator(const BaseFeeSchedule& schedule,
                                              std::uint64_t now_point, std::uint64_t start_point);
// ⌊start · (1 − r/10,000)^period⌋ in Q64.64.
CpAmmResult<std::uint64_t> exponential_fee_numerator(std::uint64_t start, std::uint64_t reduction,
                                                     std::uint16_t period);
// base^exponent in Q64.64; nothing for an exponent of 2^19 or more or a result of 0.
std::optional<u128> q64_pow(u128 base, std::uint32_t exponent);

// (accumulated_volatility · price_step)² · factor / 10^11, rounded up; 0 when not enabled.
CpAmmResult<u128> volatility_fee_numerator(const VolatilityFeeState& state);

// The references a swap at `now` starts from: unchanged within the filter window, else the
// current sqrt price and the decayed (or reset) volatility.
CpAmmResult<VolatilityFeeState> refresh_volatility_references(VolatilityFeeState state,
                                                              u128 sqrt_price, std::uint64_t now);

}  // namespace kestrom::pools::cp_amm
