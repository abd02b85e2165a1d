#pragma once
// What the stake-pool protocols answer the stake-pool routes with, and the values they share:
// the program ids the routes and protocols name, the stake account's rent reserve, and the
// account lookup of their updates.

#include <cstdint>
#include <string_view>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::stakedex {

using solana::Pubkey;

// The program whose instructions move SOL and stake between the stake pools.
inline constexpr Pubkey STAKEDEX_PROGRAM_ID =
    Pubkey::from_str_unchecked("stkitrT1Uoy18Dk1fTrgPw8W6MVzoCfYoAFT4MLsmhq");
inline constexpr Pubkey STAKE_PROGRAM_ID =
    Pubkey::from_str_unchecked("Stake11111111111111111111111111111111111111");
inline constexpr Pubkey SYSVAR_STAKE_HISTORY_ID =
    Pubkey::from_str_unchecked("SysvarStakeHistory1111111111111111111111111");

// The rent-exempt minimum of a 200-byte stake account.
inline constexpr std::uint64_t STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS = 2'282'880;

// Lamports paid in, LST base units received and kept by the pool.
struct DepositSolQuote {
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  std::uint64_t fee_amount = 0;

  friend bool operator==(const DepositSolQuote&, const DepositSolQuote&) = default;
};

// LST base units paid in, lamports received and kept by the pool.
struct WithdrawSolQuote {
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  std::uint64_t fee_amount = 0;

  friend bool operator==(const WithdrawSolQuote&, const WithdrawSolQuote&) = default;
};

// A stake account split off a validator's stake: its vote account, its total and delegated
// lamports, and the withdrawal fee in units of the withdrawn LST. All zero: no candidate.
struct WithdrawStakeQuote {
  Pubkey voter;
  std::uint64_t lamports_out = 0;
  std::uint64_t lamports_staked = 0;
  std::uint64_t fee_amount = 0;

  bool is_zero() const { return *this == WithdrawStakeQuote{}; }
  friend bool operator==(const WithdrawStakeQuote&, const WithdrawStakeQuote&) = default;
};

// What a pool pays for a deposited stake account (its LST, or lamports for Unstake.it) and the
// fee in the same unit. All zero: the stake cannot be taken.
struct DepositStakeQuote {
  Pubkey voter;
  std::uint64_t tokens_out = 0;
  std::uint64_t fee_amount = 0;

  bool is_zero() const { return *this == DepositStakeQuote{}; }
  friend bool operator==(const DepositStakeQuote&, const DepositStakeQuote&) = default;
};

// The account a protocol's update reads, or "<key> missing in accounts_map".
Result<const solana::Account*> stake_pool_account(const amm::AccountMap& accounts,
                                                  const Pubkey& key);

}  // namespace kestrom::pools::stakedex
