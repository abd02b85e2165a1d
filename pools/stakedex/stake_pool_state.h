#pragma once
// One stake-pool protocol's state, whichever it is, as the stake-pool routes hold it: the base
// operations every protocol has, and the capabilities only some offer. The capability table
// follows from the operations each protocol defines; asking a protocol for a capability it does
// not offer is an error naming both (no route asks it).
//
//   protocol     deposit SOL  withdraw SOL  deposit stake  withdraw stake
//   SPL family   yes          yes           yes            yes
//   Unstake.it   -            -             yes            -
//   Marinade     yes          -             yes            -
//   Lido         -            -             -              yes
//
// Copies are deep; they share only the shared clock's epoch cell.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "pools/lido/stake_pool.h"
#include "pools/marinade/stake_pool.h"
#include "pools/spl_stake_pool/state.h"
#include "pools/stakedex/quotes.h"
#include "pools/unstake_it/pool.h"

namespace kestrom::pools::stakedex {

using lido::LidoStakePool;
using marinade::MarinadeStakePool;
using solana::AccountMeta;
using spl_stake_pool::SplStakePoolState;
using unstake_it::UnstakeItPool;

template <class T>
concept OffersDepositSol = requires(const T& t, std::uint64_t lamports) {
  { t.quote_deposit_sol(lamports) } -> std::same_as<Result<DepositSolQuote>>;
};
template <class T>
concept OffersWithdrawSol = requires(const T& t, std::uint64_t tokens) {
  { t.quote_withdraw_sol(tokens) } -> std::same_as<Result<WithdrawSolQuote>>;
};
template <class T>
concept OffersDepositStake = requires(const T& t, const WithdrawStakeQuote& stake) {
  { t.quote_deposit_stake(stake) } -> std::same_as<DepositStakeQuote>;
};
template <class T>
concept OffersWithdrawStake = requires(const T& t, std::uint64_t tokens) {
  { t.withdraw_stake_candidates(tokens).next() } -> std::same_as<std::optional<WithdrawStakeQuote>>;
};

struct Capabilities {
  bool deposit_sol = false;
  bool withdraw_sol = false;
  bool deposit_stake = false;
  bool withdraw_stake = false;

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// A lazy sequence of stake withdrawal candidates; it reads the state it came from, which must
// outlive it.
class WithdrawStakeCandidates {
 public:
  using Next = std::function<std::optional<WithdrawStakeQuote>()>;
  explicit WithdrawStakeCandidates(Next next) : next_(std::move(next)) {}
  std::optional<WithdrawStakeQuote> next() { return next_(); }

 private:
  Next next_;
};

class StakePoolState {
 public:
  using Variant = std::variant<SplStakePoolState, UnstakeItPool, MarinadeStakePool, LidoStakePool>;

  StakePoolState(SplStakePoolState s) : v_(std::move(s)) {}
  StakePoolState(UnstakeItPool s) : v_(std::move(s)) {}
  StakePoolState(MarinadeStakePool s) : v_(std::move(s)) {}
  StakePoolState(LidoStakePool s) : v_(std::move(s)) {}

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  Capabilities capabilities() const;

  // Base operations.
  Pubkey pool_program_id() const;
  std::string_view pool_label() const;
  Pubkey main_account() const;
  Pubkey lst_mint() const;
  std::optional<Pubkey> underlying_liquidity() const;
  std::vector<Pubkey> pool_accounts_to_update() const;
  Result<void> update_pool(const amm::AccountMap& accounts);

  // Deposit SOL. The gate is the SPL pool's; Marinade's SOL deposits have none.
  Result<bool> can_accept_sol_deposits() const;
  Result<DepositSolQuote> quote_deposit_sol(std::uint64_t lamports) const;
  Result<std::vector<AccountMeta>> deposit_sol_account_metas() const;

  // Withdraw SOL.
  Result<WithdrawSolQuote> quote_withdraw_sol(std::uint64_t tokens) const;

  // Deposit stake: the quote answers the all-zero record for a stake it cannot take. The account
  // list reads the quote's voter (SPL, Marinade) or the stake account itself (Unstake.it).
  Result<bool> can_accept_stake_deposits() const;
  Result<DepositStakeQuote> quote_deposit_stake(const WithdrawStakeQuote& stake) const;
  Result<std::vector<AccountMeta>> deposit_stake_account_metas(const DepositStakeQuote& quote,
                                                               const Pubkey& stake_account) const;

  // Withdraw stake.
  Result<bool> can_accept_stake_withdrawals() const;
  Result<WithdrawStakeCandidates> withdraw_stake_candidates(std::uint64_t tokens) const;
  Result<std::vector<AccountMeta>> withdraw_stake_account_metas(
      const WithdrawStakeQuote& quote) const;

 private:
  Error not_offered(std::string_view capability) const;

  Variant v_;
};

}  // namespace kestrom::pools::stakedex
