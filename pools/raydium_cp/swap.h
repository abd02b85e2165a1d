#pragma once
// Raydium CP swap arithmetic: the tradable reserves of the two vaults and an exact-in swap with
// the trade fee taken from the input, on the token-swap constant-product step and fee rules.

#include <cstdint>

#include "base/error.h"
#include "math/decimal.h"
#include "pools/token_swap/curve.h"

namespace kestrom::pools::raydium_cp {

// The vault amount less the protocol and fund fees it holds; "Vault amount underflow" when the
// vault holds less than those fees (or their sum does not fit in 64 bits).
Result<std::uint64_t> tradable_reserve(std::uint64_t vault_amount, std::uint64_t protocol_fees,
                                       std::uint64_t fund_fees);

// The fee record of a trade fee rate (parts per million); the owner fee is zero.
token_swap::TradeFees trade_fees(std::uint64_t trade_fee_rate);

// trade fee rate / 1,000,000, or 0 when that cannot be computed.
math::Decimal trade_fee_pct(std::uint64_t trade_fee_rate);

struct SwapBaseInput {
  std::uint64_t source_amount_swapped = 0;  // what the curve accepts of the amount after the fee
  std::uint64_t destination_amount_swapped = 0;
  std::uint64_t trade_fee = 0;

  friend bool operator==(const SwapBaseInput&, const SwapBaseInput&) = default;
};

// Swaps `amount_in` (after any transfer fee) against the tradable reserves. A fee that cannot be
// computed or exceeds the amount, and a step the curve refuses, fail with "Swap failed".
Result<SwapBaseInput> swap_base_input(std::uint64_t amount_in, std::uint64_t input_reserve,
                                      std::uint64_t output_reserve, std::uint64_t trade_fee_rate);

}  // namespace kestrom::pools::raydium_cp
