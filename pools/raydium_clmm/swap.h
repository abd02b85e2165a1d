#pragma once
// The swap of the Raydium CLMM program, computed off-chain: from the pool, its fee
// configuration, the tick arrays in the order the swap reaches them and the bitmap extension, it
// walks the price from initialised tick to initialised tick, charging the trade fee on the input
// side and taking the protocol and fund shares from each step's fee. Nothing is written back.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "pools/raydium_clmm/state.h"

namespace kestrom::pools::raydium_clmm {

// The running state of one swap.
struct RaydiumClmmSwapState {
  u128 sqrt_price_x64 = 0;
  u128 fee_growth = 0;  // the pool's fee growth of the input token
  u128 liquidity = 0;
  std::uint64_t amount_left = 0;
  std::uint64_t amount_other = 0;
  std::uint64_t fee_amount = 0;  // kept by liquidity providers
  std::uint64_t protocol_fee = 0;
  std::uint64_t fund_fee = 0;
  std::int32_t tick = 0;

  // The pool's price, liquidity, tick and the input token's fee growth.
  static RaydiumClmmSwapState of_pool(const RaydiumClmmPoolState& pool, bool sells_token_0);
};

struct RaydiumClmmSwapStep {
  u128 next_sqrt_price = 0;
  std::uint64_t amount_in = 0;
  std::uint64_t amount_out = 0;
  std::uint64_t fee_amount = 0;
};

struct RaydiumClmmSwapResult {
  std::uint64_t amount_0 = 0;
  std::uint64_t amount_1 = 0;
  RaydiumClmmSwapState state;
};

// The amount needed to move from `price` to `target` (input with `exact_input`, else output);
// none when it needs more than 64 bits.
Result<std::optional<std::uint64_t>> clmm_step_range_amount(u128 price, u128 target, u128 liquidity,
                                                            bool sells_token_0, bool exact_input);

// One step from `price` toward `target` with `remaining` of the specified amount.
Result<RaydiumClmmSwapStep> clmm_swap_step(u128 price, u128 target, u128 liquidity,
                                           std::uint64_t remaining, std::uint32_t trade_fee_rate,
                                           bool exact_input, bool sells_token_0);

// The whole swap. `tick_arrays` is the queue of arrays in walking order.
Result<RaydiumClmmSwapResult> clmm_swap(const AmmConfig& config, const RaydiumClmmPoolState& pool,
                                        RaydiumClmmSwapState state,
                                        std::span<const TickArrayState* const> tick_arrays,
                                        const RaydiumClmmBitmapExtension* extension,
                                        std::uint64_t amount_specified, u128 sqrt_price_limit,
                                        bool sells_token_0, bool exact_input);

}  // namespace kestrom::pools::raydium_clmm
