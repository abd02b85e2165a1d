/*
 * Builds a Crema pool and its tick accounts from a list of liquidity positions. Each position adds
 * its liquidity to the net and gross of its lower tick and subtracts it from the net of its upper
 * tick. Tick arrays are created on demand, and their bits are set in the map. Pool liquidity sums
 * the positions whose range holds the current tick. Each byte image puts eight 0x5a bytes in front
 * of the encoded body.
 */
#pragma once
// Crema test helpers: a pool at a chosen tick with liquidity positions, the tick arrays holding
// their ticks and the tick-array map marking those arrays, and the byte images of the accounts.
// Header-only; used by tests only.

#include <cstdint>
#include <map>
#include <vector>

#include "pools/crema/math.h"
#include "pools/crema/state.h"

namespace kestrom::pools::crema::testing {

struct Position {
  std::int32_t lower = 0;
  std::int32_t upper = 0;
  u128 liquidity = 0;
};

struct PairFixture {
  Pubkey key;
  CremaPoolState pool;
  // Keyed by array index, with one array per index that any position touches.
  std::map<std::uint16_t, CremaTickArray> arrays;
  TickArrayBitmap bitmap{};

  static std::vector<std::uint8_t> account(const std::vector<std::uint8_t>& body) {
    // Eight 0x5a bytes fill the discriminator slot that decoders skip.
    std::vector<std::uint8_t> data(8, 0x5a);
    data.insert(data.end(), body.begin(), body.end());
    return data;
  }
  std::vector<std::uint8_t> pool_data() const { return account(encode_crema_pool(pool)); }
  std::vector<std::uint8_t> map_data() const {
    return account(std::vector<std::uint8_t>(bitmap.begin(), bitmap.end()));
  }
  std::vector<std::uint8_t> array_data(std::uint16_t index) const {
    return account(encode_crema_tick_array(arrays.at(index)));
  }
};

// The first tick of array `index` at `spacing`.
inline std::int32_t array_start(std::int64_t index, std::uint16_t spacing) {
  // The start is the lowest tick that is a multiple of spacing, since −MAX_TICK + MAX_TICK mod
  // spacing is −(MAX_TICK rounded down to spacing). Each array then covers 64·spacing ticks.
  return static_cast<std::int32_t>(-MAX_TICK + MAX_TICK % spacing + index * 64 * spacing);
}

inline PairFixture make_pair(const Pubkey& key, const Pubkey& token_a, const Pubkey& token_b,
                             std::int32_t current_tick, std::uint16_t spacing,
                             std::uint16_t fee_rate, const std::vector<Position>& positions) {
  PairFixture f;
  f.key = key;
  CremaPoolState& p = f.pool;
  p.config = Pubkey::from_seed_text("crema-fixture:config");
  p.token_a = token_a;
  p.token_b = token_b;
  p.token_a_vault = Pubkey::from_seed_text("crema-fixture:vault-a");
  p.token_b_vault = Pubkey::from_seed_text("crema-fixture:vault-b");
  p.tick_spacing = spacing;
  p.tick_spacing_seed = spacing;
  p.fee_rate = fee_rate;
  p.current_tick_index = current_tick;
  p.current_sqrt_price = sqrt_price_from_tick(current_tick);
  // On first use of an array, this fills every slot's index and price and sets the array's map
  // bit. Then it returns the slot (index − start) / spacing marked initialized, so indices are
  // expected to be multiples of spacing.
  const auto tick_at = [&](std::int32_t index) -> CremaTick& {
    const auto number = static_cast<std::uint16_t>(tick_array_index(index, spacing));
    auto [it, added] = f.arrays.try_emplace(number);
    if (added) {
      it->second.array_index = number;
      it->second.tick_spacing = spacing;
      it->second.pool = key;
      for (std::size_t i = 0; i < TICKS_PER_ARRAY; ++i) {
        it->second.ticks[i].index =
            array_start(number, spacing) + static_cast<std::int32_t>(i) * spacing;
        it->second.ticks[i].sqrt_price = sqrt_price_from_tick(it->second.ticks[i].index);
      }
      // Map bit for array n: byte n/8, bit n%8, the layout the bitmap test reads.
      f.bitmap[number / 8] |= static_cast<std::uint8_t>(1u << (number % 8));
    }
    CremaTick& tick =
        it->second
            .ticks[static_cast<std::size_t>((index - array_start(number, spacing)) / spacing)];
    tick.initialized = true;
    return tick;
  };
  for (const Position& pos : positions) {
    CremaTick& lower = tick_at(pos.lower);
    // Nets and grosses accumulate, so positions that share a tick combine there.
    lower.liquidity_net += static_cast<i128>(pos.liquidity);
    lower.liquidity_gross += pos.liquidity;
    CremaTick& upper = tick_at(pos.upper);
    upper.liquidity_net -= static_cast<i128>(pos.liquidity);
    upper.liquidity_gross += pos.liquidity;
    // The range is half-open: a pool sitting exactly on a position's upper tick does not count
    // that position.
    if (pos.lower <= current_tick && current_tick < pos.upper) p.liquidity += pos.liquidity;
  }
  return f;
}

}  // namespace kestrom::pools::crema::testing
