/*
 * Builds stake-pool account bytes for tests, writing each field in the order the stake-pool
 * account is laid out on chain. The helpers write fees as a denominator then a numerator, a future
 * fee as a tag byte then an optional fee, and an optional key as a presence byte then the key.
 * `encode` chains them over a whole `StakePoolAccount`.
 */
#pragma once
// Test helper: stake-pool accounts written byte by byte, as the program lays them out.

#include <cstdint>
#include <optional>
#include <vector>

#include "pools/spl_stake_pool/stake_pool.h"
#include "solana/borsh.h"

namespace kestrom::pools::spl_stake_pool::fixtures {

// Sets every byte of the key to `fill`, so each small number gives a distinct, readable test key.
inline Pubkey key(std::uint8_t fill) {
  Pubkey::Bytes bytes;
  bytes.fill(fill);
  return Pubkey(bytes);
}

inline void write_fee(solana::BorshWriter& w, const FeeRatio& fee) {
  // The denominator comes before the numerator; swapping them would give a decoded pool inverted
  // fee ratios.
  w.u64(fee.denominator).u64(fee.numerator);
}
inline void write_future(solana::BorshWriter& w, const FutureFee& fee) {
  w.u8(static_cast<std::uint8_t>(fee.kind));
  // A `None` tag stands alone, so a future fee takes either one byte or the tag plus two u64
  // words.
  if (fee.kind != FutureFee::Kind::None) write_fee(w, fee.fee);
}
inline void write_option(solana::BorshWriter& w, const std::optional<Pubkey>& k) {
  // Writes 1 then the key when present, and a lone 0 when absent.
  w.u8(k ? 1 : 0);
  if (k) w.pubkey(*k);
}

// Any change in the order or width of a field here shifts every later field for whatever decodes
// these bytes.
inline std::vector<std::uint8_t> encode(const StakePoolAccount& s) {
  solana::BorshWriter w;
  w.u8(s.account_type).pubkey(s.manager).pubkey(s.staker).pubkey(s.stake_deposit_authority);
  w.u8(s.stake_withdraw_bump_seed).pubkey(s.validator_list).pubkey(s.reserve_stake);
  w.pubkey(s.pool_mint).pubkey(s.manager_fee_account).pubkey(s.token_program_id);
  w.u64(s.total_lamports).u64(s.pool_token_supply).u64(s.last_update_epoch);
  w.i64(s.lockup.unix_timestamp).u64(s.lockup.epoch).pubkey(s.lockup.custodian);
  write_fee(w, s.epoch_fee);
  write_future(w, s.next_epoch_fee);
  write_option(w, s.preferred_deposit_validator_vote_address);
  write_option(w, s.preferred_withdraw_validator_vote_address);
  write_fee(w, s.stake_deposit_fee);
  write_fee(w, s.stake_withdrawal_fee);
  write_future(w, s.next_stake_withdrawal_fee);
  w.u8(s.stake_referral_fee);
  write_option(w, s.sol_deposit_authority);
  write_fee(w, s.sol_deposit_fee);
  w.u8(s.sol_referral_fee);
  write_option(w, s.sol_withdraw_authority);
  write_fee(w, s.sol_withdrawal_fee);
  write_future(w, s.next_sol_withdrawal_fee);
  w.u64(s.last_epoch_pool_token_supply).u64(s.last_epoch_total_lamports);
  return std::move(w).take();
}

}  // namespace kestrom::pools::spl_stake_pool::fixtures
