/*
 * Decodes and encodes the Invariant program's pool, tick and tickmap accounts with Borsh, and
 * derives tick account addresses. Each decoder drops the 8-byte discriminator through body_of,
 * then reads fields in declaration order, returning the reader's first failure. The encoders write
 * the same fields in the same order without a discriminator, so 8 bytes followed by an encoded
 * record decode back to it.
 */
#include "pools/invariant/state.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "solana/borsh.h"

namespace kestrom::pools::invariant {
namespace {

// The discriminator's contents are never compared, so any account of at least 8 bytes gets past
// this step.
constexpr std::size_t DISCRIMINATOR_LEN = 8;
constexpr std::string_view DISCRIMINATOR_NOT_FOUND = "AccountDiscriminatorNotFound";

Result<std::span<const std::uint8_t>> body_of(std::span<const std::uint8_t> data) {
  if (data.size() < DISCRIMINATOR_LEN) return fail(std::string(DISCRIMINATOR_NOT_FOUND));
  return data.subspan(DISCRIMINATOR_LEN);
}

}  // namespace

// The reads add up to 392 bytes: four keys 128, then 146, four u128 210, tick index 214, tickmap
// 246, fee growths 278, protocol fees 294, 310, timestamps 326, two keys 390, then bool and bump.
// Later bytes stay unread.
Result<InvariantPool> decode_invariant_pool(std::span<const std::uint8_t> data) {
  solana::BorshReader r(KESTROM_TRY(body_of(data)));
  InvariantPool p;
  p.mint_x = KESTROM_TRY(r.pubkey());
  p.mint_y = KESTROM_TRY(r.pubkey());
  p.vault_x = KESTROM_TRY(r.pubkey());
  p.vault_y = KESTROM_TRY(r.pubkey());
  p.position_iterator = KESTROM_TRY(r.u128_());
  p.tick_spacing = KESTROM_TRY(r.u16());
  p.fee = FixedPoint{KESTROM_TRY(r.u128_())};
  p.protocol_fee = FixedPoint{KESTROM_TRY(r.u128_())};
  p.liquidity = Liquidity{KESTROM_TRY(r.u128_())};
  p.sqrt_price = Price{KESTROM_TRY(r.u128_())};
  p.current_tick_index = KESTROM_TRY(r.i32());
  p.tickmap = KESTROM_TRY(r.pubkey());
  p.fee_growth_global_x = KESTROM_TRY(r.u128_());
  p.fee_growth_global_y = KESTROM_TRY(r.u128_());
  p.fee_protocol_token_x = KESTROM_TRY(r.u64());
  p.fee_protocol_token_y = KESTROM_TRY(r.u64());
  p.seconds_per_liquidity_global = KESTROM_TRY(r.u128_());
  p.start_timestamp = KESTROM_TRY(r.u64());
  p.last_timestamp = KESTROM_TRY(r.u64());
  p.fee_receiver = KESTROM_TRY(r.pubkey());
  p.oracle_address = KESTROM_TRY(r.pubkey());
  p.oracle_initialized = KESTROM_TRY(r.boolean());
  p.bump = KESTROM_TRY(r.u8());
  return p;
}

// The reads add up to 142 bytes: key 32, index 4, sign 1, six u128 96, seconds 8, bump 1.
Result<InvariantTick> decode_invariant_tick(std::span<const std::uint8_t> data) {
  solana::BorshReader r(KESTROM_TRY(body_of(data)));
  InvariantTick t;
  t.pool = KESTROM_TRY(r.pubkey());
  t.index = KESTROM_TRY(r.i32());
  t.sign = KESTROM_TRY(r.boolean());
  t.liquidity_change = Liquidity{KESTROM_TRY(r.u128_())};
  t.liquidity_gross = Liquidity{KESTROM_TRY(r.u128_())};
  t.sqrt_price = Price{KESTROM_TRY(r.u128_())};
  t.fee_growth_outside_x = KESTROM_TRY(r.u128_());
  t.fee_growth_outside_y = KESTROM_TRY(r.u128_());
  t.seconds_per_liquidity_outside = KESTROM_TRY(r.u128_());
  t.seconds_outside = KESTROM_TRY(r.u64());
  t.bump = KESTROM_TRY(r.u8());
  return t;
}

Result<Tickmap> decode_invariant_tickmap(std::span<const std::uint8_t> data) {
  solana::BorshReader r(KESTROM_TRY(body_of(data)));
  // Fails when fewer than TICKMAP_BYTES remain; any bytes after them are ignored.
  const auto bytes = KESTROM_TRY(r.bytes(TICKMAP_BYTES));
  Tickmap map;
  std::copy(bytes.begin(), bytes.end(), map.begin());
  return map;
}

// Must keep the field order of decode_invariant_pool; changing one without the other breaks the
// round trip.
std::vector<std::uint8_t> encode_invariant_pool(const InvariantPool& p) {
  solana::BorshWriter w;
  w.pubkey(p.mint_x).pubkey(p.mint_y).pubkey(p.vault_x).pubkey(p.vault_y);
  w.u128_(p.position_iterator).u16(p.tick_spacing).u128_(p.fee.v).u128_(p.protocol_fee.v);
  w.u128_(p.liquidity.v).u128_(p.sqrt_price.v).i32(p.current_tick_index).pubkey(p.tickmap);
  w.u128_(p.fee_growth_global_x).u128_(p.fee_growth_global_y);
  w.u64(p.fee_protocol_token_x).u64(p.fee_protocol_token_y);
  w.u128_(p.seconds_per_liquidity_global).u64(p.start_timestamp).u64(p.last_timestamp);
  w.pubkey(p.fee_receiver).pubkey(p.oracle_address).boolean(p.oracle_initialized).u8(p.bump);
  return std::move(w).take();
}

std::vector<std::uint8_t> encode_invariant_tick(const InvariantTick& t) {
  solana::BorshWriter w;
  w.pubkey(t.pool).i32(t.index).boolean(t.sign).u128_(t.liquidity_change.v);
  w.u128_(t.liquidity_gross.v).u128_(t.sqrt_price.v).u128_(t.fee_growth_outside_x);
  w.u128_(t.fee_growth_outside_y).u128_(t.seconds_per_liquidity_outside);
  w.u64(t.seconds_outside).u8(t.bump);
  return std::move(w).take();
}

Pubkey invariant_tick_address(const Pubkey& pool, std::int32_t tick, const Pubkey& program_id) {
  std::array<std::uint8_t, 4> index;
  // Tick −1 gives four 0xFF bytes; tick 1 gives 01 00 00 00.
  std::memcpy(index.data(), &tick, index.size());  // the host is little-endian
  // Only the address is kept from the pair the search returns.
  return Pubkey::find_program_address(
             {solana::seed_bytes("tickv1"), pool.as_span(), std::span<const std::uint8_t>(index)},
             program_id)
      .first;
}

}  // namespace kestrom::pools::invariant
