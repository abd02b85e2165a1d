/*
 * Builds account images for tests by zero-filling a vector of the account's size and copying each
 * field of a PoolState or AmmConfig to its fixed offset. The helper put copies a value's in-memory
 * bytes, so the field's C++ type sets how many bytes are written. The helper put_key copies the
 * key's Pubkey::kBytes bytes. Any byte not written stays zero.
 */
#pragma once
// Byte images of Raydium CP accounts for tests, written at the account offsets of the layouts.
// Header-only; used by tests only.

#include <cstdint>
#include <cstring>
#include <vector>

#include "pools/raydium_cp/state.h"

namespace kestrom::pools::raydium_cp::testing {

namespace detail {
// Nothing is bounds-checked, so offset + sizeof(V) must stay within data.size(). The width comes
// from V, which is why bools are cast to one byte before being passed in.
template <class V>
void put(std::vector<std::uint8_t>& data, std::size_t offset, const V& value) {
  std::memcpy(data.data() + offset, &value, sizeof(V));
}
// The keys sit kBytes apart, at 8, 40, … up to 296, so the scalar fields begin at 328.
inline void put_key(std::vector<std::uint8_t>& data, std::size_t offset, const Pubkey& key) {
  std::memcpy(data.data() + offset, key.data(), Pubkey::kBytes);
}
}  // namespace detail

// The 637-byte pool account; the first 8 bytes are arbitrary.
inline std::vector<std::uint8_t> pool_account_data(const PoolState& s) {
  using detail::put;
  using detail::put_key;
  // Bytes that no call writes stay zero, for example 391 to 396 between the enable flag and
  // creator_fees_token_0.
  std::vector<std::uint8_t> d(637, 0);
  for (std::size_t i = 0; i < 8; ++i) d[i] = static_cast<std::uint8_t>(0xf7 - i);
  put_key(d, 8, s.amm_config);
  put_key(d, 40, s.pool_creator);
  put_key(d, 72, s.token_0_vault);
  put_key(d, 104, s.token_1_vault);
  put_key(d, 136, s.lp_mint);
  put_key(d, 168, s.token_0_mint);
  put_key(d, 200, s.token_1_mint);
  put_key(d, 232, s.token_0_program);
  put_key(d, 264, s.token_1_program);
  put_key(d, 296, s.observation_key);
  put(d, 328, s.auth_bump);
  put(d, 329, s.status);
  put(d, 330, s.lp_mint_decimals);
  put(d, 331, s.mint_0_decimals);
  put(d, 332, s.mint_1_decimals);
  put(d, 333, s.lp_supply);
  put(d, 341, s.protocol_fees_token_0);
  put(d, 349, s.protocol_fees_token_1);
  put(d, 357, s.fund_fees_token_0);
  put(d, 365, s.fund_fees_token_1);
  put(d, 373, s.open_time);
  put(d, 381, s.recent_epoch);
  put(d, 389, s.creator_fee_on);
  // Casting the bool writes exactly one byte holding 0 or 1.
  put(d, 390, static_cast<std::uint8_t>(s.enable_creator_fee));
  put(d, 397, s.creator_fees_token_0);
  put(d, 405, s.creator_fees_token_1);
  return d;
}

// The 236-byte configuration account.
inline std::vector<std::uint8_t> amm_config_data(const AmmConfig& c) {
  using detail::put;
  using detail::put_key;
  // Unlike the pool image, the first 8 bytes are left zero here.
  std::vector<std::uint8_t> d(236, 0);
  put(d, 8, c.bump);
  put(d, 9, static_cast<std::uint8_t>(c.disable_create_pool));
  put(d, 10, c.index);
  put(d, 12, c.trade_fee_rate);
  put(d, 20, c.protocol_fee_rate);
  put(d, 28, c.fund_fee_rate);
  put(d, 36, c.create_pool_fee);
  put_key(d, 44, c.protocol_owner);
  put_key(d, 76, c.fund_owner);
  put(d, 108, c.creator_fee_rate);
  put(d, 116, c.creator_fee_share_rate);
  // The padding words follow at an 8-byte stride from 124; the 236-byte image has room for 14 of
  // them.
  for (std::size_t i = 0; i < c.padding.size(); ++i) put(d, 124 + 8 * i, c.padding[i]);
  return d;
}

}  // namespace kestrom::pools::raydium_cp::testing
