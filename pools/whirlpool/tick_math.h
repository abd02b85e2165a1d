#pragma once
// Whirlpool tick math: square-root prices of ticks and back, floor division, and which tick
// arrays a swap can touch and where they live. Prices are unsigned Q64.64 square roots.
//
// These constants belong to the Whirlpool program (and its Cropper fork) alone; other
// concentrated-liquidity programs use other price bounds.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "solana/pubkey.h"

namespace kestrom::pools::whirlpool {

using u128 = unsigned __int128;
using i128 = __int128;

inline constexpr std::int32_t MIN_TICK = -443636;
inline constexpr std::int32_t MAX_TICK = 443636;
inline constexpr u128 MIN_SQRT_PRICE = 4295048016;
// 79226673515401279992447579055: high word 4294886577, low word 3871828160200520623.
inline constexpr u128 MAX_SQRT_PRICE = (u128{4294886577} << 64) | u128{3871828160200520623ULL};
inline constexpr std::int32_t TICKS_PER_ARRAY = 88;

// The multipliers of the tick-to-price product, one per bit of |tick|:
// POSITIVE_TICK_MULTIPLIERS[i] = floor(2^96 × sqrt(1.0001)^(2^i)),
// NEGATIVE_TICK_MULTIPLIERS[i] = floor(2^64 / sqrt(1.0001)^(2^i)).
extern const u128 POSITIVE_TICK_MULTIPLIERS[19];
extern const std::uint64_t NEGATIVE_TICK_MULTIPLIERS[19];

// The Q64.64 square-root price of a tick in [MIN_TICK, MAX_TICK] (bits 0 to 18 of |tick| only).
u128 tick_to_sqrt_price(std::int32_t tick);

// The greatest tick whose price does not exceed `sqrt_price`, for a price in
// [MIN_SQRT_PRICE, MAX_SQRT_PRICE].
std::int32_t sqrt_price_to_tick(u128 sqrt_price);

// The quotient rounded toward negative infinity; the divisor must be positive.
constexpr std::int32_t floor_div(std::int32_t dividend, std::int32_t divisor) {
  const std::int64_t q = std::int64_t{dividend} / divisor;
  return static_cast<std::int32_t>(dividend < 0 && std::int64_t{dividend} % divisor != 0 ? q - 1
                                                                                         : q);
}

// Whether a tick array may start at `index`: a multiple of the array size inside the tick range,
// or the start of the lowest array, which may lie below MIN_TICK. The spacing must not be 0.
bool is_valid_start_tick(std::int32_t index, std::uint16_t tick_spacing);

// The start indexes of the up to three tick arrays a swap in the direction can touch, in walking
// order: the array of the current tick (moving up from the last spacing of an array, the next
// one) and the next ones. Empty for a spacing of 0, which the program never stores.
std::vector<std::int32_t> tick_array_start_indexes(std::int32_t current_tick,
                                                   std::uint16_t tick_spacing, bool sells_a);

// The decimal text of a start index, as the tick-array address seed spells it.
std::string start_index_seed(std::int32_t start_tick_index);

// The program-derived address of a pool's tick array: the seeds "tick_array", the pool key and
// the decimal text of the start index.
std::pair<solana::Pubkey, std::uint8_t> tick_array_address(const solana::Pubkey& program_id,
                                                           const solana::Pubkey& pool,
                                                           std::int32_t start_tick_index);

// The program-derived address of a pool's oracle: the seeds "oracle" and the pool key.
solana::Pubkey oracle_address(const solana::Pubkey& program_id, const solana::Pubkey& pool);

}  // namespace kestrom::pools::whirlpool
