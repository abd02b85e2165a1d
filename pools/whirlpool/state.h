#pragma once
// Whirlpool (and Cropper) accounts: the pool and its oracle, which carries the adaptive-fee
// parameters and variables of pools whose fee follows the price's volatility.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "pools/whirlpool/tick_math.h"
#include "solana/borsh.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::whirlpool {

using solana::Pubkey;

struct WhirlpoolReward {
  Pubkey mint;
  Pubkey vault;
  Pubkey authority;
  u128 emission_rate = 0;  // Q64.64 tokens per second
  u128 reward_growth = 0;

  // A reward slot is in use when its mint is set.
  bool is_initialized() const { return !mint.is_default(); }

  friend bool operator==(const WhirlpoolReward&, const WhirlpoolReward&) = default;
};

// The pool account (653 bytes): the discriminator, then the body read field by field.
struct WhirlpoolState {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x3f, 0x95, 0xd1, 0x0c, 0xe1, 0x80, 0x63, 0x09};

  Pubkey config;
  std::uint8_t bump = 0;
  std::uint16_t tick_spacing = 0;
  // The fee tier's index; it differs from the tick spacing exactly for adaptive-fee pools.
  std::uint16_t fee_tier_number = 0;
  std::uint16_t fee_rate = 0;           // millionths
  std::uint16_t protocol_fee_rate = 0;  // ten-thousandths of the fee
  u128 liquidity = 0;
  u128 sqrt_price = 0;  // Q64.64
  std::int32_t current_tick = 0;
  std::uint64_t protocol_fees_a = 0;
  std::uint64_t protocol_fees_b = 0;
  Pubkey token_mint_a;
  Pubkey token_vault_a;
  u128 fee_growth_a = 0;
  Pubkey token_mint_b;
  Pubkey token_vault_b;
  u128 fee_growth_b = 0;
  std::uint64_t rewards_updated_at = 0;  // seconds
  std::array<WhirlpoolReward, 3> rewards{};

  bool is_adaptive() const { return tick_spacing != fee_tier_number; }

  static Result<WhirlpoolState> deserialize(solana::BorshReader& reader);

  friend bool operator==(const WhirlpoolState&, const WhirlpoolState&) = default;
};

// 34 packed bytes.
struct AdaptiveFeeParams {
  std::uint16_t reference_hold_seconds = 0;
  std::uint16_t reference_decay_seconds = 0;
  std::uint16_t volatility_reduction = 0;  // ten-thousandths
  std::uint32_t adaptive_fee_weight = 0;
  std::uint32_t volatility_ceiling = 0;
  std::uint16_t tick_group_size = 0;  // ticks
  std::uint16_t large_swap_ticks = 0;

  friend bool operator==(const AdaptiveFeeParams&, const AdaptiveFeeParams&) = default;
};

// 44 packed bytes.
struct AdaptiveFeeVars {
  std::uint64_t reference_set_at = 0;
  std::uint64_t large_swap_at = 0;
  std::uint32_t base_volatility = 0;
  std::int32_t base_tick_group = 0;
  std::uint32_t current_volatility = 0;

  friend bool operator==(const AdaptiveFeeVars&, const AdaptiveFeeVars&) = default;
};

// The oracle account (254 bytes): the discriminator, the pool at 8, the trading start at 40,
// the parameters at 48 and the variables at 82.
struct WhirlpoolOracle {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x8b, 0xc2, 0x83, 0xb3, 0x8c, 0xb3, 0xe5, 0xf4};
  static constexpr std::size_t BODY_SIZE = 246;

  Pubkey pool;
  std::uint64_t trading_opens_at = 0;  // seconds
  AdaptiveFeeParams params;
  AdaptiveFeeVars vars;

  static WhirlpoolOracle from_body(std::span<const std::uint8_t, BODY_SIZE> body);

  friend bool operator==(const WhirlpoolOracle&, const WhirlpoolOracle&) = default;
};

}  // namespace kestrom::pools::whirlpool
