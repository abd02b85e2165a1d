#pragma once
// Byte image of a Meteora dynamic-pool account for tests. Header-only; used by tests only.

#include <cstdint>
#include <vector>

#include "pools/meteora/pool.h"
#include "solana/borsh.h"

namespace kestrom::pools::meteora::testing {

// The pool account as the program lays it out: 944 bytes for either curve kind.
inline std::vector<std::uint8_t> pool_account_data(const MeteoraPoolState& p) {
  solana::BorshWriter w;
  w.bytes(POOL_DISCRIMINATOR);
  for (const Pubkey* key :
       {&p.lp_mint, &p.mint_a, &p.mint_b, &p.vault_a, &p.vault_b, &p.a_vault_lp, &p.b_vault_lp})
    w.pubkey(*key);
  w.u8(p.a_vault_lp_bump).boolean(p.enabled);
  w.pubkey(p.protocol_fee_account_a).pubkey(p.protocol_fee_account_b);
  w.u64(0).bytes(std::vector<std::uint8_t>(24, 0));
  w.u64(p.fees.trade_fee_numerator).u64(p.fees.trade_fee_denominator);
  w.u64(p.fees.protocol_fee_numerator).u64(p.fees.protocol_fee_denominator);
  w.u8(p.pool_kind).pubkey(p.stake_key).u64(0);
  w.u64(p.trading_start).pubkey(Pubkey()).pubkey(Pubkey()).u8(p.trading_start_kind);
  w.bytes(std::vector<std::uint8_t>(56 + 6 + 2 * 21 * 8, 0));
  if (p.stable) {
    const MeteoraStableCurve& c = *p.stable;
    w.u8(1).u64(c.amp).u64(c.multiplier_a).u64(c.multiplier_b).u8(c.precision_factor);
    w.u64(c.depeg_base_price).u64(c.depeg_cache_time).u8(static_cast<std::uint8_t>(c.depeg_kind));
    w.u64(c.last_amp_update_time);
  } else {
    w.u8(0).bytes(std::vector<std::uint8_t>(50, 0));
  }
  w.bytes(std::vector<std::uint8_t>(19, 0));
  return std::move(w).take();
}

}  // namespace kestrom::pools::meteora::testing
