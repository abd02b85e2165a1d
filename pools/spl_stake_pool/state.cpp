/*
 * Decodes a stake pool's validator list and deposit cap accounts, derives the pool's program
 * addresses, and holds one pool's state across refreshes. `from_keyed_account` builds the state
 * from the pool account alone. `pool_accounts_to_update` names the accounts that `update_pool`
 * then reads. `update_pool` must decode the pool first, because the list, reserve and guard keys
 * come from the freshly decoded pool. Every copy of a state shares the clock's epoch cell, so
 * `is_fresh` follows the clock without an update.
 */
#include "pools/spl_stake_pool/state.h"

#include "pools/common/le_words.h"
#include "solana/borsh.h"

namespace kestrom::pools::spl_stake_pool {

using solana::BorshReader;
using solana::seed_bytes;

Result<ValidatorListAccount> decode_validator_list(std::span<const std::uint8_t> data) {
  BorshReader r(data);
  ValidatorListAccount list;
  list.account_type = KESTROM_TRY(r.u8());
  // Tags 0, 1 and 2 are accepted; a 3 fails with "Unexpected variant tag: 3".
  if (list.account_type > 2) return failf("Unexpected variant tag: {}", list.account_type);
  list.max_validators = KESTROM_TRY(r.u32());
  // Entries are read and pushed one at a time with no reserve, so a count of 4294967295 fails at
  // the first entry the data lacks and never sizes an allocation.
  const std::uint32_t count = KESTROM_TRY(r.u32());
  for (std::uint32_t i = 0; i < count; ++i) {
    ValidatorStakeEntry e;
    e.active_stake_lamports = KESTROM_TRY(r.u64());
    e.transient_stake_lamports = KESTROM_TRY(r.u64());
    e.last_update_epoch = KESTROM_TRY(r.u64());
    e.transient_seed_suffix = KESTROM_TRY(r.u64());
    e.unused = KESTROM_TRY(r.u32());
    e.validator_seed_suffix = KESTROM_TRY(r.u32());
    e.status = KESTROM_TRY(r.u8());
    e.vote_account = KESTROM_TRY(r.pubkey());
    list.validators.push_back(e);
  }
  return list;
}

Result<DepositCap> decode_deposit_cap(std::span<const std::uint8_t> data) {
  // Nine bytes is the u64 amount plus the kind byte; any bytes after them are ignored.
  if (data.size() < 9) return fail("Invalid deposit cap state account data");
  BorshReader r(data);
  const std::uint64_t amount = KESTROM_TRY(r.u64());
  // Kind 0 (`None`) is refused here along with every value above 2, so a decoded cap is always
  // lamports or pool tokens.
  switch (KESTROM_TRY(r.u8())) {
    case 1:
      return DepositCap{DepositCap::Kind::Lamports, amount};
    case 2:
      return DepositCap{DepositCap::Kind::PoolTokens, amount};
    default:
      return fail("invalid deposit cap");
  }
}

Pubkey deposit_authority_address(const Pubkey& program_id, const Pubkey& stake_pool) {
  return Pubkey::find_program_address({stake_pool.as_span(), seed_bytes("deposit")}, program_id)
      .first;
}

Pubkey withdraw_authority_address(const Pubkey& program_id, const Pubkey& stake_pool) {
  return Pubkey::find_program_address({stake_pool.as_span(), seed_bytes("withdraw")}, program_id)
      .first;
}

Pubkey validator_stake_address(const Pubkey& program_id, const Pubkey& vote_account,
                               const Pubkey& stake_pool, std::uint32_t seed_suffix) {
  // A zero suffix adds no third seed at all, so its address differs from one derived with four
  // zero suffix bytes.
  if (seed_suffix == 0)
    return Pubkey::find_program_address({vote_account.as_span(), stake_pool.as_span()}, program_id)
        .first;
  const auto suffix = le_bytes(seed_suffix);
  return Pubkey::find_program_address({vote_account.as_span(), stake_pool.as_span(), suffix},
                                      program_id)
      .first;
}

Pubkey deposit_cap_address(const Pubkey& stake_pool) {
  // Derived under the guard program from the pool alone, so the pool's own program id plays no
  // part.
  return Pubkey::find_program_address({stake_pool.as_span()}, SPL_DEPOSIT_CAP_GUARD_PROGRAM_ID)
      .first;
}

SplStakePoolState SplStakePoolState::make_empty(const Pubkey& stake_pool_address,
                                                const Pubkey& program_id,
                                                const amm::ClockRef& clock) {
  SplStakePoolState s;
  // Keeps the clock's shared epoch cell rather than a snapshot of the epoch.
  s.current_epoch = clock.epoch;
  s.stake_pool_address = stake_pool_address;
  s.program_id = program_id;
  s.deposit_authority = deposit_authority_address(program_id, stake_pool_address);
  s.deposit_cap_address = spl_stake_pool::deposit_cap_address(stake_pool_address);
  return s;
}

Result<SplStakePoolState> SplStakePoolState::from_keyed_account(const amm::KeyedAccount& account,
                                                                const amm::ClockRef& clock) {
  // The program id is whoever owns the pool account.
  SplStakePoolState s = make_empty(account.key, account.account.owner, clock);
  s.stake_pool = KESTROM_TRY(decode_stake_pool_state(account.account.data));
  // Only a JSON string names the pool; an absent value or any other JSON value falls back to the
  // mint.
  const bool named = account.params && account.params->is_string();
  s.label = (named ? account.params->string() : s.stake_pool.pool_mint.to_base58()) + " stake pool";
  return s;
}

std::vector<Pubkey> SplStakePoolState::pool_accounts_to_update() const {
  std::vector<Pubkey> keys{stake_pool_address, stake_pool.validator_list};
  // Whether the pool is guarded depends on the decoded pool, so this list can change after an
  // update.
  if (is_guarded()) keys.push_back(deposit_cap_address);
  keys.push_back(stake_pool.reserve_stake);
  return keys;
}

Result<void> SplStakePoolState::update_pool(const amm::AccountMap& accounts) {
  // The pool must come first, because the keys read in later steps come from the pool just
  // decoded.
  const auto* pool_account =
      KESTROM_TRY(stakedex::stake_pool_account(accounts, stake_pool_address));
  stake_pool = KESTROM_TRY(decode_stake_pool_state(pool_account->data));

  const auto* list_account =
      KESTROM_TRY(stakedex::stake_pool_account(accounts, stake_pool.validator_list));
  validator_list = KESTROM_TRY(decode_validator_list(list_account->data));

  // The guard check uses the newly decoded authorities, so a pool that gains or loses the guard is
  // handled in the same update.
  if (is_guarded()) {
    const auto* cap_account =
        KESTROM_TRY(stakedex::stake_pool_account(accounts, deposit_cap_address));
    deposit_cap = KESTROM_TRY(decode_deposit_cap(cap_account->data));
  }

  const auto* reserve =
      KESTROM_TRY(stakedex::stake_pool_account(accounts, stake_pool.reserve_stake));
  // A reserve of zero lamports fails after the pool, list and cap have already been replaced, and
  // `reserve_lamports` keeps its previous value.
  if (reserve->lamports == 0) return std::unexpected(to_error(SplStakePoolError::WrongStakeStake));
  reserve_lamports = reserve->lamports;
  return {};
}

bool SplStakePoolState::is_guarded() const {
  // The guard needs to hold only one of the two authorities.
  return stake_pool.sol_deposit_authority == deposit_cap_address ||
         stake_pool.stake_deposit_authority == deposit_cap_address;
}

bool SplStakePoolState::is_fresh() const {
  // Without a clock the epoch reads as 0, so any pool counts as fresh.
  const std::uint64_t epoch = current_epoch ? current_epoch->load(std::memory_order_relaxed) : 0;
  return stake_pool.last_update_epoch >= epoch;
}

const ValidatorStakeEntry* SplStakePoolState::find_validator_entry(
    const Pubkey& vote_account) const {
  // A linear scan; when vote accounts repeat, the earliest entry wins.
  for (const auto& e : validator_list.validators)
    if (e.vote_account == vote_account) return &e;
  return nullptr;
}

}  // namespace kestrom::pools::spl_stake_pool
