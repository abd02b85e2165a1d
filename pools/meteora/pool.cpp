/*
 * Decodes a Meteora pool account into MeteoraPoolState. read_meteora_pool passes the bytes, a
 * discriminator and deserialize to a shared Anchor-account reader. deserialize reads the keys, fee
 * ratios, pool kind and trading start, and skips the byte ranges it does not need by fixed counts.
 * It reads the curve parameters only for the stable variant.
 */
#include "pools/meteora/pool.h"

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::meteora {
namespace {

// These variant counts are passed to enum_index for each enum field read below.
constexpr std::size_t POOL_KIND_COUNT = 2;
constexpr std::size_t CURVE_KIND_COUNT = 2;
constexpr std::size_t DEPEG_KIND_COUNT = 4;
// Fee update time and reserved bytes before the fees.
constexpr std::size_t BEFORE_FEES = 8 + 24;
// Locked LP amount before the activation point.
constexpr std::size_t BEFORE_TRADING_START = 8;
// Whitelisted vault and pool creator.
constexpr std::size_t BEFORE_TRADING_START_KIND = 2 * 32;
// Partner fee record and reserved space before the curve.
constexpr std::size_t BEFORE_CURVE = 56 + 6 + 2 * 21 * 8;

}  // namespace

Result<MeteoraPoolState> MeteoraPoolState::deserialize(solana::BorshReader& r) {
  MeteoraPoolState p;
  // The list order is the account layout, so reordering it assigns the keys to the wrong fields.
  for (Pubkey* key :
       {&p.lp_mint, &p.mint_a, &p.mint_b, &p.vault_a, &p.vault_b, &p.a_vault_lp, &p.b_vault_lp})
    *key = KESTROM_TRY(r.pubkey());
  p.a_vault_lp_bump = KESTROM_TRY(r.u8());
  p.enabled = KESTROM_TRY(r.boolean());
  p.protocol_fee_account_a = KESTROM_TRY(r.pubkey());
  p.protocol_fee_account_b = KESTROM_TRY(r.pubkey());
  KESTROM_TRY(r.skip(BEFORE_FEES));
  p.fees.trade_fee_numerator = KESTROM_TRY(r.u64());
  p.fees.trade_fee_denominator = KESTROM_TRY(r.u64());
  p.fees.protocol_fee_numerator = KESTROM_TRY(r.u64());
  p.fees.protocol_fee_denominator = KESTROM_TRY(r.u64());
  p.pool_kind = KESTROM_TRY(r.enum_index(POOL_KIND_COUNT));
  p.stake_key = KESTROM_TRY(r.pubkey());
  KESTROM_TRY(r.skip(BEFORE_TRADING_START));
  p.trading_start = KESTROM_TRY(r.u64());
  KESTROM_TRY(r.skip(BEFORE_TRADING_START_KIND));
  p.trading_start_kind = KESTROM_TRY(r.u8());
  // BEFORE_CURVE skips 56 + 6 + 336 = 398 bytes.
  KESTROM_TRY(r.skip(BEFORE_CURVE));
  // Index 1 is the stable curve. Any other index leaves stable at its default and reads nothing
  // more.
  if (KESTROM_TRY(r.enum_index(CURVE_KIND_COUNT)) == 1) {
    MeteoraStableCurve c;
    c.amp = KESTROM_TRY(r.u64());
    c.multiplier_a = KESTROM_TRY(r.u64());
    c.multiplier_b = KESTROM_TRY(r.u64());
    c.precision_factor = KESTROM_TRY(r.u8());
    c.depeg_base_price = KESTROM_TRY(r.u64());
    c.depeg_cache_time = KESTROM_TRY(r.u64());
    // The index is cast straight to DepegKind, so the enum's values have to follow the on-chain
    // variant order.
    c.depeg_kind = static_cast<DepegKind>(KESTROM_TRY(r.enum_index(DEPEG_KIND_COUNT)));
    c.last_amp_update_time = KESTROM_TRY(r.u64());
    p.stable = c;
  }
  return p;
}

Result<MeteoraPoolState> read_meteora_pool(std::span<const std::uint8_t> data) {
  return program_interfaces::read_anchor_account(data, POOL_DISCRIMINATOR, "Pool",
                                                 &MeteoraPoolState::deserialize);
}

}  // namespace kestrom::pools::meteora
