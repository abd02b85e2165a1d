#pragma once
// "HumidiFi" pools priced by their market maker through a HumidiFi pool library (the pool account
// is stored scrambled): disabled pools and prices older than the pool's maximum age are refused,
// the output is capped by the output vault. Quotes read the chain clock's slot. Exact in only.
// The registry builds them with the server's library, which refuses every pool account.

#include <atomic>
#include <cstdint>
#include <memory>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/humidifi/pool_library.h"

namespace kestrom::core {

class HumidifiAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);
  static Result<amm::AmmPtr> from_keyed_account_with_library(
      const amm::KeyedAccount& keyed_account, const amm::AmmContext& context,
      std::shared_ptr<const pools::humidifi::HumidifiPoolLibrary> library);

  std::string_view label() const override { return "HumidiFi"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  // Each vault amount is stored as soon as it is read; a later failure keeps it.
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<HumidifiAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 9; }

 private:
  HumidifiAmm() = default;

  solana::Pubkey key_;
  std::shared_ptr<const pools::humidifi::HumidifiPoolLibrary> library_;
  pools::humidifi::HumidifiPoolState pool_;
  std::uint64_t vault_0_amount_ = 0;
  std::uint64_t vault_1_amount_ = 0;
  // Shared with every copy: the chain clock's slot.
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
};

}  // namespace kestrom::core
