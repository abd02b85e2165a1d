#pragma once
// GAMMA's pool account (a packed little-endian record of at least 637 bytes) and its shared fee
// configuration account (`AmmConfig`). Rates are parts per 1,000,000; prices are token 0 per
// token 1 times 10^9.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::gamma {

using solana::Pubkey;
using u128 = unsigned __int128;

inline constexpr std::string_view LOG_TARGET = "kestrom_pools::gamma";

inline constexpr solana::Discriminator POOL_STATE_DISCRIMINATOR = {0xf7, 0xed, 0xe3, 0xf5,
                                                                   0xd7, 0xc3, 0xde, 0x46};
inline constexpr std::size_t POOL_STATE_MIN_SIZE = 637;

inline constexpr solana::Discriminator AMM_CONFIG_DISCRIMINATOR = {0xda, 0xf4, 0x21, 0x68,
                                                                   0xcb, 0xcb, 0x2b, 0x6f};

// The pool authority is created from this seed and the bump the pool stores.
inline constexpr std::string_view AUTH_SEED = "vault_and_lp_mint_auth_seed";

// Pool status bits: a set bit switches the operation off.
inline constexpr std::uint8_t STATUS_SWAP_DISABLED = 1 << 2;

struct GammaPoolState {
  Pubkey amm_config;
  Pubkey token_0_vault;
  Pubkey token_1_vault;
  // Reference-price phase: 0 = none.
  u128 reference_price = 0;
  std::uint64_t phase_start = 0;  // unix seconds
  std::uint32_t reference_band = 0;
  std::uint32_t leg_share = 0;  // of the input reserve one reference leg may take
  Pubkey token_0_mint;
  Pubkey token_1_mint;
  Pubkey observation_key;
  std::uint8_t auth_bump = 0;
  std::uint8_t status = 0;
  std::uint64_t open_time = 0;           // unix seconds
  std::uint64_t volatility_fee_cap = 0;  // 0 means 100,000
  std::uint64_t volatility_factor = 0;   // 0 means 300,000
  std::uint64_t token_0_reserve = 0;
  std::uint64_t token_1_reserve = 0;
  std::uint32_t leg_minimum_rate = 0;
  std::uint32_t deviation_fee_multiplier = 0;
  std::uint32_t phase_length = 0;  // seconds
  std::uint32_t deviation_fee_cap = 0;
  std::uint32_t time_fee_per_second = 0;
  std::uint32_t time_fee_cap = 0;
  // Price bounds after a swap; no bounds unless both are non-zero.
  std::uint64_t lower_price_bound = 0;
  std::uint64_t upper_price_bound = 0;

  bool is_swap_disabled() const { return (status & STATUS_SWAP_DISABLED) != 0; }

  friend bool operator==(const GammaPoolState&, const GammaPoolState&) = default;
};

// The fee configuration shared by the pools that name it: 228 bytes with the discriminator,
// longer accounts accepted. The fields after the three rates are read but not kept.
struct AmmConfig {
  std::uint8_t bump = 0;
  bool disable_create_pool = false;
  std::uint16_t index = 0;
  std::uint64_t trade_fee_rate = 0;
  std::uint64_t protocol_fee_rate = 0;
  std::uint64_t fund_fee_rate = 0;

  friend bool operator==(const AmmConfig&, const AmmConfig&) = default;
};

// A foreign discriminator is logged in full at debug level and fails with "Invalid
// discriminator"; an account shorter than 637 bytes fails with "Unexpected length of input".
Result<GammaPoolState> decode_gamma_pool_state(std::span<const std::uint8_t> data);

// The framework's account errors: 3001 (under 8 bytes), 3002 (another discriminator, naming
// "AmmConfig"), 3003 (a field that cannot be read: short data, a flag byte above 1).
Result<AmmConfig> decode_amm_config(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::gamma
