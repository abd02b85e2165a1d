#pragma once
// "GoonFi" markets priced by their market maker: a bid and an ask skewed by the base inventory,
// ten levels a side with spreads and recovering capacities, prices refused once older than a slot
// threshold. Integer arithmetic in parts per million. Quotes read the chain clock's slot. Exact in
// only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/goonfi/market.h"

namespace kestrom::core {

class GoonfiAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "GoonFi"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  // All or nothing: the market and both vault balances, or no change.
  Result<void> update(const amm::AccountMap& accounts) override;
  // in_amount is the whole request, also when the levels take less.
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<GoonfiAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 9; }
  bool is_trading_enabled() const override { return market_.paused == 0; }

 private:
  GoonfiAmm() = default;

  solana::Pubkey key_;
  pools::goonfi::GoonfiMarket market_;
  std::optional<std::uint64_t> base_vault_amount_;
  std::optional<std::uint64_t> quote_vault_amount_;
  // Shared with every copy: the chain clock's slot.
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
};

}  // namespace kestrom::core
