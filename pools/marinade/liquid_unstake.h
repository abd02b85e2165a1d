#pragma once
// Marinade's liquid unstake: mSOL sold at once for SOL out of the liquidity pool's SOL leg, at
// the mSOL price less a fee that falls linearly from the maximum to the minimum as the SOL left
// in the leg approaches the liquidity target.

#include <cstdint>

#include "base/error.h"
#include "pools/marinade/stake_pool.h"

namespace kestrom::pools::marinade {

// The liquidity pool's SOL leg of a state account: [state, "liq_sol"] under the Marinade
// program.
Pubkey liq_pool_sol_leg_address(const Pubkey& state);

// The lamports `msol` is worth: one to one for a zero supply, else floor(msol * (total under
// control - tickets) / supply); "Marinade CommonError CalculationFailure" beyond 64 bits.
Result<std::uint64_t> lamports_for_msol(const MarinadeStateAccount& state, std::uint64_t msol);

// The fee in basis points when `lamports_left` stay in the SOL leg after the payout.
std::uint32_t linear_fee_bps(const MarinadeStateAccount& state, std::uint64_t lamports_left);

// The fee in basis points of taking `lamports_to_obtain` out of `lamports_available`: the
// maximum when the pool cannot pay it all, else the linear fee of what is left.
std::uint32_t unstake_now_fee_bps(const MarinadeStateAccount& state,
                                  std::uint64_t lamports_available,
                                  std::uint64_t lamports_to_obtain);

struct LiquidUnstakeQuote {
  std::uint64_t lamports_out = 0;
  std::uint64_t msol_fee = 0;
  std::uint32_t fee_bps = 0;

  friend bool operator==(const LiquidUnstakeQuote&, const LiquidUnstakeQuote&) = default;
};

// The liquid unstake of `msol` with `sol_leg_lamports` in the SOL leg: "Insufficient liquidity"
// when the payout would eat into the leg's rent reserve.
Result<LiquidUnstakeQuote> quote_liquid_unstake(const MarinadeStateAccount& state,
                                                std::uint64_t sol_leg_lamports, std::uint64_t msol);

}  // namespace kestrom::pools::marinade
