#pragma once
// Marinade as a stake-pool protocol: it takes SOL and stake accounts and mints mSOL at the price
// of its lamports under control against the mSOL supply, with a staking cap, a minimum stake and
// a known-validator check on stake deposits. The state account is decoded field by field over
// its 638 bytes with its bools checked (the depeg reader of stable pools reads only the price).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "pools/stakedex/quotes.h"
#include "solana/account.h"

namespace kestrom::pools::marinade {

using solana::AccountMeta;
using solana::Pubkey;
using stakedex::DepositSolQuote;
using stakedex::DepositStakeQuote;
using stakedex::WithdrawStakeQuote;

inline constexpr Pubkey MARINADE_PROGRAM_ID =
    Pubkey::from_str_unchecked("MarBmsSgKXdrN1egZf5sqe1TMai9K1rChYNDJgjq7aD");
inline constexpr Pubkey MARINADE_STATE =
    Pubkey::from_str_unchecked("8szGkuLTAux9XMgZ2vtY39jVSowEcpBfFfD8hXSEqdGC");
inline constexpr Pubkey MSOL_MINT =
    Pubkey::from_str_unchecked("mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So");
inline constexpr Pubkey MARINADE_LIQ_POOL_SOL_LEG =
    Pubkey::from_str_unchecked("UefNb6z6yvArqe4cJHTXCqStRsKmWhGxnZzuHbikP5Q");
inline constexpr Pubkey MARINADE_LIQ_POOL_MSOL_LEG_AUTHORITY =
    Pubkey::from_str_unchecked("EyaSjUtSgo9aRD1f8LWXwdvkpDTmXAW54yoSHZRF14WL");
inline constexpr Pubkey MARINADE_RESERVE =
    Pubkey::from_str_unchecked("Du3Ysj1wKbxPKkuPPnvzQLQh8oMSVifs3jGZjJWXFmHN");
inline constexpr Pubkey MARINADE_MSOL_MINT_AUTHORITY =
    Pubkey::from_str_unchecked("3JLPCS1qM2zRw3Dp6V4hZnYHd4toMNPkNesXdX9tg6KM");
inline constexpr std::string_view MARINADE_LABEL = "Marinade";

// The state account's 638 decoded bytes, discriminator included.
inline constexpr std::size_t MARINADE_STATE_DECODED_LEN = 638;
// A validator list slot: a 53-byte record and 8 bytes skipped.
inline constexpr std::size_t MARINADE_VALIDATOR_RECORD_STRIDE = 61;

// The descriptor of a list account; only `account` is read.
struct MarinadeList {
  Pubkey account;
  std::uint32_t item_size = 0;
  std::uint32_t count = 0;
  Pubkey new_account;
  std::uint32_t copied_count = 0;

  friend bool operator==(const MarinadeList&, const MarinadeList&) = default;
};

struct MarinadeStateAccount {
  Pubkey msol_mint;
  Pubkey admin_authority;
  Pubkey operational_sol_account;
  Pubkey treasury_msol_account;
  std::uint8_t reserve_bump_seed = 0;
  std::uint8_t msol_mint_authority_bump_seed = 0;
  std::uint64_t rent_exempt_for_token_acc = 0;
  std::uint32_t reward_fee = 0;
  MarinadeList stake_list;
  std::uint64_t delayed_unstake_cooling_down = 0;
  std::uint8_t stake_deposit_bump_seed = 0;
  std::uint8_t stake_withdraw_bump_seed = 0;
  std::uint64_t slots_for_stake_delta = 0;
  std::uint64_t last_stake_delta_epoch = 0;
  std::uint64_t min_stake = 0;
  std::uint32_t extra_stake_delta_runs = 0;
  MarinadeList validator_list;
  Pubkey manager_authority;
  std::uint32_t total_validator_score = 0;
  std::uint64_t total_active_balance = 0;
  std::uint8_t auto_add_validator_enabled = 0;  // 0 off, any other value on
  Pubkey lp_mint;
  std::uint8_t lp_mint_authority_bump_seed = 0;
  std::uint8_t sol_leg_bump_seed = 0;
  std::uint8_t msol_leg_authority_bump_seed = 0;
  Pubkey msol_leg;
  std::uint64_t lp_liquidity_target = 0;
  std::uint32_t lp_max_fee = 0;
  std::uint32_t lp_min_fee = 0;
  std::uint32_t treasury_cut = 0;
  std::uint64_t lp_supply = 0;
  std::uint64_t lent_from_sol_leg = 0;
  std::uint64_t liquidity_sol_cap = 0;
  std::uint64_t available_reserve_balance = 0;
  std::uint64_t msol_supply = 0;
  std::uint64_t msol_price = 0;
  std::uint64_t circulating_ticket_count = 0;
  std::uint64_t circulating_ticket_balance = 0;
  std::uint64_t lent_from_reserve = 0;
  std::uint64_t min_deposit = 0;
  std::uint64_t min_withdraw = 0;
  std::uint64_t staking_sol_cap = 0;
  std::uint64_t emergency_cooling_down = 0;
  Pubkey pause_authority;
  bool paused = false;
  std::uint32_t delayed_unstake_fee = 0;
  std::uint32_t withdraw_stake_account_fee = 0;
  bool withdraw_stake_account_enabled = false;
  std::uint64_t last_stake_move_epoch = 0;
  std::uint64_t stake_moved = 0;
  std::uint32_t max_stake_moved_per_epoch = 0;

  friend bool operator==(const MarinadeStateAccount&, const MarinadeStateAccount&) = default;
};

// Skips the 8-byte discriminator without comparing it; "failed to fill whole buffer" when the
// data ends early, "Invalid bool representation: <byte>" for a bool other than 0 or 1.
Result<MarinadeStateAccount> decode_marinade_state(std::span<const std::uint8_t> data);

struct MarinadeValidatorRecord {
  Pubkey validator_account;
  std::uint64_t active_balance = 0;
  std::uint32_t score = 0;
  std::uint64_t last_stake_delta_epoch = 0;
  std::uint8_t duplication_flag_bump_seed = 0;

  friend bool operator==(const MarinadeValidatorRecord&, const MarinadeValidatorRecord&) = default;
};

// Marinade's flag account of a validator: [state, "unique_validator", vote account].
Pubkey duplication_flag_address(const Pubkey& vote_account);

struct MarinadeStakePool {
  std::vector<MarinadeValidatorRecord> validator_records;
  MarinadeStateAccount state;

  // Decodes the state account; the records start empty.
  static Result<MarinadeStakePool> from_state_account(const amm::KeyedAccount& account,
                                                      const amm::AmmContext& context);

  // Base operations of a stake-pool protocol.
  const Pubkey& pool_program_id() const { return MARINADE_PROGRAM_ID; }
  std::string_view pool_label() const { return MARINADE_LABEL; }
  const Pubkey& main_account() const { return MARINADE_STATE; }
  const Pubkey& lst_mint() const { return MSOL_MINT; }
  std::optional<Pubkey> underlying_liquidity() const { return std::nullopt; }
  // The state account, then the validator list it names.
  std::vector<Pubkey> pool_accounts_to_update() const;
  // The state is replaced first, the records second; a failure between keeps the old records.
  Result<void> update_pool(const amm::AccountMap& accounts);
  // Up to min(limit, whole slots) records; "Could not read validator records len" below 8 bytes.
  Result<void> read_validator_records(std::span<const std::uint8_t> data);

  Result<std::uint64_t> total_lamports_under_control() const;
  // floor(lamports * supply / (total - tickets)); one to one with no supply or no such value.
  Result<std::uint64_t> msol_for_lamports(std::uint64_t lamports) const;
  // "Staking cap reached <new total>/<cap>" when the new total exceeds the cap.
  Result<void> check_staking_cap(std::uint64_t lamports) const;

  Result<DepositSolQuote> quote_deposit_sol(std::uint64_t lamports) const;
  std::vector<AccountMeta> deposit_sol_account_metas() const;

  // Marinade refuses a stake through its quote, never through the gate.
  bool can_accept_stake_deposits() const { return true; }
  // The mSOL of the stake's delegated lamports, its rent reserve's mSOL as the fee; the all-zero
  // record at every refusal.
  DepositStakeQuote quote_deposit_stake(const WithdrawStakeQuote& stake) const;
  std::vector<AccountMeta> deposit_stake_account_metas(const DepositStakeQuote& quote) const;
};

}  // namespace kestrom::pools::marinade
