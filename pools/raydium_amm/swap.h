#pragma once
// The Raydium AMM v4 quote as the program computes it: the swap fee rounded up with the
// program's own division (a fraction below one half of a unit rounds to 0), then
// out = destination × net / (source + net) rounded down (exact in); and its inverse with the same
// rounded-up divisions (exact out).

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "pools/token_swap/curve.h"

namespace kestrom::pools::raydium_amm {

using u128 = unsigned __int128;

struct RaydiumSwapResult {
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  std::uint64_t fee_amount = 0;

  friend bool operator==(const RaydiumSwapResult&, const RaydiumSwapResult&) = default;
};

// The program's rounded-up division: the quotient rounded up, except that a quotient of 0 rounds
// to the nearest (1 from one half up, else 0). None for a zero divisor.
std::optional<u128> program_ceil_div(u128 dividend, u128 divisor);

// The fee the program takes from `amount`: the trade and owner fee of `fees`, each by
// program_ceil_div. None when a fee cannot be computed.
std::optional<u128> swap_fee(const token_swap::TradeFees& fees, std::uint64_t amount);

// Swaps `amount` less its fee. The in amount is the input after the fee, which the curve takes
// whole. Refusals (a fee above the amount, nothing paid out, the whole destination reserve)
// fail with "Swap failed"; amounts beyond 64 bits with "out of range integral type conversion
// attempted".
Result<RaydiumSwapResult> swap_exact_in(const token_swap::TradeFees& fees, std::uint64_t amount,
                                        u128 source_reserve, u128 destination_reserve);

// The input, fee included, that buys exactly `amount` of the destination reserve.
Result<RaydiumSwapResult> swap_exact_out(const token_swap::TradeFees& fees, std::uint64_t amount,
                                         u128 source_reserve, u128 destination_reserve);

}  // namespace kestrom::pools::raydium_amm
