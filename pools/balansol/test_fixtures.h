#pragma once
// Byte images of Balansol pool accounts for tests. Header-only; used by tests only.

#include <cstdint>
#include <vector>

#include "pools/balansol/pool.h"
#include "solana/borsh.h"

namespace kestrom::pools::balansol::testing {

// The account: a discriminator, then the Borsh body with the given enum bytes.
inline std::vector<std::uint8_t> pool_account_data(const BalansolPool& p, std::uint8_t state = 1,
                                                   std::uint8_t action = 0) {
  solana::BorshWriter w;
  w.u64(0x0102030405060708);  // discriminator, not compared
  w.pubkey(solana::Pubkey::from_seed_text("kestrom-test:balansol:owner"));
  w.u64(p.fee).u64(p.tax_fee).u8(state);
  w.pubkey(solana::Pubkey::from_seed_text("kestrom-test:balansol:lp-mint"));
  w.pubkey(p.tax_recipient);
  w.u32(static_cast<std::uint32_t>(p.mints.size()));
  for (const auto& m : p.mints) w.pubkey(m);
  w.u32(static_cast<std::uint32_t>(p.mints.size()));
  for (std::size_t i = 0; i < p.mints.size(); ++i) w.u8(action);
  w.u32(static_cast<std::uint32_t>(p.treasuries.size()));
  for (const auto& t : p.treasuries) w.pubkey(t);
  w.u32(static_cast<std::uint32_t>(p.reserves.size()));
  for (const auto r : p.reserves) w.u64(r);
  w.u32(static_cast<std::uint32_t>(p.weights.size()));
  for (const auto x : p.weights) w.u64(x);
  return std::move(w).take();
}

}  // namespace kestrom::pools::balansol::testing
