/*
 * Writes a MarinadeStateAccount back into bytes in exactly the order decode_marinade_state reads
 * them, so tests can build accounts from struct values instead of raw offsets. write_list handles
 * the two list descriptors, and encode_marinade_state streams every other field through one
 * BorshWriter and returns its buffer.
 */
#pragma once
// Test helper: a Marinade state account written field by field as the program lays it out (the
// 8-byte discriminator, then the 630-byte body). Header-only; used by tests only.

#include <cstdint>
#include <vector>

#include "pools/marinade/stake_pool.h"
#include "solana/borsh.h"

namespace kestrom::pools::marinade::testing {

// All five descriptor fields are written, 76 bytes in total, even though the pool reads only
// account. This keeps every later offset in place.
inline void write_list(solana::BorshWriter& w, const MarinadeList& l) {
  w.pubkey(l.account).u32(l.item_size).u32(l.count).pubkey(l.new_account).u32(l.copied_count);
}

// The field order and widths must mirror decode_marinade_state. Changing one side without the
// other shifts every later field.
inline std::vector<std::uint8_t> encode_marinade_state(const MarinadeStateAccount& s) {
  solana::BorshWriter w;
  w.u64(0);  // the discriminator, which no reader compares
  w.pubkey(s.msol_mint).pubkey(s.admin_authority).pubkey(s.operational_sol_account);
  w.pubkey(s.treasury_msol_account).u8(s.reserve_bump_seed).u8(s.msol_mint_authority_bump_seed);
  w.u64(s.rent_exempt_for_token_acc).u32(s.reward_fee);
  write_list(w, s.stake_list);
  w.u64(s.delayed_unstake_cooling_down).u8(s.stake_deposit_bump_seed);
  w.u8(s.stake_withdraw_bump_seed).u64(s.slots_for_stake_delta).u64(s.last_stake_delta_epoch);
  w.u64(s.min_stake).u32(s.extra_stake_delta_runs);
  write_list(w, s.validator_list);
  w.pubkey(s.manager_authority).u32(s.total_validator_score).u64(s.total_active_balance);
  w.u8(s.auto_add_validator_enabled).pubkey(s.lp_mint).u8(s.lp_mint_authority_bump_seed);
  w.u8(s.sol_leg_bump_seed).u8(s.msol_leg_authority_bump_seed).pubkey(s.msol_leg);
  w.u64(s.lp_liquidity_target).u32(s.lp_max_fee).u32(s.lp_min_fee).u32(s.treasury_cut);
  w.u64(s.lp_supply).u64(s.lent_from_sol_leg).u64(s.liquidity_sol_cap);
  w.u64(s.available_reserve_balance).u64(s.msol_supply).u64(s.msol_price);
  w.u64(s.circulating_ticket_count).u64(s.circulating_ticket_balance).u64(s.lent_from_reserve);
  w.u64(s.min_deposit).u64(s.min_withdraw).u64(s.staking_sol_cap).u64(s.emergency_cooling_down);
  w.pubkey(s.pause_authority).boolean(s.paused).u32(s.delayed_unstake_fee);
  w.u32(s.withdraw_stake_account_fee).boolean(s.withdraw_stake_account_enabled);
  w.u64(s.last_stake_move_epoch).u64(s.stake_moved).u32(s.max_stake_moved_per_epoch);
  return std::move(w).take();
}

}  // namespace kestrom::pools::marinade::testing
