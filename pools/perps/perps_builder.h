/*
 * Each builder sizes a zeroed byte vector to the account's length. It writes the discriminator
 * where the account has one and places only the chosen fields at fixed offsets with put_le and
 * put_pubkey. Every other byte stays zero. The offsets must agree with the decoders in accounts,
 * which perps_test reads these images back through, so a field moved on one side only breaks those
 * tests.
 */
#pragma once
// Byte images of the perpetuals program's accounts and of wrenlo price accounts, for tests.
// Header-only; used by tests only.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/perps/accounts.h"

namespace kestrom::pools::perps::testing {

using pools::testing::put_le;
using pools::testing::put_pubkey;

// Defaults give a non-stable six-decimal custody with a 60 s price age, every permission on, and
// empty balances.
struct CustodyFields {
  Pubkey mint;
  Pubkey token_account;
  Pubkey price_account;
  std::uint8_t decimals = 6;
  bool is_stable = false;
  std::uint32_t max_price_age_sec = 60;
  std::uint64_t swap_spread_bps = 0;
  bool swap_enabled = true;
  bool add_liquidity_enabled = true;
  bool remove_liquidity_enabled = true;
  std::uint64_t target_ratio_bps = 0;
  std::uint64_t owned = 0;
  std::uint64_t locked = 0;
};

// Bytes not set here stay zero, which the decoder takes as zero or false for those fields.
inline std::vector<std::uint8_t> custody_account(const CustodyFields& f) {
  std::vector<std::uint8_t> d(Custody::LEN);
  std::memcpy(d.data(), Custody::DISCRIMINATOR->data(), 8);
  put_pubkey(d, 40, f.mint);
  put_pubkey(d, 72, f.token_account);
  d[104] = f.decimals;
  // Booleans are written as exactly 0 or 1; the custody decoder rejects other byte values.
  d[105] = f.is_stable ? 1 : 0;
  put_le(d, 147, f.max_price_age_sec);
  put_le(d, 167, f.swap_spread_bps);
  d[199] = f.swap_enabled ? 1 : 0;
  d[200] = f.add_liquidity_enabled ? 1 : 0;
  d[201] = f.remove_liquidity_enabled ? 1 : 0;
  put_le(d, 206, f.target_ratio_bps);
  put_le(d, 222, f.owned);
  put_le(d, 230, f.locked);
  // The price account key is placed well past the balance fields, at byte 384.
  put_pubkey(d, 384, f.price_account);
  return d;
}

// Fields not listed, such as bytes inside the fixed part that are not written, are left zero in
// the image.
struct PoolFields {
  std::string name = "pool";
  std::vector<Pubkey> custodies;
  u128 aum_usd = 0;
  u128 max_aum_usd = 0;
  u128 token_weightage_buffer_bps = 0;
  std::uint64_t fee_multiplier = 1;
  std::uint64_t stable_fee_multiplier = 1;
  std::uint64_t liquidity_base_fee_bps = 0;
  std::uint64_t swap_base_fee_bps = 0;
  std::uint64_t tax_fee_bps = 0;
  std::uint64_t stable_swap_base_fee_bps = 0;
  std::uint64_t stable_swap_tax_fee_bps = 0;
};

inline std::vector<std::uint8_t> pool_account(const PoolFields& f) {
  // The variable prefix is an 8-byte discriminator, a 4-byte name length, the name, a 4-byte
  // custody count and 32 bytes per key. For "pool" with two custodies that is 16 + 4 + 64 = 84,
  // and the vector is 254 bytes.
  const std::size_t fixed = 16 + f.name.size() + 32 * f.custodies.size();
  std::vector<std::uint8_t> d(fixed + 170);
  std::memcpy(d.data(), Pool::DISCRIMINATOR->data(), 8);
  put_le(d, 8, static_cast<std::uint32_t>(f.name.size()));
  std::memcpy(d.data() + 12, f.name.data(), f.name.size());
  put_le(d, 12 + f.name.size(), static_cast<std::uint32_t>(f.custodies.size()));
  for (std::size_t i = 0; i < f.custodies.size(); ++i)
    put_pubkey(d, 16 + f.name.size() + 32 * i, f.custodies[i]);
  // The three 128-bit values sit at offsets 0, 16 and 32 of the fixed part, and the 64-bit fee
  // fields run from 56 in steps of 8.
  put_le(d, fixed, f.aum_usd);
  put_le(d, fixed + 16, f.max_aum_usd);
  put_le(d, fixed + 32, f.token_weightage_buffer_bps);
  put_le(d, fixed + 56, f.fee_multiplier);
  put_le(d, fixed + 64, f.stable_fee_multiplier);
  put_le(d, fixed + 72, f.liquidity_base_fee_bps);
  put_le(d, fixed + 80, f.swap_base_fee_bps);
  put_le(d, fixed + 88, f.tax_fee_bps);
  put_le(d, fixed + 96, f.stable_swap_base_fee_bps);
  put_le(d, fixed + 104, f.stable_swap_tax_fee_bps);
  return d;
}

// Seven permissions, no pools, a key, two bytes and a time.
inline std::vector<std::uint8_t> perpetuals_account() {
  // 61 bytes. Only the discriminator is written, so every permission byte, the count and the time
  // read as zero.
  std::vector<std::uint8_t> d(8 + 7 + 4 + 32 + 2 + 8);
  std::memcpy(d.data(), Perpetuals::DISCRIMINATOR->data(), 8);
  return d;
}

inline std::vector<std::uint8_t> wrenlo_account(std::uint64_t price, std::int8_t expo,
                                                std::int64_t publish_time) {
  // Has no discriminator. The price is a u64 at 168, the exponent a single signed byte at 176 and
  // the publish time at 177. The decoder rejects anything shorter than these 202 bytes.
  std::vector<std::uint8_t> d(202);
  put_le(d, 168, price);
  put_le(d, 176, expo);
  put_le(d, 177, publish_time);
  return d;
}

}  // namespace kestrom::pools::perps::testing
