#pragma once
// The fee rate of a Whirlpool swap: the pool's static rate, or the adaptive rate of pools with an
// oracle, which adds a fee that grows with the distance the price moved from a reference tick
// group (its volatility). The adaptive model walks tick group by tick group with the swap.

#include <cstdint>
#include <optional>
#include <utility>

#include "base/error.h"
#include "pools/whirlpool/state.h"

namespace kestrom::pools::whirlpool {

inline constexpr std::uint32_t PROTOCOL_FEE_DENOMINATOR = 10'000;
inline constexpr std::uint32_t FEE_RATE_CEILING = 100'000;
inline constexpr std::uint32_t VOLATILITY_SCALE = 10'000;
inline constexpr std::uint32_t REDUCTION_DENOMINATOR = 10'000;
inline constexpr std::uint64_t ADAPTIVE_FEE_DENOMINATOR = 10'000'000'000'000;
inline constexpr std::uint64_t MAX_REFERENCE_AGE = 3600;

// The oracle's parameters and variables, the input of an adaptive-fee swap.
struct AdaptiveFeeInput {
  AdaptiveFeeParams params;
  AdaptiveFeeVars vars;

  friend bool operator==(const AdaptiveFeeInput&, const AdaptiveFeeInput&) = default;
};

// Moves the volatility reference to `now`: kept within the hold time after the last reference
// or large swap, decayed to the current group before the decay time, reset after it or when the
// reference is older than an hour. InvalidTimestamp when `now` is before either timestamp.
Result<void> refresh_reference(AdaptiveFeeVars& vars, const AdaptiveFeeParams& params,
                               std::int32_t tick_group, std::uint64_t now);

class FeeRateModel {
 public:
  // The static model without `adaptive`. With it: the tick group of `current_tick`, the refreshed
  // reference and the core range of groups within the volatility ceiling. A tick-group size of
  // 0, a reference above the ceiling and group ticks that overflow 32 bits fail (the program
  // never stores such oracles).
  static Result<FeeRateModel> create(bool sells_a, std::int32_t current_tick, std::uint64_t now,
                                     std::uint16_t fee_rate, const AdaptiveFeeInput* adaptive);

  bool is_adaptive() const { return adaptive_.has_value(); }

  // current volatility = min(ceiling, base + |base group − group| × 10,000).
  void refresh_volatility();
  // The static rate, or the base rate plus the adaptive rate, at most 100,000.
  Result<std::uint32_t> total_fee_rate() const;
  // The target of the next step and whether the step skips the tick-group walk: outside the core
  // range (or without weight or liquidity) the step runs to `target`; inside it stops at the
  // boundary of the current tick group.
  std::pair<u128, bool> bounded_sqrt_price_target(u128 target, u128 liquidity) const;
  // After a step bounded inside the core range: the next group.
  void step_tick_group();
  // After a skipped step: the group of the price reached (refreshing the volatility when it lies
  // beyond the current group), then the next group.
  void step_tick_group_after_skip(u128 price, u128 next_tick_price, std::int32_t next_tick);

  // The parameters and variables after the walk; nothing for the static model.
  std::optional<AdaptiveFeeInput> adaptive_state() const { return adaptive_; }
  std::int64_t tick_group() const { return tick_group_; }

 private:
  bool sells_a_ = false;
  std::uint16_t fee_rate_ = 0;
  std::int64_t tick_group_ = 0;  // 64 bits: stepping never overflows
  std::optional<AdaptiveFeeInput> adaptive_;
  std::int32_t core_lower_group_ = 0;
  std::optional<u128> core_lower_sqrt_price_;
  std::int32_t core_upper_group_ = 0;
  std::optional<u128> core_upper_sqrt_price_;
};

}  // namespace kestrom::pools::whirlpool
