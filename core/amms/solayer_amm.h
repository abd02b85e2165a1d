#pragma once
// Solayer pools, "Solayer": the deposit token held in the pool's vault and the pool token the
// pool mints, exchanged one for one both ways without a fee. Nothing to update.

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "program-interfaces/account_readers.h"

namespace kestrom::core {

class SolayerAmm final : public amm::Amm {
 public:
  // The pool account's reader error when it is not an `EndoAVS` account.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  SolayerAmm(solana::Pubkey key, program_interfaces::solayer::EndoAVS pool)
      : key_(key), pool_(std::move(pool)) {}

  std::string_view label() const override { return "Solayer"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  // The pool token, then the deposit token.
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override { return {}; }
  Result<void> update(const amm::AccountMap&) override { return {}; }
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  // Variant 62 deposits, 63 withdraws; "Invalid token mints" for any other pair.
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<SolayerAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 9; }

 private:
  solana::Pubkey key_;
  program_interfaces::solayer::EndoAVS pool_;
};

}  // namespace kestrom::core
