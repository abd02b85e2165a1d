#pragma once
// The stake-pool account of the SPL stake-pool program family, decoded field by field: fixed
// fields up to byte 346, then fields whose offsets follow the option and enum tags before them.
// Bytes after the last field are ignored; the owner and the account type are not checked beyond
// the type being one of the three the program knows.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::spl_stake_pool {

using solana::Pubkey;

// The shortest account: every optional key absent, every future fee none.
inline constexpr std::size_t STAKE_POOL_MIN_LEN = 435;

// numerator / denominator, stored denominator first.
struct FeeRatio {
  std::uint64_t denominator = 0;
  std::uint64_t numerator = 0;

  friend bool operator==(const FeeRatio&, const FeeRatio&) = default;
};

// A fee that takes effect one or two epochs from now.
struct FutureFee {
  enum class Kind : std::uint8_t { None = 0, One = 1, Two = 2 };
  Kind kind = Kind::None;
  FeeRatio fee;  // zero for None

  friend bool operator==(const FutureFee&, const FutureFee&) = default;
};

struct StakeLockup {
  std::int64_t unix_timestamp = 0;
  std::uint64_t epoch = 0;
  Pubkey custodian;

  friend bool operator==(const StakeLockup&, const StakeLockup&) = default;
};

struct StakePoolAccount {
  std::uint8_t account_type = 0;  // 0 uninitialised, 1 stake pool, 2 validator list
  Pubkey manager;
  Pubkey staker;
  Pubkey stake_deposit_authority;
  std::uint8_t stake_withdraw_bump_seed = 0;
  Pubkey validator_list;
  Pubkey reserve_stake;
  Pubkey pool_mint;
  Pubkey manager_fee_account;
  Pubkey token_program_id;
  std::uint64_t total_lamports = 0;
  std::uint64_t pool_token_supply = 0;
  std::uint64_t last_update_epoch = 0;
  StakeLockup lockup;
  FeeRatio epoch_fee;
  FutureFee next_epoch_fee;
  std::optional<Pubkey> preferred_deposit_validator_vote_address;
  std::optional<Pubkey> preferred_withdraw_validator_vote_address;
  FeeRatio stake_deposit_fee;
  FeeRatio stake_withdrawal_fee;
  FutureFee next_stake_withdrawal_fee;
  std::uint8_t stake_referral_fee = 0;  // percent
  std::optional<Pubkey> sol_deposit_authority;
  FeeRatio sol_deposit_fee;
  std::uint8_t sol_referral_fee = 0;  // percent
  std::optional<Pubkey> sol_withdraw_authority;
  FeeRatio sol_withdrawal_fee;
  FutureFee next_sol_withdrawal_fee;
  std::uint64_t last_epoch_pool_token_supply = 0;
  std::uint64_t last_epoch_total_lamports = 0;

  friend bool operator==(const StakePoolAccount&, const StakePoolAccount&) = default;
};

// Fails with "failed to fill whole buffer" when the data ends before a field, "Unexpected variant
// tag: <tag>" for an account type or future-fee tag above 2, and "Invalid Option representation:
// <tag>. The first byte must be 0 or 1" for an optional key's tag above 1.
Result<StakePoolAccount> decode_stake_pool_state(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::spl_stake_pool
