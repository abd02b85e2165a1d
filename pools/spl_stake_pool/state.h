#pragma once
// One pool of the SPL stake-pool program family as the stake-pool routes see it: the decoded
// stake-pool account, its validator list, its deposit cap when the deposit cap guard holds it,
// and the reserve's lamports; with the pool's gates, its four quotes, the stake withdrawal
// candidates and the pool-side accounts of each operation. Quotes follow the program's own
// integer rules; they read the state and change nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "pools/spl_stake_pool/error.h"
#include "pools/spl_stake_pool/stake_pool.h"
#include "pools/stakedex/quotes.h"
#include "solana/account.h"

namespace kestrom::pools::spl_stake_pool {

using solana::AccountMeta;
using stakedex::DepositSolQuote;
using stakedex::DepositStakeQuote;
using stakedex::WithdrawSolQuote;
using stakedex::WithdrawStakeQuote;

inline constexpr Pubkey SPL_DEPOSIT_CAP_GUARD_PROGRAM_ID =
    Pubkey::from_str_unchecked("sdcQPewqY4aVLrXRj5meSPWyE2Hi39tufwMY5XbKGYg");
inline constexpr std::string_view SPL_DEPOSIT_CAP_GUARD_LABEL = "spl_deposit_cap_guard";

// The least stake a validator keeps after a stake withdrawal, and the preferred-validator margin.
inline constexpr std::uint64_t MIN_REMAINING_VALIDATOR_STAKE = 3'282'880;

struct ValidatorStakeEntry {
  std::uint64_t active_stake_lamports = 0;
  std::uint64_t transient_stake_lamports = 0;
  std::uint64_t last_update_epoch = 0;
  std::uint64_t transient_seed_suffix = 0;
  std::uint32_t unused = 0;
  std::uint32_t validator_seed_suffix = 0;
  std::uint8_t status = 0;  // 0 active; other values are kept, not interpreted
  Pubkey vote_account;

  friend bool operator==(const ValidatorStakeEntry&, const ValidatorStakeEntry&) = default;
};

struct ValidatorListAccount {
  std::uint8_t account_type = 0;
  std::uint32_t max_validators = 0;
  std::vector<ValidatorStakeEntry> validators;

  friend bool operator==(const ValidatorListAccount&, const ValidatorListAccount&) = default;
};

// Account type, maximum, count, then `count` 73-byte entries; space after them is ignored. The
// count never sizes an allocation: a count beyond the data fails at the first missing entry.
Result<ValidatorListAccount> decode_validator_list(std::span<const std::uint8_t> data);

struct DepositCap {
  enum class Kind : std::uint8_t { None, Lamports, PoolTokens };
  Kind kind = Kind::None;
  std::uint64_t amount = 0;

  friend bool operator==(const DepositCap&, const DepositCap&) = default;
};

// The deposit cap guard's state: amount u64, kind u8 (1 lamports, 2 pool tokens). "Invalid
// deposit cap state account data" below 9 bytes, "invalid deposit cap" for another kind.
Result<DepositCap> decode_deposit_cap(std::span<const std::uint8_t> data);

// Program addresses of a pool under its own program.
Pubkey deposit_authority_address(const Pubkey& program_id, const Pubkey& stake_pool);
Pubkey withdraw_authority_address(const Pubkey& program_id, const Pubkey& stake_pool);
// [vote account, stake pool] and, for a non-zero suffix, the suffix as 4 little-endian bytes.
Pubkey validator_stake_address(const Pubkey& program_id, const Pubkey& vote_account,
                               const Pubkey& stake_pool, std::uint32_t seed_suffix = 0);
// [stake pool] under the deposit cap guard program.
Pubkey deposit_cap_address(const Pubkey& stake_pool);

class SplWithdrawStakeCandidates;

struct SplStakePoolState {
  DepositCap deposit_cap;
  std::string label;
  ValidatorListAccount validator_list;
  StakePoolAccount stake_pool;
  // The shared clock's epoch cell: read, never written. Copies share it.
  std::shared_ptr<const std::atomic<std::uint64_t>> current_epoch;
  Pubkey stake_pool_address;
  Pubkey program_id;
  Pubkey deposit_authority;
  Pubkey deposit_cap_address;
  std::uint64_t reserve_lamports = 0;

  // The empty state of a pool: keys derived, every decoded part zero or absent.
  static SplStakePoolState make_empty(const Pubkey& stake_pool_address, const Pubkey& program_id,
                                      const amm::ClockRef& clock);
  // Decodes the stake-pool account; the label is the params' JSON string (a display name), else
  // the pool mint in base58, followed by " stake pool".
  static Result<SplStakePoolState> from_keyed_account(const amm::KeyedAccount& account,
                                                      const amm::ClockRef& clock);

  // Base operations of a stake-pool protocol.
  const Pubkey& pool_program_id() const { return program_id; }
  const std::string& pool_label() const { return label; }
  const Pubkey& main_account() const { return stake_pool_address; }
  const Pubkey& lst_mint() const { return stake_pool.pool_mint; }
  std::optional<Pubkey> underlying_liquidity() const { return std::nullopt; }
  // Pool, validator list, the deposit cap state when guarded, reserve stake.
  std::vector<Pubkey> pool_accounts_to_update() const;
  // Each step replaces its part as soon as it succeeds; the first failure ends the update.
  Result<void> update_pool(const amm::AccountMap& accounts);

  // The deposit cap guard holds the SOL or the stake deposit authority.
  bool is_guarded() const;
  // Updated in the current epoch of the shared clock.
  bool is_fresh() const;

  // Gates.
  bool can_accept_sol_deposits() const;
  bool can_accept_stake_deposits() const;
  bool can_accept_stake_withdrawals() const;

  Result<DepositSolQuote> quote_deposit_sol(std::uint64_t lamports) const;
  // The all-zero record at every refusal.
  DepositStakeQuote quote_deposit_stake(const WithdrawStakeQuote& stake) const;
  Result<WithdrawSolQuote> quote_withdraw_sol(std::uint64_t pool_tokens) const;
  Result<WithdrawStakeQuote> quote_withdraw_stake_entry(std::size_t index,
                                                        std::uint64_t pool_tokens) const;
  // The stakes a withdrawal of `pool_tokens` could be split from, computed one at a time; the
  // sequence reads this state, which must outlive it.
  SplWithdrawStakeCandidates withdraw_stake_candidates(std::uint64_t pool_tokens) const;

  // The first entry with this vote account.
  const ValidatorStakeEntry* find_validator_entry(const Pubkey& vote_account) const;

  std::vector<AccountMeta> deposit_sol_account_metas() const;
  std::vector<AccountMeta> deposit_stake_account_metas(const Pubkey& vote_account) const;
  std::vector<AccountMeta> withdraw_stake_account_metas(const Pubkey& vote_account) const;
};

// The lazy candidate sequence of a stake withdrawal: the preferred withdraw validator first (a
// zero record when it holds too little, after which every entry follows), else every entry in
// list order, a failed entry quote giving the zero record.
class SplWithdrawStakeCandidates {
 public:
  SplWithdrawStakeCandidates(const SplStakePoolState& pool, std::uint64_t pool_tokens);
  std::optional<WithdrawStakeQuote> next();

 private:
  enum class Phase { Preferred, All, Done };
  const SplStakePoolState* pool_;
  std::uint64_t pool_tokens_;
  Phase phase_;
  std::size_t index_ = 0;
};

}  // namespace kestrom::pools::spl_stake_pool
