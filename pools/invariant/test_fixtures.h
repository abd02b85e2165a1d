#pragma once
// Invariant test helpers: a pool at a chosen tick with liquidity positions, its tickmap and tick
// records marked to match, and the byte images of all its accounts. Header-only; used by tests
// only.

#include <cstdint>
#include <map>
#include <vector>

#include "pools/invariant/state.h"
#include "pools/invariant/tick_math.h"
#include "pools/invariant/tickmap.h"

namespace kestrom::pools::invariant::testing {

using math::i128;

struct Position {
  std::int32_t lower = 0;
  std::int32_t upper = 0;
  u128 liquidity = 0;  // raw, 6 decimals
};

struct PoolFixture {
  Pubkey key;
  InvariantPool pool;
  Tickmap tickmap{};
  std::map<std::int32_t, InvariantTick> ticks;

  // An 8-byte discriminator that the program does not compare, then the body.
  static std::vector<std::uint8_t> account(std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> data(8, 0xa5);
    data.insert(data.end(), body.begin(), body.end());
    return data;
  }
  std::vector<std::uint8_t> pool_data() const { return account(encode_invariant_pool(pool)); }
  std::vector<std::uint8_t> tickmap_data() const {
    return account(std::vector<std::uint8_t>(tickmap.begin(), tickmap.end()));
  }
  std::vector<std::uint8_t> tick_data(std::int32_t index) const {
    return account(encode_invariant_tick(ticks.at(index)));
  }
};

// A pool at `current_tick` (the price of that tick) with `spacing`, a fee rate with 12 decimals
// and the given positions; the active liquidity is the sum of the positions around the tick.
inline PoolFixture make_pool(const Pubkey& key, const Pubkey& mint_x, const Pubkey& mint_y,
                             std::int32_t current_tick, std::uint16_t spacing, u128 fee,
                             const std::vector<Position>& positions) {
  PoolFixture f;
  f.key = key;
  InvariantPool& p = f.pool;
  p.mint_x = mint_x;
  p.mint_y = mint_y;
  p.vault_x = Pubkey::from_seed_text("invariant-fixture:vault-x");
  p.vault_y = Pubkey::from_seed_text("invariant-fixture:vault-y");
  p.tickmap = Pubkey::from_seed_text("invariant-fixture:tickmap");
  p.tick_spacing = spacing;
  p.fee = FixedPoint{fee};
  p.current_tick_index = current_tick;
  const std::int32_t grid = current_tick - ((current_tick % spacing) + spacing) % spacing;
  p.sqrt_price = *price_sqrt_at_tick(grid);
  p.fee_growth_global_x = 1'000;
  p.fee_growth_global_y = 2'000;
  const auto tick_at = [&](std::int32_t index) -> InvariantTick& {
    auto [it, added] = f.ticks.try_emplace(index);
    if (added) {
      it->second.pool = key;
      it->second.index = index;
      it->second.sqrt_price = *price_sqrt_at_tick(index);
      const auto at = *tickmap_position(index, spacing);
      f.tickmap[at.byte] |= static_cast<std::uint8_t>(1u << at.bit);
    }
    return it->second;
  };
  // Net change per tick (positive: added upwards), then the sign and magnitude the program keeps.
  std::map<std::int32_t, i128> net;
  for (const Position& pos : positions) {
    tick_at(pos.lower).liquidity_gross.v += pos.liquidity;
    tick_at(pos.upper).liquidity_gross.v += pos.liquidity;
    net[pos.lower] += static_cast<i128>(pos.liquidity);
    net[pos.upper] -= static_cast<i128>(pos.liquidity);
    if (pos.lower <= current_tick && current_tick < pos.upper) p.liquidity.v += pos.liquidity;
  }
  for (const auto& [index, change] : net) {
    InvariantTick& t = f.ticks.at(index);
    t.sign = change >= 0;
    t.liquidity_change = Liquidity{static_cast<u128>(change >= 0 ? change : -change)};
  }
  return f;
}

}  // namespace kestrom::pools::invariant::testing
