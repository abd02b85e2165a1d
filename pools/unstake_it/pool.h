#pragma once
// The Unstake.it pool: it takes a stake account and pays SOL at once from its reserve, keeping a
// fee that is flat or grows linearly with the liquidity the payout consumes. In the stake-pool
// routes it is a deposit side only; its fee model also prices the slumdog instant unstake with
// which pair routes repay their bridge stake's prefund.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "pools/stakedex/addresses.h"
#include "pools/stakedex/quotes.h"
#include "pools/unstake_it/precise.h"
#include "solana/account.h"
#include "solana/program_ids.h"

namespace kestrom::pools::unstake_it {

using solana::AccountMeta;
using solana::Pubkey;
using stakedex::DepositStakeQuote;
using stakedex::WithdrawStakeQuote;

inline constexpr Pubkey UNSTAKE_IT_PROGRAM_ID = stakedex::UNSTAKE_IT_PROGRAM_ID;
inline constexpr Pubkey UNSTAKE_IT_POOL = stakedex::UNSTAKE_IT_POOL;
inline constexpr Pubkey UNSTAKE_IT_SOL_RESERVES =
    Pubkey::from_str_unchecked("3rBnnH9TTgd3xwu48rnzGsaQkSr1hR64nY71DrDt6VrQ");
inline constexpr Pubkey UNSTAKE_IT_FEE =
    Pubkey::from_str_unchecked("5Pcu8WeQa3VbBz2vdBT49Rj4gbS4hsnfzuL1LmuRaKFY");
inline constexpr Pubkey UNSTAKE_IT_PROTOCOL_FEE =
    Pubkey::from_str_unchecked("2hN9UhvRFVfPYKL6rZJ5YiLEPCLTpN755pgwDJHWgFbU");
inline constexpr std::string_view UNSTAKE_IT_LABEL = "Unstake.it";

// What a slumdog instant unstake must pay out: two stake accounts' rent.
inline constexpr std::uint64_t SLUMDOG_TARGET_LAMPORTS =
    2 * stakedex::STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS;
// The rent-exempt minimum of the SOL reserves account.
inline constexpr std::uint64_t SOL_RESERVES_RENT_EXEMPT_LAMPORTS = 890'880;
// The least reserve that can pay a slumdog unstake and stay rent-exempt.
inline constexpr std::uint64_t MIN_SLUMDOG_RESERVE =
    SLUMDOG_TARGET_LAMPORTS + SOL_RESERVES_RENT_EXEMPT_LAMPORTS;

struct FeeFraction {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 1;

  friend bool operator==(const FeeFraction&, const FeeFraction&) = default;
};

struct UnstakeItFee {
  enum class Kind : std::uint8_t { FlatFee = 0, LiquidityLinearFee = 1 };
  Kind kind = Kind::FlatFee;
  FeeFraction flat{0, 1};                   // FlatFee
  FeeFraction fee_at_full_liquidity{0, 1};  // LiquidityLinearFee
  FeeFraction fee_at_no_liquidity{0, 1};    // LiquidityLinearFee

  friend bool operator==(const UnstakeItFee&, const UnstakeItFee&) = default;
};

struct UnstakeItPoolAccount {
  Pubkey fee_authority;
  Pubkey lp_mint;
  std::uint64_t incoming_stake = 0;

  friend bool operator==(const UnstakeItPoolAccount&, const UnstakeItPoolAccount&) = default;
};

struct UnstakeItProtocolFeeAccount {
  Pubkey protocol_fee_destination;
  Pubkey authority;
  FeeFraction protocol_fee_fraction{0, 1};
  FeeFraction referrer_fee_fraction{0, 1};

  friend bool operator==(const UnstakeItProtocolFeeAccount&,
                         const UnstakeItProtocolFeeAccount&) = default;
};

// Each skips an 8-byte discriminator without comparing it; bytes after the fields are ignored.
Result<UnstakeItPoolAccount> decode_pool_account(std::span<const std::uint8_t> data);
// Tag 0 flat, 1 linear; another tag fails with "Unexpected variant tag: <tag>".
Result<UnstakeItFee> decode_fee_account(std::span<const std::uint8_t> data);
Result<UnstakeItProtocolFeeAccount> decode_protocol_fee_account(std::span<const std::uint8_t> data);

struct UnstakeItPool {
  UnstakeItFee fee;
  UnstakeItPoolAccount pool;
  UnstakeItProtocolFeeAccount protocol_fee;
  std::uint64_t sol_reserve_lamports = 0;  // 0 until updated: every stake deposit is refused

  // Base operations of a stake-pool protocol.
  const Pubkey& pool_program_id() const { return UNSTAKE_IT_PROGRAM_ID; }
  std::string_view pool_label() const { return UNSTAKE_IT_LABEL; }
  const Pubkey& main_account() const { return UNSTAKE_IT_POOL; }
  const Pubkey& lst_mint() const { return solana::WSOL_MINT; }
  std::optional<Pubkey> underlying_liquidity() const { return std::nullopt; }
  // Pool, SOL reserves, fee, protocol fee.
  std::vector<Pubkey> pool_accounts_to_update() const;
  // Reads pool, fee, protocol fee, then the reserve's lamports; each record is replaced as soon
  // as it is decoded, and the first failure ends the update.
  Result<void> update_pool(const amm::AccountMap& accounts);

  // The fee of unstaking `lamports` with this incoming stake and reserve; none when the
  // arithmetic fails.
  std::optional<std::uint64_t> unstake_fee(std::uint64_t lamports, std::uint64_t incoming_stake,
                                           std::uint64_t sol_reserve) const;
  // The lamports to unstake so that `payout` remains after the fee.
  std::optional<std::uint64_t> pseudo_reverse(std::uint64_t payout, std::uint64_t incoming_stake,
                                              std::uint64_t sol_reserve) const;
  // The lamports of the slumdog stake that pays out 4,565,760 lamports: "Not enough liquidity for
  // slumdog instant unstake" below a 5,456,640-lamport reserve, "pseudo_reverse() MathError".
  Result<std::uint64_t> slumdog_unstake_lamports(std::uint64_t incoming_stake,
                                                 std::uint64_t sol_reserve) const;
  // The protocol's share of a fee, rounded down; none for a zero denominator or beyond 64 bits.
  std::optional<std::uint64_t> protocol_fee_share(std::uint64_t fee) const;

  // The SOL paid for a stake account after the slumdog unstake of the same instruction; the
  // all-zero record at every refusal.
  DepositStakeQuote quote_deposit_stake(const WithdrawStakeQuote& stake) const;
  // The pool-side accounts of an instant unstake of `stake_account`.
  std::vector<AccountMeta> deposit_stake_account_metas(const Pubkey& stake_account) const;

 private:
  std::optional<Precise> fee_ratio(std::uint64_t lamports, std::uint64_t incoming_stake,
                                   std::uint64_t sol_reserve) const;
  std::optional<Precise> reverse_fee_ratio(std::uint64_t payout, std::uint64_t incoming_stake,
                                           std::uint64_t sol_reserve) const;
};

}  // namespace kestrom::pools::unstake_it
