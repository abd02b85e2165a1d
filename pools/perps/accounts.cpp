/*
 * Decodes the perpetuals program's accounts with a Borsh reader, taking each field in layout
 * order. Fields that are not kept are still read and thrown away, because each read moves the
 * cursor. Any read that runs out of data ends the decode with that read's error. Pool, Custody and
 * Perpetuals go through deserialize_account_data, and their deserialize methods read only the
 * body. The wrenlo price account skips its first 8 bytes unchecked and is read by hand.
 */
#include "pools/perps/accounts.h"

#include <cmath>
#include <cstring>

#include "pools/common/discriminated_account.h"

namespace kestrom::pools::perps {
namespace {

// Reads and discards count u64 values, so each one still needs its 8 bytes to be present.
Result<void> skip_u64s(solana::BorshReader& r, int count) {
  for (int i = 0; i < count; ++i) KESTROM_TRY(r.u64());
  return {};
}

// Wraps pubkey reading in a callable that r.vec can apply to each element.
Result<Pubkey> read_key(solana::BorshReader& r) {
  return r.pubkey();
}

}  // namespace

Result<Pool> Pool::deserialize(solana::BorshReader& r) {
  Pool p;
  p.name = KESTROM_TRY(r.string());
  p.custodies = KESTROM_TRY(r.vec(read_key));
  p.aum_usd = KESTROM_TRY(r.u128_());
  p.max_aum_usd = KESTROM_TRY(r.u128_());
  p.token_weightage_buffer_bps = KESTROM_TRY(r.u128_());
  // A u64 read only to step past it; dropping this read would shift every fee field by 8 bytes.
  KESTROM_TRY(r.u64());
  p.fee_multiplier = KESTROM_TRY(r.u64());
  p.stable_fee_multiplier = KESTROM_TRY(r.u64());
  p.liquidity_base_fee_bps = KESTROM_TRY(r.u64());
  p.swap_base_fee_bps = KESTROM_TRY(r.u64());
  p.tax_fee_bps = KESTROM_TRY(r.u64());
  p.stable_swap_base_fee_bps = KESTROM_TRY(r.u64());
  p.stable_swap_tax_fee_bps = KESTROM_TRY(r.u64());
  // The trailing skipped fields are still read, so an account cut short anywhere before its end is
  // refused.
  KESTROM_TRY(skip_u64s(r, 5));
  KESTROM_TRY(r.i64());
  KESTROM_TRY(r.u8());
  KESTROM_TRY(r.u8());
  KESTROM_TRY(r.i64());
  return p;
}

Result<Custody> Custody::deserialize(solana::BorshReader& r) {
  Custody c;
  c.pool = KESTROM_TRY(r.pubkey());
  c.mint = KESTROM_TRY(r.pubkey());
  c.token_account = KESTROM_TRY(r.pubkey());
  c.decimals = KESTROM_TRY(r.u8());
  c.is_stable = KESTROM_TRY(r.boolean());
  // The oracle parameters have their own decoder, and it must leave the reader exactly at the next
  // field.
  c.oracle = KESTROM_TRY(program_interfaces::decode_custody_oracle_params(r));
  KESTROM_TRY(skip_u64s(r, 2));
  c.swap_spread_bps = KESTROM_TRY(r.u64());
  KESTROM_TRY(skip_u64s(r, 3));
  c.permissions.swap_enabled = KESTROM_TRY(r.boolean());
  c.permissions.add_liquidity_enabled = KESTROM_TRY(r.boolean());
  c.permissions.remove_liquidity_enabled = KESTROM_TRY(r.boolean());
  // Reads four more permission flags after the three named ones.
  for (auto& flag : c.permissions.other) flag = KESTROM_TRY(r.boolean());
  c.target_ratio_bps = KESTROM_TRY(r.u64());
  KESTROM_TRY(r.u64());
  c.assets.owned = KESTROM_TRY(r.u64());
  c.assets.locked = KESTROM_TRY(r.u64());
  c.assets.guaranteed_value_usd = KESTROM_TRY(r.u64());
  c.assets.short_size_usd = KESTROM_TRY(r.u64());
  c.assets.short_average_price = KESTROM_TRY(r.u64());
  KESTROM_TRY(skip_u64s(r, 4));
  KESTROM_TRY(r.u8());
  KESTROM_TRY(r.u8());
  KESTROM_TRY(skip_u64s(r, 3));
  KESTROM_TRY(r.pubkey());
  KESTROM_TRY(skip_u64s(r, 4));
  c.wrenlo_price_account = KESTROM_TRY(r.pubkey());
  // 62 × 8 = 496 bytes skipped.
  KESTROM_TRY(skip_u64s(r, 62));
  // The 32-bit value is reinterpreted as a float only to refuse a NaN; the float itself is not
  // kept.
  const auto bits = KESTROM_TRY(r.u32());
  float value;
  static_assert(sizeof(value) == sizeof(bits));
  std::memcpy(&value, &bits, sizeof(value));
  if (std::isnan(value))
    return fail("For portability reasons we do not allow to deserialize NaNs.");
  KESTROM_TRY(skip_u64s(r, 2));
  return c;
}

Result<Perpetuals> Perpetuals::deserialize(solana::BorshReader& r) {
  Perpetuals p;
  // Seven permission flags, then the pool list.
  for (auto& flag : p.permissions) flag = KESTROM_TRY(r.boolean());
  p.pools = KESTROM_TRY(r.vec(read_key));
  KESTROM_TRY(r.pubkey());
  KESTROM_TRY(r.u8());
  KESTROM_TRY(r.u8());
  KESTROM_TRY(r.i64());
  return p;
}

Result<Pool> read_pool(std::span<const std::uint8_t> data) {
  return deserialize_account_data<Pool>(data);
}

Result<Custody> read_custody(std::span<const std::uint8_t> data) {
  return deserialize_account_data<Custody>(data);
}

Result<Perpetuals> read_perpetuals(std::span<const std::uint8_t> data) {
  return deserialize_account_data<Perpetuals>(data);
}

Result<WrenloPrice> read_wrenlo_price(std::span<const std::uint8_t> data) {
  // Checked first so that data under 8 bytes gets this message rather than a reader error.
  if (data.size() < DISCRIMINATOR_LEN) return fail(std::string(NOT_ENOUGH_DATA_FOR_DISCRIMINATOR));
  solana::BorshReader r(data.subspan(DISCRIMINATOR_LEN));
  KESTROM_TRY(r.skip(160));
  WrenloPrice p;
  p.price = KESTROM_TRY(r.u64());
  // The i8 is widened into the int32 field.
  p.expo = KESTROM_TRY(r.i8());
  p.publish_time = KESTROM_TRY(r.i64());
  // The fields after publish_time are read and discarded, so the account must hold them even
  // though none is returned.
  KESTROM_TRY(r.u32());
  KESTROM_TRY(r.u32());
  KESTROM_TRY(r.u64());
  KESTROM_TRY(r.u8());
  return p;
}

}  // namespace kestrom::pools::perps
