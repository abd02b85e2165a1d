#pragma once
// Raydium CP swap arithmetic as the program computes it: the tradable reserves of the two vaults,
// and an exact-in swap that takes the trade fee (rounded up) from the input and the creator fee
// (rounded up) from the input or from the curve's output, with out = output reserve × net input /
// (input reserve + net input) rounded down.

#include <cstdint>

#include "base/error.h"
#include "math/decimal.h"

namespace kestrom::pools::raydium_cp {

// The vault amount less the protocol, fund and creator fees it holds; "Vault amount underflow"
// when the vault holds less than those fees (or their sum does not fit in 64 bits).
Result<std::uint64_t> tradable_reserve(std::uint64_t vault_amount, std::uint64_t protocol_fees,
                                       std::uint64_t fund_fees, std::uint64_t creator_fees);

// (trade fee rate + creator fee rate) / 1,000,000, or 0 when that cannot be computed.
math::Decimal fee_pct(std::uint64_t trade_fee_rate, std::uint64_t creator_fee_rate);

struct SwapBaseInput {
  std::uint64_t source_amount_swapped = 0;       // the input after its fees, all of it to the curve
  std::uint64_t destination_amount_swapped = 0;  // after a creator fee taken from the output
  std::uint64_t trade_fee = 0;
  std::uint64_t creator_fee = 0;  // in the input token when charged on the input, else output

  friend bool operator==(const SwapBaseInput&, const SwapBaseInput&) = default;
};

// Swaps `amount_in` (after any transfer fee) against the tradable reserves; rates are parts per
// million. Fees above the amount or the output, an empty reserve and a swap that pays nothing fail
// with "Swap failed".
Result<SwapBaseInput> swap_base_input(std::uint64_t amount_in, std::uint64_t input_reserve,
                                      std::uint64_t output_reserve, std::uint64_t trade_fee_rate,
                                      std::uint64_t creator_fee_rate, bool creator_fee_on_input);

}  // namespace kestrom::pools::raydium_cp
