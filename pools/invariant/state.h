#pragma once
// The Invariant program's accounts: the pool (a 392-byte body), the tick (142 bytes) and the
// tickmap (11,091 bytes of bitmap), each behind an 8-byte discriminator that is not compared,
// and the program addresses of the ticks.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "pools/invariant/decimals.h"
#include "solana/pubkey.h"

namespace kestrom::pools::invariant {

using solana::Pubkey;

inline constexpr std::size_t POOL_BODY_SIZE = 392;
inline constexpr std::size_t TICK_BODY_SIZE = 142;
inline constexpr std::size_t TICKMAP_BYTES = 11'091;

using Tickmap = std::array<std::uint8_t, TICKMAP_BYTES>;

struct InvariantPool {
  Pubkey mint_x;
  Pubkey mint_y;
  Pubkey vault_x;
  Pubkey vault_y;
  u128 position_iterator = 0;
  std::uint16_t tick_spacing = 0;
  FixedPoint fee;
  FixedPoint protocol_fee;
  Liquidity liquidity;
  Price sqrt_price;
  std::int32_t current_tick_index = 0;
  Pubkey tickmap;
  u128 fee_growth_global_x = 0;
  u128 fee_growth_global_y = 0;
  std::uint64_t fee_protocol_token_x = 0;
  std::uint64_t fee_protocol_token_y = 0;
  u128 seconds_per_liquidity_global = 0;
  std::uint64_t start_timestamp = 0;
  std::uint64_t last_timestamp = 0;
  Pubkey fee_receiver;
  Pubkey oracle_address;
  bool oracle_initialized = false;
  std::uint8_t bump = 0;
};

struct InvariantTick {
  Pubkey pool;
  std::int32_t index = 0;
  bool sign = false;  // true: the liquidity change is added when the price crosses it upwards
  Liquidity liquidity_change;
  Liquidity liquidity_gross;
  Price sqrt_price;
  u128 fee_growth_outside_x = 0;
  u128 fee_growth_outside_y = 0;
  u128 seconds_per_liquidity_outside = 0;
  std::uint64_t seconds_outside = 0;
  std::uint8_t bump = 0;
};

// Account data below 8 bytes fails with "AccountDiscriminatorNotFound"; a short body or a bool
// byte above 1 with the reader's error.
Result<InvariantPool> decode_invariant_pool(std::span<const std::uint8_t> data);
Result<InvariantTick> decode_invariant_tick(std::span<const std::uint8_t> data);
// The first 11,091 bytes of the body; a shorter body fails.
Result<Tickmap> decode_invariant_tickmap(std::span<const std::uint8_t> data);

// The body bytes of the records, without the discriminator.
std::vector<std::uint8_t> encode_invariant_pool(const InvariantPool& pool);
std::vector<std::uint8_t> encode_invariant_tick(const InvariantTick& tick);

// The address of seeds "tickv1", the pool key and the tick index (i32 little-endian).
Pubkey invariant_tick_address(const Pubkey& pool, std::int32_t tick, const Pubkey& program_id);

}  // namespace kestrom::pools::invariant
