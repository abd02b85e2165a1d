/*
 * Decodes a stake-pool account from Borsh bytes by reading each field in stored order through one
 * BorshReader, whose position carries from field to field. The helpers in the unnamed namespace
 * each read one composite value, and every read goes through KESTROM_TRY, so the first short read
 * or bad tag ends decoding with that error. Optional keys and future fees take one tag byte plus a
 * payload only when present, which shifts the offsets of all later fields.
 */
#include "pools/spl_stake_pool/stake_pool.h"

#include "solana/borsh.h"

namespace kestrom::pools::spl_stake_pool {
namespace {

using solana::BorshReader;

// Reads one byte and accepts it only up to max, so an account type or future-fee kind beyond 2
// fails with the tag in the message.
Result<std::uint8_t> variant_tag(BorshReader& r, std::uint8_t max) {
  const std::uint8_t tag = KESTROM_TRY(r.u8());
  if (tag > max) return failf("Unexpected variant tag: {}", tag);
  return tag;
}

// Borsh options store 0 for absent with no payload, or 1 followed by the 32-byte key.
Result<std::optional<Pubkey>> optional_key(BorshReader& r) {
  const std::uint8_t tag = KESTROM_TRY(r.u8());
  if (tag > 1)
    return failf("Invalid Option representation: {}. The first byte must be 0 or 1", tag);
  if (tag == 0) return std::optional<Pubkey>();
  return std::optional<Pubkey>(KESTROM_TRY(r.pubkey()));
}

// The denominator is stored before the numerator, so the two reads cannot be swapped.
Result<FeeRatio> fee_ratio(BorshReader& r) {
  FeeRatio fee;
  fee.denominator = KESTROM_TRY(r.u64());
  fee.numerator = KESTROM_TRY(r.u64());
  return fee;
}

Result<FutureFee> future_fee(BorshReader& r) {
  FutureFee fee;
  fee.kind = static_cast<FutureFee::Kind>(KESTROM_TRY(variant_tag(r, 2)));
  // Kind None carries no ratio bytes and leaves fee zeroed; One and Two are followed by 16 bytes
  // of ratio.
  if (fee.kind != FutureFee::Kind::None) fee.fee = KESTROM_TRY(fee_ratio(r));
  return fee;
}

}  // namespace

// Reading stops after the last field, so any bytes after it never affect the result.
Result<StakePoolAccount> decode_stake_pool_state(std::span<const std::uint8_t> data) {
  BorshReader r(data);
  StakePoolAccount s;
  s.account_type = KESTROM_TRY(variant_tag(r, 2));
  s.manager = KESTROM_TRY(r.pubkey());
  s.staker = KESTROM_TRY(r.pubkey());
  s.stake_deposit_authority = KESTROM_TRY(r.pubkey());
  s.stake_withdraw_bump_seed = KESTROM_TRY(r.u8());
  s.validator_list = KESTROM_TRY(r.pubkey());
  s.reserve_stake = KESTROM_TRY(r.pubkey());
  s.pool_mint = KESTROM_TRY(r.pubkey());
  s.manager_fee_account = KESTROM_TRY(r.pubkey());
  s.token_program_id = KESTROM_TRY(r.pubkey());
  s.total_lamports = KESTROM_TRY(r.u64());
  s.pool_token_supply = KESTROM_TRY(r.u64());
  s.last_update_epoch = KESTROM_TRY(r.u64());
  s.lockup.unix_timestamp = KESTROM_TRY(r.i64());
  s.lockup.epoch = KESTROM_TRY(r.u64());
  s.lockup.custodian = KESTROM_TRY(r.pubkey());
  s.epoch_fee = KESTROM_TRY(fee_ratio(r));
  s.next_epoch_fee = KESTROM_TRY(future_fee(r));
  s.preferred_deposit_validator_vote_address = KESTROM_TRY(optional_key(r));
  s.preferred_withdraw_validator_vote_address = KESTROM_TRY(optional_key(r));
  s.stake_deposit_fee = KESTROM_TRY(fee_ratio(r));
  s.stake_withdrawal_fee = KESTROM_TRY(fee_ratio(r));
  s.next_stake_withdrawal_fee = KESTROM_TRY(future_fee(r));
  s.stake_referral_fee = KESTROM_TRY(r.u8());
  s.sol_deposit_authority = KESTROM_TRY(optional_key(r));
  s.sol_deposit_fee = KESTROM_TRY(fee_ratio(r));
  s.sol_referral_fee = KESTROM_TRY(r.u8());
  s.sol_withdraw_authority = KESTROM_TRY(optional_key(r));
  s.sol_withdrawal_fee = KESTROM_TRY(fee_ratio(r));
  s.next_sol_withdrawal_fee = KESTROM_TRY(future_fee(r));
  s.last_epoch_pool_token_supply = KESTROM_TRY(r.u64());
  s.last_epoch_total_lamports = KESTROM_TRY(r.u64());
  return s;
}

}  // namespace kestrom::pools::spl_stake_pool
