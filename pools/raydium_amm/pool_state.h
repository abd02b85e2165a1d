#pragma once
// The Raydium AMM v4 pool account: a fixed 752-byte layout without discriminator.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::raydium_amm {

using solana::Pubkey;

inline constexpr std::size_t RAYDIUM_POOL_STATE_LEN = 752;

// Pool status values with a behaviour of their own: 1 keeps orders on the order-book market,
// 6 swaps against the vaults only, 7 has no order book and does not swap.
inline constexpr std::uint64_t STATUS_ORDER_BOOK = 1;
inline constexpr std::uint64_t STATUS_SWAP_ONLY = 6;
inline constexpr std::uint64_t STATUS_NO_ORDER_BOOK = 7;

// The fields of the pool account that quoting and swapping read.
struct RaydiumPoolState {
  std::uint64_t status = 0;
  std::uint64_t swap_fee_numerator = 0;
  std::uint64_t swap_fee_denominator = 0;
  // Amounts of the vaults that belong to the protocol, not to the liquidity providers.
  std::uint64_t coin_withheld = 0;
  std::uint64_t pc_withheld = 0;
  Pubkey coin_vault;
  Pubkey pc_vault;
  Pubkey coin_mint;
  Pubkey pc_mint;
  Pubkey lp_mint;
  Pubkey open_orders;
  Pubkey market;
  Pubkey market_program;

  friend bool operator==(const RaydiumPoolState&, const RaydiumPoolState&) = default;
};

// Exactly 752 bytes: shorter fails with "Unexpected length of input", longer with
// "Not all bytes read".
Result<RaydiumPoolState> decode_raydium_pool_state(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::raydium_amm
