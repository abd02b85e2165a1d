/*
 * Holds one of four stake-pool protocols in a variant and forwards every operation to whichever
 * protocol it holds. The base operations visit the variant and call the same-named method on each
 * protocol. The capability operations decide at compile time, through the Offers concepts and if
 * constexpr, whether the held type defines the method; if it does not, they return not_offered
 * instead. The two account-list builders use explicit overloads because each protocol reads a
 * different input: the voter, the stake account, or the whole quote.
 */
#include "pools/stakedex/stake_pool_state.h"

#include "base/overloaded.h"

namespace kestrom::pools::stakedex {

Capabilities StakePoolState::capabilities() const {
  return std::visit(
      []<class T>(const T&) {
        // Each flag is one of the Offers concepts applied to the held type, so the table follows
        // from the methods each protocol defines rather than being stored.
        return Capabilities{OffersDepositSol<T>, OffersWithdrawSol<T>, OffersDepositStake<T>,
                            OffersWithdrawStake<T>};
      },
      v_);
}

Error StakePoolState::not_offered(std::string_view capability) const {
  // Produces, for example, "Lido does not offer SOL deposits", using the held protocol's own
  // label.
  return Error(fmt::format("{} does not offer {}", pool_label(), capability));
}

Pubkey StakePoolState::pool_program_id() const {
  // Wrapping the result in Pubkey gives every alternative the same return type, which std::visit
  // requires.
  return std::visit([](const auto& s) { return Pubkey(s.pool_program_id()); }, v_);
}

std::string_view StakePoolState::pool_label() const {
  return std::visit([](const auto& s) { return std::string_view(s.pool_label()); }, v_);
}

Pubkey StakePoolState::main_account() const {
  return std::visit([](const auto& s) { return Pubkey(s.main_account()); }, v_);
}

Pubkey StakePoolState::lst_mint() const {
  return std::visit([](const auto& s) { return Pubkey(s.lst_mint()); }, v_);
}

std::optional<Pubkey> StakePoolState::underlying_liquidity() const {
  return std::visit([](const auto& s) { return s.underlying_liquidity(); }, v_);
}

std::vector<Pubkey> StakePoolState::pool_accounts_to_update() const {
  return std::visit([](const auto& s) { return s.pool_accounts_to_update(); }, v_);
}

Result<void> StakePoolState::update_pool(const amm::AccountMap& accounts) {
  return std::visit([&](auto& s) { return s.update_pool(accounts); }, v_);
}

Result<bool> StakePoolState::can_accept_sol_deposits() const {
  // Only the SPL family has a gate that depends on its state. Marinade answers true
  // unconditionally, and Unstake.it and Lido get the not-offered error.
  if (const auto* spl = get_if<SplStakePoolState>()) return spl->can_accept_sol_deposits();
  if (get_if<MarinadeStakePool>()) return true;
  return std::unexpected(not_offered("SOL deposits"));
}

Result<DepositSolQuote> StakePoolState::quote_deposit_sol(std::uint64_t lamports) const {
  return std::visit(
      [&]<class T>(const T& s) -> Result<DepositSolQuote> {
        if constexpr (OffersDepositSol<T>)
          return s.quote_deposit_sol(lamports);
        else
          return std::unexpected(not_offered("SOL deposits"));
      },
      v_);
}

Result<std::vector<AccountMeta>> StakePoolState::deposit_sol_account_metas() const {
  return std::visit(
      [&]<class T>(const T& s) -> Result<std::vector<AccountMeta>> {
        if constexpr (OffersDepositSol<T>)
          return s.deposit_sol_account_metas();
        else
          return std::unexpected(not_offered("SOL deposits"));
      },
      v_);
}

Result<WithdrawSolQuote> StakePoolState::quote_withdraw_sol(std::uint64_t tokens) const {
  return std::visit(
      [&]<class T>(const T& s) -> Result<WithdrawSolQuote> {
        if constexpr (OffersWithdrawSol<T>)
          return s.quote_withdraw_sol(tokens);
        else
          return std::unexpected(not_offered("SOL withdrawals"));
      },
      v_);
}

Result<bool> StakePoolState::can_accept_stake_deposits() const {
  return std::visit(
      [&]<class T>(const T& s) -> Result<bool> {
        // The SPL check comes first because it is the only protocol with a state-dependent answer.
        // Other protocols that take stake answer true, and a stake they cannot take is marked by
        // an all-zero quote.
        if constexpr (std::is_same_v<T, SplStakePoolState>)
          return s.can_accept_stake_deposits();
        else if constexpr (OffersDepositStake<T>)
          return true;  // refusals come as the all-zero quote
        else
          return std::unexpected(not_offered("stake deposits"));
      },
      v_);
}

Result<DepositStakeQuote> StakePoolState::quote_deposit_stake(
    const WithdrawStakeQuote& stake) const {
  return std::visit(
      [&]<class T>(const T& s) -> Result<DepositStakeQuote> {
        if constexpr (OffersDepositStake<T>)
          return s.quote_deposit_stake(stake);
        else
          return std::unexpected(not_offered("stake deposits"));
      },
      v_);
}

Result<std::vector<AccountMeta>> StakePoolState::deposit_stake_account_metas(
    const DepositStakeQuote& quote, const Pubkey& stake_account) const {
  return std::visit(Overloaded{
                        [&](const SplStakePoolState& s) -> Result<std::vector<AccountMeta>> {
                          // Each protocol gets a different input: the SPL pool only the quote's
                          // voter, Unstake.it the stake account, and Marinade the whole quote.
                          return s.deposit_stake_account_metas(quote.voter);
                        },
                        [&](const UnstakeItPool& s) -> Result<std::vector<AccountMeta>> {
                          return s.deposit_stake_account_metas(stake_account);
                        },
                        [&](const MarinadeStakePool& s) -> Result<std::vector<AccountMeta>> {
                          return s.deposit_stake_account_metas(quote);
                        },
                        [&](const LidoStakePool&) -> Result<std::vector<AccountMeta>> {
                          return std::unexpected(not_offered("stake deposits"));
                        },
                    },
                    v_);
}

Result<bool> StakePoolState::can_accept_stake_withdrawals() const {
  return std::visit(
      [&]<class T>(const T& s) -> Result<bool> {
        if constexpr (OffersWithdrawStake<T>)
          return s.can_accept_stake_withdrawals();
        else
          return std::unexpected(not_offered("stake withdrawals"));
      },
      v_);
}

Result<WithdrawStakeCandidates> StakePoolState::withdraw_stake_candidates(
    std::uint64_t tokens) const {
  return std::visit(
      [&]<class T>(const T& s) -> Result<WithdrawStakeCandidates> {
        if constexpr (OffersWithdrawStake<T>) {
          // The protocol's iterator is moved into a mutable lambda, so calling next advances the
          // same iterator each time. That iterator reads s, so the StakePoolState must outlive the
          // sequence.
          return WithdrawStakeCandidates(
              [it = s.withdraw_stake_candidates(tokens)]() mutable { return it.next(); });
        } else {
          return std::unexpected(not_offered("stake withdrawals"));
        }
      },
      v_);
}

Result<std::vector<AccountMeta>> StakePoolState::withdraw_stake_account_metas(
    const WithdrawStakeQuote& quote) const {
  return std::visit(Overloaded{
                        [&](const SplStakePoolState& s) -> Result<std::vector<AccountMeta>> {
                          // The SPL and Lido overloads are exact non-template matches, so they win
                          // over the generic lambda, which takes Unstake.it and Marinade.
                          return s.withdraw_stake_account_metas(quote.voter);
                        },
                        [&](const LidoStakePool& s) -> Result<std::vector<AccountMeta>> {
                          return s.withdraw_stake_account_metas(quote);
                        },
                        [&](const auto&) -> Result<std::vector<AccountMeta>> {
                          return std::unexpected(not_offered("stake withdrawals"));
                        },
                    },
                    v_);
}

}  // namespace kestrom::pools::stakedex
