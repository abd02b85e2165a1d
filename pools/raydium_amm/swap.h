#pragma once
// The Raydium AMM v4 quote: the token-swap constant-product step with the pool's swap fee taken
// from the input (exact in), and its inverse with ceiling divisions (exact out).

#include <cstdint>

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

// Swaps `amount` less its fees. The in amount is what the curve accepts of the rest, so it can
// be below `amount`. Refusals fail with "Swap failed"; amounts beyond 64 bits with "out of range
// integral type conversion attempted".
Result<RaydiumSwapResult> swap_exact_in(const token_swap::TradeFees& fees, std::uint64_t amount,
                                        u128 source_reserve, u128 destination_reserve);

// The input, fee included, that buys exactly `amount` of the destination reserve.
Result<RaydiumSwapResult> swap_exact_out(const token_swap::TradeFees& fees, std::uint64_t amount,
                                         u128 source_reserve, u128 destination_reserve);

}  // namespace kestrom::pools::raydium_amm
