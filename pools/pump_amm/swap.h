#pragma once
// Pump.fun AMM swap arithmetic as Pump's own SDK computes it. All fees are charged in the quote
// token: on top of the part of the input the pool receives when quote is sold for base, from the
// output after the curve when base is sold for quote. Each fee component is rounded up on its
// own; the curve pays destination × input / (source + input) rounded down.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "math/decimal.h"
#include "solana/pubkey.h"

namespace kestrom::pools::pump_amm {

inline constexpr std::uint64_t BASIS_POINTS = 10'000;

// The pool account stores the coin creator at [211, 243) when it is that long.
inline constexpr std::size_t COIN_CREATOR_OFFSET = 211;

// Fee rates in basis points. The coin-creator fee applies only to pools with a coin creator.
struct FeeRates {
  std::uint64_t lp_fee_bps = 0;
  std::uint64_t protocol_fee_bps = 0;
  std::uint64_t coin_creator_fee_bps = 0;
  bool has_coin_creator = false;
};

// The coin creator of a pool account, all zeros (none) for an account shorter than 243 bytes.
solana::Pubkey coin_creator_from_pool_data(std::span<const std::uint8_t> data);

// Sum of ceil(amount × bps / 10,000) over the fee components; "Failed to compute total fees"
// when the sum does not fit in 64 bits.
Result<std::uint64_t> total_fee(std::uint64_t amount, const FeeRates& rates);

// The summed rates (saturating at the largest u64) / 10,000, or 0 when that cannot be computed.
math::Decimal fee_pct(const FeeRates& rates);

struct SwapOutcome {
  std::uint64_t out_amount = 0;
  std::uint64_t fee = 0;  // in quote token units

  friend bool operator==(const SwapOutcome&, const SwapOutcome&) = default;
};

// Sells `quote_in` for base: the pool receives the largest amount whose fees fit beside it in
// the input, and the curve swaps that amount less one unit. The fee is the rest of the input.
// Nothing left to swap fails with "Input amount is too low after fees", nothing paid out with
// "Failed to exchange".
Result<SwapOutcome> quote_to_base(std::uint64_t quote_in, std::uint64_t quote_reserve,
                                  std::uint64_t base_reserve, const FeeRates& rates);

// Sells `base_in` for quote: fees come off the gross output.
Result<SwapOutcome> base_to_quote(std::uint64_t base_in, std::uint64_t base_reserve,
                                  std::uint64_t quote_reserve, const FeeRates& rates);

}  // namespace kestrom::pools::pump_amm
