#pragma once
// Lido as a stake-pool protocol: stSOL is redeemed for a stake account split off the validator
// with the most effective stake, at the state's exchange rate and within the pool's limits on a
// withdrawal's size. The state carries no discriminator; its 418 bytes are decoded field by
// field.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "pools/stakedex/quotes.h"
#include "solana/account.h"

namespace kestrom::pools::lido {

using solana::AccountMeta;
using solana::Pubkey;
using stakedex::WithdrawStakeQuote;

inline constexpr Pubkey LIDO_PROGRAM_ID =
    Pubkey::from_str_unchecked("CrX7kMhLC3cSsXJdT7JDgqrRVWGnUpX3gfEfxxU2NVLi");
inline constexpr Pubkey LIDO_STATE =
    Pubkey::from_str_unchecked("49Yi1TKkNyYjPAFdR9LBvoHcUjuPX4Df5T5yv39w2XTn");
inline constexpr Pubkey STSOL_MINT =
    Pubkey::from_str_unchecked("7dHbWXmci3dT8UFYWYZweBLXgycu7Y3iL6trKn1Y7ARj");
inline constexpr Pubkey LIDO_STAKE_AUTHORITY =
    Pubkey::from_str_unchecked("W1ZQRwUfSkDKy2oefRBUWph82Vr2zg9txWMA8RQazN5");
inline constexpr std::string_view LIDO_LABEL = "Lido";

// What the validator's stake account keeps after the split: 1 SOL and its rent.
inline constexpr std::uint64_t LIDO_MIN_REMAINING_STAKE_LAMPORTS =
    1'000'000'000 + stakedex::STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS;
// Added to a tenth of the validator's effective stake to give the largest withdrawal.
inline constexpr std::uint64_t LIDO_MAX_WITHDRAW_EXTRA_LAMPORTS = 10'000'000'000;
inline constexpr std::size_t LIDO_STATE_DECODED_LEN = 418;
inline constexpr std::size_t LIDO_VALIDATOR_RECORD_LEN = 89;

struct LidoStateAccount {
  std::uint8_t account_type = 0;  // 0 to 3
  std::uint8_t lido_version = 0;
  Pubkey manager;
  Pubkey st_sol_mint;
  std::uint64_t computed_in_epoch = 0;
  std::uint64_t st_sol_supply = 0;
  std::uint64_t sol_balance = 0;
  std::uint8_t sol_reserve_bump_seed = 0;
  std::uint8_t stake_authority_bump_seed = 0;
  std::uint8_t mint_authority_bump_seed = 0;
  std::uint32_t treasury_fee = 0;
  std::uint32_t developer_fee = 0;
  std::uint32_t st_sol_appreciation = 0;
  Pubkey treasury_account;
  Pubkey developer_account;
  std::array<std::uint64_t, 23> metrics{};
  Pubkey validator_list;
  Pubkey maintainer_list;
  std::uint8_t max_commission_percentage = 0;

  friend bool operator==(const LidoStateAccount&, const LidoStateAccount&) = default;
};

// "failed to fill whole buffer" when the data ends early, "Unexpected variant index: <byte>"
// for an account type of 4 or more.
Result<LidoStateAccount> decode_lido_state(std::span<const std::uint8_t> data);

struct LidoValidator {
  Pubkey vote_account;
  std::uint64_t stake_seeds_begin = 0;
  std::uint64_t stake_seeds_end = 0;
  std::uint64_t unstake_seeds_begin = 0;
  std::uint64_t unstake_seeds_end = 0;
  std::uint64_t stake_accounts_balance = 0;
  std::uint64_t unstake_accounts_balance = 0;
  std::uint64_t effective_stake_balance = 0;
  bool active = false;

  friend bool operator==(const LidoValidator&, const LidoValidator&) = default;
};

// The validator stake account to split: [state, vote account, "validator_stake_account", seed
// as u64 little-endian] under the Lido program.
Pubkey lido_validator_stake_address(const Pubkey& vote_account, std::uint64_t seed);

class LidoWithdrawStakeCandidates;

struct LidoStakePool {
  std::vector<LidoValidator> validator_records;
  LidoStateAccount state;
  // The shared clock's epoch cell: read, never written. Copies share it.
  std::shared_ptr<const std::atomic<std::uint64_t>> current_epoch;

  static Result<LidoStakePool> from_state_account(const amm::KeyedAccount& account,
                                                  const amm::AmmContext& context);
  // The all-zero state for a missing or undecodable account, with an epoch cell of its own at 0.
  static LidoStakePool fallback();

  // Base operations of a stake-pool protocol.
  const Pubkey& pool_program_id() const { return LIDO_PROGRAM_ID; }
  std::string_view pool_label() const { return LIDO_LABEL; }
  const Pubkey& main_account() const { return LIDO_STATE; }
  const Pubkey& lst_mint() const { return STSOL_MINT; }
  std::optional<Pubkey> underlying_liquidity() const { return LIDO_STATE; }
  // The state account, then the validator list it names.
  std::vector<Pubkey> pool_accounts_to_update() const;
  // The state is replaced first, the records second; a failure between keeps the old records.
  Result<void> update_pool(const amm::AccountMap& accounts);
  // min(count, whole records) records; a bad record fails the read and keeps the old ones.
  Result<void> read_lido_validators(std::span<const std::uint8_t> data);

  // Open while the exchange rate was computed in the current epoch.
  bool can_accept_stake_withdrawals() const;
  // floor(amount * sol balance / stSOL supply); none for a zero supply or beyond 64 bits.
  std::optional<std::uint64_t> st_sol_to_sol(std::uint64_t st_sol) const;
  // At most one candidate, from the validator with the most effective stake (the later on a tie),
  // computed when first asked for; the sequence reads this state, which must outlive it.
  LidoWithdrawStakeCandidates withdraw_stake_candidates(std::uint64_t st_sol) const;
  // The candidate itself; none when a limit refuses it.
  std::optional<WithdrawStakeQuote> withdraw_stake_candidate(std::uint64_t st_sol) const;
  // "could not find validator" for a voter not in the records.
  Result<std::vector<AccountMeta>> withdraw_stake_account_metas(
      const WithdrawStakeQuote& quote) const;
};

class LidoWithdrawStakeCandidates {
 public:
  LidoWithdrawStakeCandidates(const LidoStakePool& pool, std::uint64_t st_sol)
      : pool_(&pool), st_sol_(st_sol) {}
  std::optional<WithdrawStakeQuote> next() {
    if (done_) return std::nullopt;
    done_ = true;
    return pool_->withdraw_stake_candidate(st_sol_);
  }

 private:
  const LidoStakePool* pool_;
  std::uint64_t st_sol_;
  bool done_ = false;
};

}  // namespace kestrom::pools::lido
