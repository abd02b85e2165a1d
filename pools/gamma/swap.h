#pragma once
// One exact-input GAMMA swap as the program computes it: a constant-product swap with the
// volatility fee, or, during the reference-price phase, a first leg filled at the stored
// reference price with extra fees and the rest through the curve.

#include <cstdint>
#include <utility>

#include "base/error.h"
#include "pools/gamma/observation.h"
#include "pools/gamma/state.h"

namespace kestrom::pools::gamma {

// 10^9: the scale of prices.
inline constexpr u128 PRICE_SCALE = 1'000'000'000;

struct GammaSwapResult {
  u128 new_source_reserve = 0;
  u128 new_destination_reserve = 0;
  u128 source_swapped = 0;  // the whole input
  u128 destination_swapped = 0;
  u128 total_fee = 0;
  u128 protocol_part = 0;
  u128 fund_part = 0;
  std::uint64_t fee_rate = 0;  // parts per 1,000,000

  friend bool operator==(const GammaSwapResult&, const GammaSwapResult&) = default;
};

// (⌈amount · rate / 10^6⌉, rate) with the volatility fee rate of the pool's cap and factor.
GammaResult<std::pair<u128, std::uint64_t>> gamma_dynamic_fee_amount(
    u128 amount, std::uint64_t now, const ObservationState& observations, std::uint64_t base_rate,
    const GammaPoolState& pool);

// ⌊x · R_out / (R_in + x)⌋.
GammaResult<u128> gamma_constant_product_out(u128 x, u128 input_reserve, u128 output_reserve);

// The plain curve swap with the volatility fee taken from the input.
GammaResult<GammaSwapResult> gamma_swap_base_input(u128 amount, u128 input_reserve,
                                                   const AmmConfig& config, u128 output_reserve,
                                                   const GammaPoolState& pool, std::uint64_t now,
                                                   const ObservationState& observations);

// ⌊|b − a| · 10^6 / a⌋; "Math overflow" for a = 0 or an overflow.
Result<u128> price_deviation_ppm(u128 a, u128 b);
// The largest first leg at the reference price: min(amount, the leg share of the input reserve,
// the input that moves the price to the band's edge).
Result<u128> reference_leg_max_input(u128 amount, u128 input_reserve, const GammaPoolState& pool,
                                     u128 output_reserve, u128 reference_price);
// The deviation of the price after the leg from the reference, times the multiplier, capped.
Result<std::uint64_t> reference_leg_deviation_fee(u128 leg, u128 input_reserve, u128 output_reserve,
                                                  u128 reference_price, std::uint32_t multiplier,
                                                  std::uint32_t cap);
// The seconds since the phase start times the per-second fee, capped.
Result<std::uint64_t> reference_leg_time_fee(std::uint64_t now, const GammaPoolState& pool);

// The swap of `amount` (after any transfer fee) against the reserves of the input and the
// output token.
Result<GammaSwapResult> gamma_dynamic_fee_quote(u128 amount, u128 input_reserve,
                                                const AmmConfig& config, u128 output_reserve,
                                                const GammaPoolState& pool, std::uint64_t now,
                                                const ObservationState& observations);

}  // namespace kestrom::pools::gamma
