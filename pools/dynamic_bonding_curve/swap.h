#pragma once
// The exact-in swap of a Dynamic Bonding Curve pool: the square-root price moves along the
// config's curve of up to 20 points, each segment a liquidity range of its own; a buy walks it
// upward, a sell downward, and the trading fee comes off the input before the walk or off the
// output after it.

#include <cstdint>

#include "math/wide_uint.h"
#include "pools/dynamic_bonding_curve/fees.h"

namespace kestrom::pools::dynamic_bonding_curve {

using math::U256;

// Base tokens between two square-root prices (lower ≤ upper): L·(upper − lower)/(lower·upper).
DbcResult<U256> dbc_base_delta(u128 lower, u128 upper, u128 liquidity, bool round_up);
DbcResult<std::uint64_t> dbc_base_delta_u64(u128 lower, u128 upper, u128 liquidity, bool round_up);
// Quote tokens between two square-root prices (lower ≤ upper): L·(upper − lower)/2^128.
DbcResult<U256> dbc_quote_delta(u128 lower, u128 upper, u128 liquidity, bool round_up);
DbcResult<std::uint64_t> dbc_quote_delta_u64(u128 lower, u128 upper, u128 liquidity, bool round_up);
// The price after `amount` enters: base in lowers it, quote in raises it.
DbcResult<u128> dbc_next_sqrt_price(u128 sqrt_price, u128 liquidity, std::uint64_t amount,
                                    bool input_is_base);

struct SwapResult {
  u128 next_sqrt_price = 0;
  std::uint64_t actual_input_amount = 0;
  std::uint64_t output_amount = 0;
  std::uint64_t trading_fee = 0;
  std::uint64_t protocol_fee = 0;
  std::uint64_t referral_fee = 0;
  std::uint64_t fee_numerator = 0;

  friend bool operator==(const SwapResult&, const SwapResult&) = default;
};

DbcResult<SwapResult> dbc_swap_result(const VirtualPool& pool, const PoolConfig& config,
                                      std::uint64_t amount_in, const FeeMode& fee_mode,
                                      TradeDirection direction, std::uint64_t current_point,
                                      std::uint64_t activation_point,
                                      const VolatilityTracker& tracker);

// Refuses a completed pool and a zero amount, refreshes a copy of the volatility tracker,
// reads the point from the config's clock kind and runs the swap.
Result<SwapResult> dbc_swap_quote(const VirtualPool& pool, const PoolConfig& config,
                                  bool input_is_base, std::int64_t unix_timestamp,
                                  std::uint64_t slot, std::uint64_t amount_in, bool has_referral);

}  // namespace kestrom::pools::dynamic_bonding_curve
