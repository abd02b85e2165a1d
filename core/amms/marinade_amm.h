#pragma once
// Marinade's liquid unstake, "Marinade": mSOL sold at once for wrapped SOL out of the liquidity
// pool's SOL leg, at the mSOL price less a fee that rises as the leg is drawn down. One way
// (mSOL to wrapped SOL), exact in only. Built from the Marinade state account.

#include <cstdint>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/marinade/stake_pool.h"

namespace kestrom::core {

class MarinadeAmm final : public amm::Amm {
 public:
  // "Not enough data for discriminator" below 8 bytes, else the state decoder's error.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Marinade"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  // The SOL leg's lamports, the state, then the mSOL leg's amount, each kept as soon as read.
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<MarinadeAmm>(*this); }
  bool is_one_way() const override { return true; }
  std::size_t swap_accounts_len() const override { return 17; }

  const pools::marinade::MarinadeStateAccount& state() const { return state_; }
  const solana::Pubkey& liq_pool_sol_leg() const { return liq_pool_sol_leg_; }
  std::uint64_t liq_pool_sol_leg_lamports() const { return liq_pool_sol_leg_lamports_; }
  std::uint64_t msol_leg_amount() const { return msol_leg_amount_; }

  MarinadeAmm(solana::Pubkey key, pools::marinade::MarinadeStateAccount state);

 private:
  solana::Pubkey key_;
  solana::Pubkey liq_pool_sol_leg_;
  pools::marinade::MarinadeStateAccount state_;
  std::uint64_t liq_pool_sol_leg_lamports_ = 0;
  std::uint64_t msol_leg_amount_ = 0;  // kept; quotes do not read it
};

}  // namespace kestrom::core
