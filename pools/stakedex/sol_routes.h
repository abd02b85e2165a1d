#pragma once
// The stake-pool routes between wrapped SOL and one pool's LST: Marinade's SOL deposit (wrapped
// SOL to mSOL only), and an SPL-family pool's SOL deposit and withdrawal, both ways.

#include <cstdint>

#include "amm-interface/amm.h"
#include "pools/stakedex/stake_pool_state.h"

namespace kestrom::pools::stakedex {

// The stakedex program's accounts that carry the SOL of a deposit.
inline constexpr Pubkey STAKEDEX_SOL_BRIDGE_IN =
    Pubkey::from_str_unchecked("7UWZDKjBT1dTvAzdjoSCYKnML3SPt9tfFkANGarEq5r3");
inline constexpr Pubkey STAKEDEX_SOL_BRIDGE_OUT =
    Pubkey::from_str_unchecked("75jTZDE78xpBJokeB2BcimRNY5BZ7U45bWhpgUrTzWZC");

// One basis point of a SOL withdrawal's payout, at least one lamport.
std::uint64_t sol_withdrawal_route_fee(std::uint64_t lamports);

// fee / (out + fee) as a fraction; 0 when both are 0.
math::Decimal sol_route_fee_pct(std::uint64_t fee, std::uint64_t out);

class StakedexDepositSolAmm : public amm::Amm {
 public:
  explicit StakedexDepositSolAmm(MarinadeStakePool marinade) : marinade_(std::move(marinade)) {}

  std::string_view label() const override;
  Pubkey program_id() const override { return STAKEDEX_PROGRAM_ID; }
  Pubkey key() const override;
  std::vector<Pubkey> get_reserve_mints() const override;
  std::vector<Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override;
  bool is_one_way() const override { return true; }
  std::vector<std::pair<Pubkey, std::string>> dependent_programs() const override;
  // The announced length, one short of the list's 19 accounts.
  std::size_t swap_accounts_len() const override { return 18; }

 private:
  MarinadeStakePool marinade_;
};

class StakedexDepositWithdrawSolAmm : public amm::Amm {
 public:
  explicit StakedexDepositWithdrawSolAmm(SplStakePoolState pool) : pool_(std::move(pool)) {}

  std::string_view label() const override;
  Pubkey program_id() const override { return STAKEDEX_PROGRAM_ID; }
  Pubkey key() const override;
  std::vector<Pubkey> get_reserve_mints() const override;
  std::vector<Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override;
  std::vector<std::pair<Pubkey, std::string>> dependent_programs() const override;
  std::size_t swap_accounts_len() const override { return 20; }

  // The pool-side accounts of a SOL withdrawal; the token program is the pool's own.
  std::vector<AccountMeta> withdraw_sol_account_metas() const;

 private:
  SplStakePoolState pool_;
};

}  // namespace kestrom::pools::stakedex
