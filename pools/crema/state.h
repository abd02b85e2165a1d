#pragma once
// The Crema program's accounts: the pool (the "clmmpool" pair record) and the tick arrays of 64
// ticks, each behind an 8-byte discriminator that is not compared; the tick-array map of 6,944
// bits that says which arrays exist; and the program addresses of both.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "math/wide_uint.h"
#include "solana/pubkey.h"

namespace kestrom::pools::crema {

using math::i128;
using math::u128;
using solana::Pubkey;

inline constexpr std::size_t REWARD_SLOTS = 3;
inline constexpr std::size_t TICKS_PER_ARRAY = 64;
inline constexpr std::size_t TICK_ARRAY_MAP_BYTES = 868;
inline constexpr std::size_t TICK_ARRAY_MAP_BITS = TICK_ARRAY_MAP_BYTES * 8;  // 6,944
inline constexpr std::string_view INVALID_TICK_ARRAY_BIT = "Invalid tick array bit";

using TickArrayBitmap = std::array<std::uint8_t, TICK_ARRAY_MAP_BYTES>;

struct CremaRewarder {
  Pubkey mint_wrapper;
  Pubkey minter;
  Pubkey mint;  // all zero: the slot holds no reward
  Pubkey authority;
  u128 emissions_per_second = 0;
  u128 growth_global = 0;
};

// The pair record, in its serialised order (offsets count from byte 8 of the account).
struct CremaPoolState {
  Pubkey config;
  Pubkey token_a;
  Pubkey token_b;
  Pubkey token_a_vault;
  Pubkey token_b_vault;
  std::uint16_t tick_spacing = 0;
  std::uint16_t tick_spacing_seed = 0;
  std::uint16_t fee_rate = 0;  // millionths
  u128 liquidity = 0;
  u128 current_sqrt_price = 0;  // Q64.64
  std::int32_t current_tick_index = 0;
  u128 fee_growth_global_a = 0;
  u128 fee_growth_global_b = 0;
  std::uint64_t fee_protocol_token_a = 0;
  std::uint64_t fee_protocol_token_b = 0;
  std::uint8_t bump = 0;
  std::array<CremaRewarder, REWARD_SLOTS> rewarders{};
  std::uint64_t rewarder_last_updated_time = 0;
  bool is_pause = false;
};

struct CremaTick {
  bool initialized = false;  // the lowest bit of the flag byte
  std::int32_t index = 0;
  u128 sqrt_price = 0;
  i128 liquidity_net = 0;
  u128 liquidity_gross = 0;
  u128 fee_growth_outside_a = 0;
  u128 fee_growth_outside_b = 0;
  std::array<u128, REWARD_SLOTS> reward_growths_outside{};
};

struct CremaTickArray {
  std::uint16_t array_index = 0;
  std::uint16_t tick_spacing = 0;
  Pubkey pool;
  std::array<CremaTick, TICKS_PER_ARRAY> ticks{};
};

// Fewer than 8 bytes: "Not enough data for discriminator"; a short body: the reader's error.
Result<CremaPoolState> decode_crema_pool(std::span<const std::uint8_t> data);
Result<CremaTickArray> decode_crema_tick_array(std::span<const std::uint8_t> data);

// The record bodies, without the discriminator (for tests and tools).
std::vector<std::uint8_t> encode_crema_pool(const CremaPoolState& pool);
std::vector<std::uint8_t> encode_crema_tick_array(const CremaTickArray& array);

// The number of the array that holds tick `tick` at `spacing` (not 0):
// (tick − 443,636 mod spacing + 443,636) / (64 · spacing).
std::int64_t tick_array_index(std::int32_t tick, std::uint16_t spacing);

// Bit `k` of the map; k ≥ 6,944 is refused with "Invalid tick array bit".
Result<bool> tick_array_bit_is_set(const TickArrayBitmap& map, std::size_t k);
// The nearest set bit strictly below `k` (downwards) or strictly above it; same refusal.
Result<std::optional<std::size_t>> next_set_tick_array_bit(const TickArrayBitmap& map,
                                                           std::size_t k, bool downwards);

// Seeds "tick_array", the pool key and the array number (u16 little-endian).
Pubkey tick_array_address(const Pubkey& pool, std::uint16_t array_index, const Pubkey& program_id);
// Seeds "tick_array_map" and the pool key.
Pubkey tick_array_map_address(const Pubkey& pool, const Pubkey& program_id);

}  // namespace kestrom::pools::crema
