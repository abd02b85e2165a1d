#pragma once
// The Whirlpool swap: walks the price over a tick-array sequence step by step, crossing
// initialised ticks, with the static or adaptive fee, and answers both token amounts, the fees
// and the pool's state after the swap. Nothing is modified; the result reproduces the program's
// swap bit for bit.

#include <array>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "pools/whirlpool/fee_rate.h"
#include "pools/whirlpool/state.h"
#include "pools/whirlpool/tick_array.h"

namespace kestrom::pools::whirlpool {

struct WhirlpoolSwapResult {
  u128 next_liquidity = 0;
  u128 next_sqrt_price = 0;
  u128 next_fee_growth = 0;  // of the input token
  std::array<WhirlpoolReward, 3> next_rewards{};
  std::uint64_t amount_a = 0;
  std::uint64_t amount_b = 0;
  std::uint64_t lp_fee = 0;  // the fees of all steps less the protocol's part
  std::uint64_t protocol_fee = 0;
  std::int32_t next_tick = 0;
  std::optional<AdaptiveFeeInput> next_adaptive_fee;  // absent for the static fee

  friend bool operator==(const WhirlpoolSwapResult&, const WhirlpoolSwapResult&) = default;
};

// The Unix time as the program reads it: InvalidTimestampConversion when negative.
Result<std::uint64_t> timestamp_to_u64(std::int64_t unix_timestamp);

// Splits one step's fee: the protocol's share (fee × rate / 10,000) and the growth of the fee per
// unit of liquidity (Q64.64, wrapping). The rate must not exceed 10,000.
void accrue_step_fees(std::uint64_t& fee_amount, std::uint16_t protocol_fee_rate, u128 liquidity,
                      std::uint64_t& protocol_fee, u128& fee_growth);

// The rewards' growth up to `now`; InvalidTimestamp when `now` is before their last update.
Result<std::array<WhirlpoolReward, 3>> advance_reward_growth(const WhirlpoolState& pool,
                                                             std::uint64_t now);

// Swaps `amount` (of the input token when `amount_is_input`, else of the output token) through
// the pool; `sells_a`: token A in, B out. A limit of 0 means the far end of the price range; an
// exact output that the walk cannot fill then fails with PartialFillError, while with an
// explicit limit it answers the part it filled. `timestamp` is in seconds; `adaptive` is the
// oracle's state of an adaptive-fee pool.
Result<WhirlpoolSwapResult> whirlpool_swap(const WhirlpoolState& pool,
                                           const TickArraySequence& sequence, std::uint64_t amount,
                                           u128 sqrt_price_limit, bool amount_is_input,
                                           bool sells_a, std::uint64_t timestamp,
                                           const AdaptiveFeeInput* adaptive);

}  // namespace kestrom::pools::whirlpool
