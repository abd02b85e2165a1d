/*
 * Each builder zero-fills a vector of the account's length constant and writes the given fields
 * little-endian at fixed byte offsets, so every byte it skips reads back as zero. Both pool images
 * share put_head and a run of ten 32-byte keys from byte 126. They differ in which keys they hold
 * and where the fees and curve sit, and the V2 image adds config words after its curve.
 * pyth_account writes only the header and the price fields that the feed readers use.
 */
#pragma once
// Byte images of Lifinity pool and config accounts and of the Pyth price accounts they read, for
// tests. Header-only; used by tests only.

#include <cstdint>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/lifinity/accounts.h"
#include "pools/pyth/price_account.h"

namespace kestrom::pools::lifinity::testing {

using pools::testing::put_le;
using pools::testing::put_pubkey;

// Writes four consecutive words at at, at + 8, at + 16 and at + 24; any further fee member is not
// written.
inline void put_fees(std::vector<std::uint8_t>& d, std::size_t at, const PoolFees& f) {
  put_le(d, at, f.trade_fee_numerator);
  put_le(d, at + 8, f.trade_fee_denominator);
  put_le(d, at + 16, f.owner_trade_fee_numerator);
  put_le(d, at + 24, f.owner_trade_fee_denominator);
}

inline void put_head(std::vector<std::uint8_t>& d, const PoolHead& h) {
  // The flag is written as 1 or 0, since the readers refuse other values such as 2. Bytes 121, 123
  // and 124 are left zero.
  d[120] = h.initialized ? 1 : 0;
  d[122] = h.trade_frozen;
  d[125] = h.price_scale_decimals;
}

inline std::vector<std::uint8_t> v2_pool_account(const LifinityV2Pool& p) {
  std::vector<std::uint8_t> d(LIFINITY_V2_POOL_LEN);
  put_head(d, p.head);
  std::size_t at = 126;
  // Ten keys fill bytes 126 to 445, so the fees start right after them at 446.
  for (const auto* key :
       {&p.token_program, &p.token_a_vault, &p.token_b_vault, &p.pool_mint, &p.token_a_mint,
        &p.token_b_mint, &p.fee_account, &p.oracle_main, &p.oracle_sub, &p.oracle_pc}) {
    put_pubkey(d, at, *key);
    at += 32;
  }
  put_fees(d, 446, p.fees);
  d[510] = p.curve.curve_code;
  put_le(d, 511, p.curve.curve_parameter);
  for (std::size_t k = 0; k < p.config.size(); ++k) put_le(d, 519 + 8 * k, p.config[k]);
  return d;
}

inline std::vector<std::uint8_t> v1_pool_account(const LifinityV1Pool& p) {
  std::vector<std::uint8_t> d(LIFINITY_V1_POOL_LEN);
  put_head(d, p.head);
  std::size_t at = 126;
  // V1 holds oracle_pc and config_account where V2 holds oracle_sub and oracle_pc. Its fees start
  // at 542, so bytes 446 to 541 stay zero.
  for (const auto* key :
       {&p.token_program, &p.token_a_vault, &p.token_b_vault, &p.pool_mint, &p.token_a_mint,
        &p.token_b_mint, &p.fee_account, &p.oracle_main, &p.oracle_pc, &p.config_account}) {
    put_pubkey(d, at, *key);
    at += 32;
  }
  put_fees(d, 542, p.fees);
  d[606] = p.curve.curve_code;
  put_le(d, 607, p.curve.curve_parameter);
  return d;
}

inline std::vector<std::uint8_t> v1_config_account(const LifinityV1Config& c) {
  std::vector<std::uint8_t> d(LIFINITY_V1_CONFIG_LEN);
  // Words start at byte 8, so the first eight bytes stay zero.
  for (std::size_t k = 0; k < c.words.size(); ++k) put_le(d, 8 + 8 * k, c.words[k]);
  return d;
}

// A Pyth price account: the aggregate (price, confidence, status, publish slot) and publish time,
// and the previous price, confidence and time.
struct PythFields {
  std::int32_t exponent = -8;
  std::int64_t price = 0;
  std::uint64_t confidence = 0;
  std::uint32_t status = 1;
  std::uint64_t pub_slot = 0;
  std::int64_t timestamp = 0;
  std::int64_t prev_price = 0;
  std::uint64_t prev_confidence = 0;
  std::int64_t prev_timestamp = 0;
};

inline std::vector<std::uint8_t> pyth_account(const PythFields& f) {
  std::vector<std::uint8_t> d(pyth::PRICE_ACCOUNT_LEN);
  // Magic, version and account type are 32-bit fields at bytes 0, 4 and 8, and the feed readers
  // check them before reading any price.
  put_le<std::uint32_t>(d, 0, pyth::PYTH_MAGIC);
  put_le<std::uint32_t>(d, 4, pyth::PYTH_VERSION_2);
  put_le<std::uint32_t>(d, 8, pyth::ACCOUNT_TYPE_PRICE);
  put_le(d, 20, f.exponent);
  put_le(d, 96, f.timestamp);
  put_le(d, 184, f.prev_price);
  put_le(d, 192, f.prev_confidence);
  put_le(d, 200, f.prev_timestamp);
  put_le(d, 208, f.price);
  put_le(d, 216, f.confidence);
  // status keeps its 32-bit width, so bytes 228 to 231 stay zero before the publish slot at 232.
  put_le(d, 224, f.status);
  put_le(d, 232, f.pub_slot);
  return d;
}

}  // namespace kestrom::pools::lifinity::testing
