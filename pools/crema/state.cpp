/*
 * Reads and writes the Crema pool and tick-array records with Borsh, scans the tick-array bitmap,
 * and derives the program addresses of the arrays and the map. The decoders skip the discriminator
 * without checking it, read each field in serialised order and ignore any bytes after the last
 * field. The encoders write the same fields in the same order without the discriminator, so any
 * field change must be made in both places.
 */
#include "pools/crema/state.h"

#include <cstring>
#include <string>

#include "pools/common/discriminated_account.h"
#include "solana/borsh.h"

namespace kestrom::pools::crema {
namespace {

// Shorter input is refused before any field is read.
Result<solana::BorshReader> body_reader(std::span<const std::uint8_t> data) {
  if (data.size() < DISCRIMINATOR_LEN) return fail(std::string(NOT_ENOUGH_DATA_FOR_DISCRIMINATOR));
  return solana::BorshReader(data.subspan(DISCRIMINATOR_LEN));
}

Result<CremaTick> read_tick(solana::BorshReader& r) {
  CremaTick t;
  // Only the lowest bit counts; the encoder writes back 0 or 1, so other bits of the flag byte are
  // not preserved.
  t.initialized = (KESTROM_TRY(r.u8()) & 1) != 0;
  t.index = KESTROM_TRY(r.i32());
  t.sqrt_price = KESTROM_TRY(r.u128_());
  t.liquidity_net = KESTROM_TRY(r.i128_());
  t.liquidity_gross = KESTROM_TRY(r.u128_());
  t.fee_growth_outside_a = KESTROM_TRY(r.u128_());
  t.fee_growth_outside_b = KESTROM_TRY(r.u128_());
  for (auto& g : t.reward_growths_outside) g = KESTROM_TRY(r.u128_());
  return t;
}

}  // namespace

Result<CremaPoolState> decode_crema_pool(std::span<const std::uint8_t> data) {
  // A read past the end returns the reader's error, and the partly filled state is discarded.
  auto r = KESTROM_TRY(body_reader(data));
  CremaPoolState p;
  p.config = KESTROM_TRY(r.pubkey());
  p.token_a = KESTROM_TRY(r.pubkey());
  p.token_b = KESTROM_TRY(r.pubkey());
  p.token_a_vault = KESTROM_TRY(r.pubkey());
  p.token_b_vault = KESTROM_TRY(r.pubkey());
  p.tick_spacing = KESTROM_TRY(r.u16());
  p.tick_spacing_seed = KESTROM_TRY(r.u16());
  p.fee_rate = KESTROM_TRY(r.u16());
  p.liquidity = KESTROM_TRY(r.u128_());
  p.current_sqrt_price = KESTROM_TRY(r.u128_());
  p.current_tick_index = KESTROM_TRY(r.i32());
  p.fee_growth_global_a = KESTROM_TRY(r.u128_());
  p.fee_growth_global_b = KESTROM_TRY(r.u128_());
  p.fee_protocol_token_a = KESTROM_TRY(r.u64());
  p.fee_protocol_token_b = KESTROM_TRY(r.u64());
  p.bump = KESTROM_TRY(r.u8());
  // There are three rewarder slots, each read as four keys followed by two u128 values.
  for (auto& w : p.rewarders) {
    w.mint_wrapper = KESTROM_TRY(r.pubkey());
    w.minter = KESTROM_TRY(r.pubkey());
    w.mint = KESTROM_TRY(r.pubkey());
    w.authority = KESTROM_TRY(r.pubkey());
    w.emissions_per_second = KESTROM_TRY(r.u128_());
    w.growth_global = KESTROM_TRY(r.u128_());
  }
  p.rewarder_last_updated_time = KESTROM_TRY(r.u64());
  p.is_pause = KESTROM_TRY(r.boolean());
  return p;
}

Result<CremaTickArray> decode_crema_tick_array(std::span<const std::uint8_t> data) {
  auto r = KESTROM_TRY(body_reader(data));
  CremaTickArray a;
  a.array_index = KESTROM_TRY(r.u16());
  a.tick_spacing = KESTROM_TRY(r.u16());
  a.pool = KESTROM_TRY(r.pubkey());
  for (auto& t : a.ticks) t = KESTROM_TRY(read_tick(r));
  return a;
}

std::vector<std::uint8_t> encode_crema_pool(const CremaPoolState& p) {
  solana::BorshWriter w;
  w.pubkey(p.config).pubkey(p.token_a).pubkey(p.token_b).pubkey(p.token_a_vault);
  w.pubkey(p.token_b_vault).u16(p.tick_spacing).u16(p.tick_spacing_seed).u16(p.fee_rate);
  w.u128_(p.liquidity).u128_(p.current_sqrt_price).i32(p.current_tick_index);
  w.u128_(p.fee_growth_global_a).u128_(p.fee_growth_global_b);
  w.u64(p.fee_protocol_token_a).u64(p.fee_protocol_token_b).u8(p.bump);
  for (const auto& r : p.rewarders) {
    w.pubkey(r.mint_wrapper).pubkey(r.minter).pubkey(r.mint).pubkey(r.authority);
    w.u128_(r.emissions_per_second).u128_(r.growth_global);
  }
  w.u64(p.rewarder_last_updated_time).boolean(p.is_pause);
  return std::move(w).take();
}

std::vector<std::uint8_t> encode_crema_tick_array(const CremaTickArray& a) {
  solana::BorshWriter w;
  w.u16(a.array_index).u16(a.tick_spacing).pubkey(a.pool);
  for (const auto& t : a.ticks) {
    w.u8(t.initialized ? 1 : 0).i32(t.index).u128_(t.sqrt_price).i128_(t.liquidity_net);
    w.u128_(t.liquidity_gross).u128_(t.fee_growth_outside_a).u128_(t.fee_growth_outside_b);
    for (const u128 g : t.reward_growths_outside) w.u128_(g);
  }
  return std::move(w).take();
}

// Subtracting MAX mod spacing and adding MAX maps the lowest spacing-aligned tick to 0, and each
// array then spans 64 · spacing ticks. Example with spacing 10 and tick 0: (0 − 6 + 443,636) / 640
// = 693. Spacing must not be 0, since it is a divisor.
std::int64_t tick_array_index(std::int32_t tick, std::uint16_t spacing) {
  constexpr std::int64_t MAX = 443'636;
  return (std::int64_t{tick} - MAX % spacing + MAX) / (std::int64_t{TICKS_PER_ARRAY} * spacing);
}

Result<bool> tick_array_bit_is_set(const TickArrayBitmap& map, std::size_t k) {
  if (k >= TICK_ARRAY_MAP_BITS) return fail(std::string(INVALID_TICK_ARRAY_BIT));
  // Bits are numbered least significant first within each byte, so k = 10 is bit 2 of byte 1.
  return ((map[k / 8] >> (k % 8)) & 1) != 0;
}

Result<std::optional<std::size_t>> next_set_tick_array_bit(const TickArrayBitmap& map,
                                                           std::size_t k, bool downwards) {
  if (k >= TICK_ARRAY_MAP_BITS) return fail(std::string(INVALID_TICK_ARRAY_BIT));
  const auto set = [&](std::size_t i) { return ((map[i / 8] >> (i % 8)) & 1) != 0; };
  if (downwards) {
    // i-- > 0 visits k − 1 down to 0 without wrapping, so k = 0 finds nothing.
    for (std::size_t i = k; i-- > 0;)
      if (set(i)) return std::optional(i);
  } else {
    for (std::size_t i = k + 1; i < TICK_ARRAY_MAP_BITS; ++i)
      if (set(i)) return std::optional(i);
  }
  // An empty optional means there is no set bit in that direction, which is distinct from the
  // refusal of an out-of-range k.
  return std::optional<std::size_t>();
}

Pubkey tick_array_address(const Pubkey& pool, std::uint16_t array_index, const Pubkey& program_id) {
  std::array<std::uint8_t, 2> index;
  // Copies the index's in-memory bytes, which match the little-endian seed only on such a host.
  std::memcpy(index.data(), &array_index, index.size());  // the host is little-endian
  // Only the derived key is kept, and the bump seed is discarded.
  return Pubkey::find_program_address({solana::seed_bytes("tick_array"), pool.as_span(),
                                       std::span<const std::uint8_t>(index)},
                                      program_id)
      .first;
}

Pubkey tick_array_map_address(const Pubkey& pool, const Pubkey& program_id) {
  return Pubkey::find_program_address({solana::seed_bytes("tick_array_map"), pool.as_span()},
                                      program_id)
      .first;
}

}  // namespace kestrom::pools::crema
