#pragma once
// The swap of the Raydium CLMM program, computed off-chain: from the pool, its fee
// configuration, the tick arrays in the order the swap reaches them and the bitmap extension, it
// walks the price from initialised tick to initialised tick, fills the limit orders resting on
// each tick it reaches, charges the trade fee (the fixed rate plus, on pools with a dynamic fee,
// a rate growing with the volatility the swap itself causes) on the input or on the output side
// as the pool collects it, and takes the protocol and fund shares from each step's fee. Nothing
// is written back.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "pools/raydium_clmm/state.h"

namespace kestrom::pools::raydium_clmm {

// Dynamic fees: the total rate never exceeds MAX_FEE_RATE millionths; volatility counts
// VOLATILITY_SCALE per tick spacing crossed; the reduction factor and the fee control are
// fractions of their denominators.
inline constexpr std::uint32_t MAX_FEE_RATE = 100'000;
inline constexpr std::uint64_t VOLATILITY_SCALE = 10'000;
inline constexpr std::uint64_t REDUCTION_FACTOR_DENOMINATOR = 10'000;
inline constexpr std::uint64_t DYNAMIC_FEE_CONTROL_DENOMINATOR = 100'000;

// The running state of one swap. The fees are in the token the pool charges: the input token,
// or the output token on the output side.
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

// One step from `price` toward `target` with `remaining` of the specified amount. With
// `fee_on_input` false the fee is taken from the step's output: `amount_out` is net of it.
Result<RaydiumClmmSwapStep> clmm_swap_step(u128 price, u128 target, u128 liquidity,
                                           std::uint64_t remaining, std::uint32_t fee_rate,
                                           bool exact_input, bool sells_token_0,
                                           bool fee_on_input = true);

// The fill of the limit orders resting on `tick` by a swap with `remaining` of the specified
// amount left; the tick's order amounts are reduced by what the swap takes. `amount_out` is net
// of the fee when the fee is on the output side.
struct RaydiumClmmLimitOrderFill {
  std::uint64_t amount_in = 0;
  std::uint64_t amount_out = 0;
  std::uint64_t fee_amount = 0;
};
Result<RaydiumClmmLimitOrderFill> clmm_fill_limit_orders(RaydiumClmmTick& tick,
                                                         std::uint64_t remaining,
                                                         bool sells_token_0, bool exact_input,
                                                         std::uint32_t fee_rate, bool fee_on_input);

// The dynamic fee rate (millionths) of a volatility accumulator at the tick spacing, capped at
// MAX_FEE_RATE.
std::uint32_t clmm_dynamic_fee_rate(const RaydiumClmmDynamicFee& fee, std::uint16_t tick_spacing);

// The whole swap at `block_timestamp` (unix seconds; it ages the dynamic fee's reference).
// `tick_arrays` is the queue of arrays in walking order.
Result<RaydiumClmmSwapResult> clmm_swap(const AmmConfig& config, const RaydiumClmmPoolState& pool,
                                        RaydiumClmmSwapState state,
                                        std::span<const TickArrayState* const> tick_arrays,
                                        const RaydiumClmmBitmapExtension* extension,
                                        std::uint64_t amount_specified, u128 sqrt_price_limit,
                                        bool sells_token_0, bool exact_input,
                                        std::int64_t block_timestamp);

}  // namespace kestrom::pools::raydium_clmm
