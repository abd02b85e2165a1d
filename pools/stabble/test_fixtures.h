/*
 * Builds account byte images by writing each field in a fixed order through a BorshWriter. Both
 * pool kinds start with the same head, then their own parameters, a token list prefixed by its u32
 * length, and an optional pending owner. The vault has its own discriminator and no token list.
 * The token helpers fill in 6 decimals and upward scaling by a factor of 1.
 */
#pragma once
// Byte images of Stabble accounts for tests, in the programs' Borsh layouts. Header-only; used by
// tests only.

#include <cstdint>
#include <vector>

#include "pools/stabble/accounts.h"
#include "solana/borsh.h"

namespace kestrom::pools::stabble::testing {

namespace detail {

// Field order of one token entry. A weighted entry writes its weight straight after these, inside
// the same list element, not in a separate list.
inline void write_token(solana::BorshWriter& w, const PoolToken& t) {
  w.pubkey(t.mint).u8(t.decimals).boolean(t.scaling_up).u64(t.scaling_factor).u64(t.balance);
}

// Borsh option: one flag byte, then the key only when it is present, so an absent key takes a
// single byte.
inline void write_option(solana::BorshWriter& w, const std::optional<Pubkey>& key) {
  w.boolean(key.has_value());
  if (key) w.pubkey(*key);
}

template <class Pool>
void write_head(solana::BorshWriter& w, const Pool& p) {
  w.bytes(POOL_DISCRIMINATOR);
  w.pubkey(p.owner).pubkey(p.vault).pubkey(p.pool_mint).u8(p.authority_bump).boolean(p.is_active);
}

}  // namespace detail

inline std::vector<std::uint8_t> stable_pool_data(const StablePool& p) {
  solana::BorshWriter w;
  detail::write_head(w, p);
  w.u16(p.initial_amp).u16(p.target_amp).i64(p.ramp_start_ts).i64(p.ramp_stop_ts).u64(p.swap_fee);
  w.u32(static_cast<std::uint32_t>(p.tokens.size()));
  for (const PoolToken& t : p.tokens) detail::write_token(w, t);
  detail::write_option(w, p.pending_owner);
  return std::move(w).take();
}

inline std::vector<std::uint8_t> weighted_pool_data(const WeightedPool& p) {
  solana::BorshWriter w;
  detail::write_head(w, p);
  w.u64(p.quote_gate).u64(p.swap_fee);
  w.u32(static_cast<std::uint32_t>(p.tokens.size()));
  for (const WeightedPoolToken& t : p.tokens) {
    detail::write_token(w, t);
    w.u64(t.weight);
  }
  detail::write_option(w, p.pending_owner);
  return std::move(w).take();
}

inline std::vector<std::uint8_t> vault_data(const Vault& v) {
  solana::BorshWriter w;
  w.bytes(VAULT_DISCRIMINATOR);
  w.pubkey(v.admin).pubkey(v.withdraw_authority).u8(v.withdraw_authority_bump).u8(v.authority_bump);
  w.boolean(v.is_active).pubkey(v.beneficiary).u64(v.beneficiary_fee);
  detail::write_option(w, v.pending_admin);
  return std::move(w).take();
}

// A token entry with factor 1 and the given balance.
inline PoolToken token(const Pubkey& mint, std::uint64_t balance) {
  return PoolToken{
      .mint = mint, .decimals = 6, .scaling_up = true, .scaling_factor = 1, .balance = balance};
}

inline WeightedPoolToken weighted_token(const Pubkey& mint, std::uint64_t balance,
                                        std::uint64_t weight) {
  WeightedPoolToken t;
  // Assigns through the base-class reference so that the common fields come from token(); weight
  // is set afterwards.
  static_cast<PoolToken&>(t) = token(mint, balance);
  t.weight = weight;
  return t;
}

}  // namespace kestrom::pools::stabble::testing
