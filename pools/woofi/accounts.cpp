/*
 * Decodes four Woofi Anchor account records into the structs the quoter reads. Each decoder hands
 * its discriminator and type name to read_anchor_account with a lambda that reads the body in
 * on-chain order, keeping some fields and skipping the rest. Field order and skip widths must
 * match the layout exactly, because every read starts where the previous one ended.
 */
#include "pools/woofi/accounts.h"

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::woofi {
namespace {

using program_interfaces::read_anchor_account;
using solana::BorshReader;

// Width of one public key in bytes; every skip is counted in keys.
constexpr std::size_t KEY = 32;

}  // namespace

Result<WooConfig> decode_wooconfig(std::span<const std::uint8_t> data) {
  return read_anchor_account(data, WooConfig::DISCRIMINATOR, "WooConfig",
                             [](BorshReader& r) -> Result<WooConfig> {
                               WooConfig c;
                               KESTROM_TRY(r.skip(KEY));  // authority
                               // The bool read fails on a byte other than 0 or 1.
                               c.paused = KESTROM_TRY(r.boolean());
                               // Seven lists of authorities, then one more key.
                               for (int list = 0; list < 7; ++list) {
                                 const std::uint32_t count = KESTROM_TRY(r.u32());
                                 // Comparing against remaining() / KEY rejects a huge count before
                                 // count × KEY can overflow 32 bits.
                                 if (count > r.remaining() / KEY)
                                   return failf("key list of {} entries runs past the data", count);
                                 KESTROM_TRY(r.skip(count * KEY));
                               }
                               KESTROM_TRY(r.skip(KEY));
                               return c;
                             });
}

Result<Wooracle> decode_wooracle(std::span<const std::uint8_t> data) {
  return read_anchor_account(data, Wooracle::DISCRIMINATOR, "Wooracle",
                             [](BorshReader& r) -> Result<Wooracle> {
                               Wooracle o;
                               // The reads below sum to 355 bytes, which with the 8-byte
                               // discriminator matches Wooracle::LEN of 363.
                               KESTROM_TRY(r.skip(3 * KEY));
                               o.base_feed_id = KESTROM_TRY(r.fixed_bytes<32>());
                               KESTROM_TRY(r.skip(KEY));
                               o.pyth_max_age = KESTROM_TRY(r.u64());
                               o.price_decimals = KESTROM_TRY(r.u8());
                               o.quote_decimals = KESTROM_TRY(r.u8());
                               o.base_decimals = KESTROM_TRY(r.u8());
                               o.updated_at = KESTROM_TRY(r.i64());
                               o.stale_seconds = KESTROM_TRY(r.i64());
                               o.bound = KESTROM_TRY(r.u64());
                               o.price = KESTROM_TRY(r.u128_());
                               o.coeff = KESTROM_TRY(r.u64());
                               o.spread = KESTROM_TRY(r.u64());
                               o.range_min = KESTROM_TRY(r.u128_());
                               o.range_max = KESTROM_TRY(r.u128_());
                               KESTROM_TRY(r.skip(KEY));
                               o.quote_feed_id = KESTROM_TRY(r.fixed_bytes<32>());
                               KESTROM_TRY(r.skip(KEY));
                               return o;
                             });
}

Result<WooPool> decode_woopool(std::span<const std::uint8_t> data) {
  return read_anchor_account(data, WooPool::DISCRIMINATOR, "WooPool",
                             [](BorshReader& r) -> Result<WooPool> {
                               WooPool p;
                               // Skips a key, a byte and two keys (97 bytes) before fee_rate.
                               KESTROM_TRY(r.skip(KEY + 1 + 2 * KEY));
                               p.fee_rate = KESTROM_TRY(r.u16());
                               p.max_gamma = KESTROM_TRY(r.u128_());
                               p.max_notional_value = KESTROM_TRY(r.u128_());
                               p.balance_cap = KESTROM_TRY(r.u128_());
                               p.min_amount = KESTROM_TRY(r.u128_());
                               p.unclaimed_fee = KESTROM_TRY(r.u128_());
                               p.token_mint = KESTROM_TRY(r.pubkey());
                               KESTROM_TRY(r.skip(KEY));
                               p.quote_mint = KESTROM_TRY(r.pubkey());
                               // This last skip makes a 283-byte record fail; 284 bytes matches
                               // WooPool::LEN.
                               KESTROM_TRY(r.skip(1));
                               return p;
                             });
}

Result<WooAmmPool> decode_wooammpool(std::span<const std::uint8_t> data) {
  return read_anchor_account(data, WooAmmPool::DISCRIMINATOR, "WooAmmPool",
                             [](BorshReader& r) -> Result<WooAmmPool> {
                               WooAmmPool p;
                               p.wooconfig = KESTROM_TRY(r.pubkey());
                               // The whole body comes to 609 bytes, 617 with the discriminator,
                               // matching WooAmmPool::LEN.
                               KESTROM_TRY(r.skip(1 + KEY));
                               p.wooracle_a = KESTROM_TRY(r.pubkey());
                               p.woopool_a = KESTROM_TRY(r.pubkey());
                               KESTROM_TRY(r.skip(KEY));
                               p.price_update_a = KESTROM_TRY(r.pubkey());
                               p.token_mint_a = KESTROM_TRY(r.pubkey());
                               p.token_vault_a = KESTROM_TRY(r.pubkey());
                               p.wooracle_b = KESTROM_TRY(r.pubkey());
                               p.woopool_b = KESTROM_TRY(r.pubkey());
                               KESTROM_TRY(r.skip(KEY));
                               p.price_update_b = KESTROM_TRY(r.pubkey());
                               p.token_mint_b = KESTROM_TRY(r.pubkey());
                               p.token_vault_b = KESTROM_TRY(r.pubkey());
                               p.quote_mint = KESTROM_TRY(r.pubkey());
                               KESTROM_TRY(r.skip(KEY));
                               p.quote_price_update = KESTROM_TRY(r.pubkey());
                               p.quote_woopool = KESTROM_TRY(r.pubkey());
                               p.quote_token_vault = KESTROM_TRY(r.pubkey());
                               return p;
                             });
}

}  // namespace kestrom::pools::woofi
