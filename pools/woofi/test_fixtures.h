/*
 * Serializes account structs into zero-filled byte vectors of each account's fixed length, so
 * parsers can be tested on known images. Each builder writes the discriminator at offset 0 and
 * then the fields, little-endian at fixed offsets. Any byte not written stays zero, so a field
 * left out reads back as zero.
 */
#pragma once
// Byte images of Woofi accounts at the layouts' offsets, for tests. Header-only; used by tests
// only.

#include <cstdint>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/woofi/accounts.h"

namespace kestrom::pools::woofi::testing {

using Bytes = std::vector<std::uint8_t>;
using pools::testing::put_le;
using pools::testing::put_pubkey;

inline void put_discriminator(Bytes& d, const solana::Discriminator& discriminator) {
  // Copies the discriminator over the start of the image, which must be at least that long.
  for (std::size_t i = 0; i < discriminator.size(); ++i) d[i] = discriminator[i];
}

// A WooConfig with seven empty authority lists (101 bytes).
inline Bytes wooconfig_image(bool paused) {
  Bytes d(101);
  put_discriminator(d, WooConfig::DISCRIMINATOR);
  // Only the paused flag is set; the zero bytes after it stand for the empty authority lists.
  d[40] = paused ? 1 : 0;
  return d;
}

inline Bytes wooracle_image(const Wooracle& o) {
  Bytes d(Wooracle::LEN);
  put_discriminator(d, Wooracle::DISCRIMINATOR);
  // Feed ids are copied byte by byte, 32 bytes each, the quote id at the far end of the image.
  for (std::size_t i = 0; i < 32; ++i) d[104 + i] = o.base_feed_id[i];
  put_le(d, 168, o.pyth_max_age);
  d[176] = o.price_decimals;
  d[177] = o.quote_decimals;
  d[178] = o.base_decimals;
  put_le(d, 179, o.updated_at);
  put_le(d, 187, o.stale_seconds);
  put_le(d, 195, o.bound);
  put_le(d, 203, o.price);
  put_le(d, 219, o.coeff);
  put_le(d, 227, o.spread);
  put_le(d, 235, o.range_min);
  put_le(d, 251, o.range_max);
  for (std::size_t i = 0; i < 32; ++i) d[299 + i] = o.quote_feed_id[i];
  return d;
}

inline Bytes woopool_image(const WooPool& p) {
  Bytes d(WooPool::LEN);
  put_discriminator(d, WooPool::DISCRIMINATOR);
  put_le(d, 105, p.fee_rate);
  put_le(d, 107, p.max_gamma);
  put_le(d, 123, p.max_notional_value);
  put_le(d, 139, p.balance_cap);
  put_le(d, 155, p.min_amount);
  put_le(d, 171, p.unclaimed_fee);
  put_pubkey(d, 187, p.token_mint);
  put_pubkey(d, 251, p.quote_mint);
  return d;
}

// Only account keys are written; every other field reads back as zero.
inline Bytes wooammpool_image(const WooAmmPool& p) {
  Bytes d(WooAmmPool::LEN);
  put_discriminator(d, WooAmmPool::DISCRIMINATOR);
  put_pubkey(d, 8, p.wooconfig);
  put_pubkey(d, 73, p.wooracle_a);
  put_pubkey(d, 105, p.woopool_a);
  put_pubkey(d, 169, p.price_update_a);
  put_pubkey(d, 201, p.token_mint_a);
  put_pubkey(d, 233, p.token_vault_a);
  put_pubkey(d, 265, p.wooracle_b);
  put_pubkey(d, 297, p.woopool_b);
  put_pubkey(d, 361, p.price_update_b);
  put_pubkey(d, 393, p.token_mint_b);
  put_pubkey(d, 425, p.token_vault_b);
  put_pubkey(d, 457, p.quote_mint);
  put_pubkey(d, 521, p.quote_price_update);
  put_pubkey(d, 553, p.quote_woopool);
  put_pubkey(d, 585, p.quote_token_vault);
  return d;
}

}  // namespace kestrom::pools::woofi::testing
