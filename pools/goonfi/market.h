#pragma once
// The GoonFi market account: 856 bytes read as they lie. Its market maker keeps a bid and an ask
// price, a target base inventory with a piecewise-linear skew around it, and ten levels a side,
// each with a spread and a capacity whose used part recovers linearly over a number of slots.

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::goonfi {

inline constexpr std::size_t GOONFI_MARKET_LEN = 856;
inline constexpr std::size_t GOONFI_LEVELS = 10;

using GoonfiLevels = std::array<std::uint64_t, GOONFI_LEVELS>;

struct GoonfiMarket {
  std::uint64_t bid_price = 0;  // used when base is sold to the pool
  std::uint64_t ask_price = 0;  // used when base is bought from the pool
  std::uint64_t spread_factor = 0;
  std::uint64_t last_update_slot = 0;
  GoonfiLevels sell_filled{};  // used capacity of the sell-side levels
  GoonfiLevels buy_filled{};
  std::uint64_t last_sell_slot = 0;
  std::uint64_t last_buy_slot = 0;
  solana::Pubkey base_mint;
  solana::Pubkey quote_mint;
  solana::Pubkey base_vault;
  solana::Pubkey quote_vault;
  GoonfiLevels sell_spreads{};
  GoonfiLevels buy_spreads{};
  GoonfiLevels sell_capacity{};
  GoonfiLevels buy_capacity{};
  std::uint64_t recovery_slots = 0;
  std::uint64_t stale_spread_rate = 0;
  std::int64_t skew_a0 = 0;
  std::int64_t skew_a1 = 0;
  std::int64_t skew_cap = 0;
  std::int64_t skew_b0 = 0;
  std::int64_t skew_b1 = 0;
  std::int64_t target_base_inventory = 0;
  std::uint8_t stale_threshold = 0;  // slots
  std::uint8_t stale_grace = 0;      // slots
  std::uint8_t price_decimals = 0;   // amounts are scaled by 10^price_decimals
  std::uint8_t paused = 0;           // non-zero: paused
};

// "Failed to deserialize market: SizeMismatch" unless exactly 856 bytes.
Result<GoonfiMarket> parse_goonfi_market(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::goonfi
