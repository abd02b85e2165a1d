#pragma once
// "Sanctum Infinity": the one multi-LST pool of the Infinity controller. Built from its LST state
// list account; each LST it holds is valued in SOL by a calculator of its kind and the pricing
// program sets the fees. Quotes swaps between two LSTs, deposits of an LST for the LP token and
// redemptions of the LP token; route search asks exact in only.

#include <string>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/sanctum_infinity/infinity_quote.h"

namespace kestrom::core {

class SanctumSAmm final : public amm::Amm {
 public:
  // The LST state list of the one Infinity pool: the only key the constructor accepts.
  static const solana::Pubkey INF_LST_LIST_ID;

  // The key, then the owner, must be those of the Infinity pool; the LSTs the embedded token list
  // cannot value are held but unsupported.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Sanctum Infinity"; }
  solana::Pubkey program_id() const override { return model_.program_id; }
  solana::Pubkey key() const override { return model_.lst_state_list_addr; }
  // Every LST of the stored list (supported or not), then the LP mint once the pool state is read.
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  // The controller's swap or liquidity instruction; with an off-curve transfer authority no
  // account stays a signer.
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  bool has_changing_accounts() const override { return true; }
  bool needs_update_for_reserve_mints() const override { return true; }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<SanctumSAmm>(*this); }
  std::vector<std::pair<solana::Pubkey, std::string>> dependent_programs() const override;
  std::size_t swap_accounts_len() const override { return 32; }

  const pools::sanctum_infinity::InfinityPoolModel& model() const { return model_; }

 private:
  SanctumSAmm() = default;

  // The leg before the interface's finish: the program, the instruction's accounts, the
  // calculators' and the pricing program's.
  Result<amm::SwapAndAccountMetas> instruction_leg(const amm::SwapParams& params) const;

  pools::sanctum_infinity::InfinityPoolModel model_;
};

}  // namespace kestrom::core
