#pragma once
// "SolFi" markets priced by their market maker: a price with a decimal exponent valid until a
// slot, moved by the vaults' inventory skew, less a spread read from size and age splines; the
// output is capped by the output vault. Quotes read the chain clock's slot. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/solfi/market.h"

namespace kestrom::core {

class SolfiAmm final : public amm::Amm {
 public:
  // The market is tracked at the address derived from its stored bump, not at the keyed
  // account's key.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "SolFi"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  // Stores both vault amounts once both are read, then the market; a bad market leaves the new
  // amounts in place.
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<SolfiAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 9; }

 private:
  SolfiAmm() = default;

  solana::Pubkey key_;
  pools::solfi::SolfiMarket market_;
  std::uint64_t base_vault_amount_ = 0;
  std::uint64_t quote_vault_amount_ = 0;
  // Shared with every copy: the chain clock's slot.
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
};

}  // namespace kestrom::core
