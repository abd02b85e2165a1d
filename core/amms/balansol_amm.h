#pragma once
// "Balansol" weighted pools: any number of mints, each with a reserve and a weight, swapped by the
// weighted constant-product rule in guarded double precision, a fee taken from the input and a
// tax from the output. Exact in only.

#include <memory>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/balansol/pool.h"

namespace kestrom::core {

class BalansolAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Balansol"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override { return pool_.mints; }
  std::vector<solana::Pubkey> get_accounts_to_update() const override { return {key_}; }
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  // Ends with one account more than the swap instruction's own: the user's account of the source
  // mint from the swap's mint-to-account map, or else the aggregator program.
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<BalansolAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 16; }

 private:
  BalansolAmm() = default;

  solana::Pubkey key_;
  pools::balansol::BalansolPool pool_;
};

}  // namespace kestrom::core
