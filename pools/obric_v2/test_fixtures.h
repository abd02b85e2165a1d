#pragma once
// Byte images of Obric V2 pairs and the price accounts they read, for tests. Header-only; used by
// tests only.

#include <cstdint>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/obric_v2/pair.h"
#include "pools/pyth/price_account.h"

namespace kestrom::pools::obric_v2::testing {

using Bytes = std::vector<std::uint8_t>;
using pools::testing::put_le;
using pools::testing::put_pubkey;

inline Bytes pair_image(const SSTradingPair& p) {
  Bytes d(SSTradingPair::LEN);
  for (std::size_t i = 0; i < 8; ++i) d[i] = SSTradingPair::DISCRIMINATOR[i];
  put_pubkey(d, 9, p.price_account_x);
  put_pubkey(d, 41, p.price_account_y);
  put_pubkey(d, 73, p.vault_x);
  put_pubkey(d, 105, p.vault_y);
  put_pubkey(d, 137, p.reference_account);
  put_pubkey(d, 169, p.reference_vault_a);
  put_pubkey(d, 202, p.mint_x);
  put_pubkey(d, 234, p.mint_y);
  put_le(d, 274, p.concentration);
  put_le(d, 290, p.target_x);
  put_le(d, 306, p.price_x);
  put_le(d, 314, p.price_y);
  put_le(d, 322, p.fee_ppm);
  put_le(d, 330, p.oracle_ref_x);
  put_le(d, 338, p.oracle_ref_y);
  d[476] = p.max_age_x;
  d[477] = p.max_age_y;
  d[478] = p.oracle_decimals;
  d[479] = static_cast<std::uint8_t>(p.oracle_mode);
  d[480] = p.decimals_x;
  d[481] = p.decimals_y;
  put_pubkey(d, 482, p.reference_vault_b);
  put_le(d, 610, p.reference_multiplier);
  d[617] = p.rebalance_only ? 1 : 0;
  for (std::size_t i = 0; i < 4; ++i) {
    d[626 + i] = p.deviation_steps[i];
    d[630 + i] = p.surcharge_steps[i];
  }
  return d;
}

// A `PriceFeed` account of the price-feed oracle program (91 bytes).
inline Bytes price_feed_image(std::int64_t price, std::int8_t exponent, std::int64_t time) {
  Bytes d(91);
  const std::uint8_t discriminator[] = {0xbd, 0x67, 0xfc, 0x17, 0x98, 0x23, 0xf3, 0x9c};
  for (std::size_t i = 0; i < 8; ++i) d[i] = discriminator[i];
  put_le(d, 73, price);
  put_le(d, 81, exponent);
  put_le(d, 82, time);
  return d;
}

// A Pyth version-2 price account: the aggregate (status `status`) and the previous price.
inline Bytes pyth_price_image(std::int32_t exponent, std::int64_t price, std::int64_t time,
                              std::uint32_t status = pyth::PRICE_STATUS_TRADING,
                              std::int64_t prev_price = 0, std::int64_t prev_time = 0) {
  Bytes d(pyth::PRICE_ACCOUNT_LEN);
  put_le<std::uint32_t>(d, 0, pyth::PYTH_MAGIC);
  put_le<std::uint32_t>(d, 4, pyth::PYTH_VERSION_2);
  put_le<std::uint32_t>(d, 8, pyth::ACCOUNT_TYPE_PRICE);
  put_le(d, 20, exponent);
  put_le(d, 96, time);
  put_le(d, 184, prev_price);
  put_le(d, 200, prev_time);
  put_le(d, 208, price);
  put_le(d, 224, status);
  return d;
}

// Raw price records: a u32 price and a u32 time at each offset.
inline Bytes raw_price_image(std::size_t size, std::size_t at_x, std::uint32_t price_x,
                             std::uint32_t time_x, std::size_t at_y, std::uint32_t price_y,
                             std::uint32_t time_y) {
  Bytes d(size);
  put_le(d, at_x, price_x);
  put_le(d, at_x + 4, time_x);
  put_le(d, at_y, price_y);
  put_le(d, at_y + 4, time_y);
  return d;
}

// A mode-1 reference account (752 bytes) with its two reserve offsets.
inline Bytes reference_image(std::uint64_t offset_a, std::uint64_t offset_b) {
  Bytes d(752);
  put_le(d, 192, offset_a);
  put_le(d, 200, offset_b);
  return d;
}

// A 165-byte SPL Token account holding `amount`, in `state`.
inline Bytes token_account_image(std::uint64_t amount,
                                 solana::AccountState state = solana::AccountState::Initialized) {
  Bytes d(solana::TOKEN_ACCOUNT_LEN);
  put_le(d, 64, amount);
  d[108] = static_cast<std::uint8_t>(state);
  return d;
}

}  // namespace kestrom::pools::obric_v2::testing
