#pragma once
// The Plasma pool model of the Gavel program: a constant-product pool of a base and a quote
// token with its fee in the quote token, whose trades back toward the price at the start of the
// current slot fill at that price until it is restored; the rest of a trade moves along the
// curve. A quote works on a copy of the pool state.

#include <cstdint>

#include "base/error.h"

namespace kestrom::pools::plasma {

// The 96-byte pool state of the pool account, the fields a swap reads.
struct PlasmaPoolState {
  std::uint32_t fee_bps = 0;
  std::uint64_t initialized = 0;  // 0 while the pool is uninitialised
  std::uint64_t snapshot_slot = 0;
  // The reserves at the start of the snapshot slot.
  std::uint64_t snapshot_base_reserve = 0;
  std::uint64_t snapshot_quote_reserve = 0;
  std::uint64_t base_reserve = 0;
  std::uint64_t quote_reserve = 0;

  friend bool operator==(const PlasmaPoolState&, const PlasmaPoolState&) = default;
};

struct PlasmaSwapResult {
  std::uint64_t out_amount = 0;
  std::uint64_t fee_amount = 0;

  friend bool operator==(const PlasmaSwapResult&, const PlasmaSwapResult&) = default;
};

// The program's error texts that a swap can produce.
inline constexpr std::string_view POOL_UNINITIALIZED = "Pool is uninitialized";
inline constexpr std::string_view SWAP_AMOUNT_MISMATCH = "SwapAmountMismatch";
inline constexpr std::string_view CALCULATION_OVERFLOWED = "Calculation overflowed";
inline constexpr std::string_view DIFFERENCE_UNDERFLOWED = "Difference underflowed";
inline constexpr std::string_view SWAP_EXACT_IN_TOO_LARGE = "SwapExactIn amount too large";

// A buy: `amount` of the quote token in, base out; the fee is taken off the input. `state` is
// left as the trade leaves the pool.
Result<PlasmaSwapResult> plasma_quote_fee_on_input(PlasmaPoolState& state, std::uint64_t slot,
                                                   std::uint64_t amount);

// A sell: `amount` of the base token in, quote out; the fee is taken off each part of the output.
Result<PlasmaSwapResult> plasma_quote_fee_on_output(PlasmaPoolState& state, std::uint64_t slot,
                                                    std::uint64_t amount);

}  // namespace kestrom::pools::plasma
