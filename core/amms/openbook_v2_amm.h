#pragma once
// "OpenBook V2" order-book markets: the market decoded once at construction; each update stores
// both book sides and the event heap and takes the oracle price; a quote simulates an immediate
// order against the stored book at the chain clock's time. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/openbook_v2/accounts.h"
#include "pools/openbook_v2/book.h"
#include "pools/openbook_v2/fix48.h"

namespace kestrom::core {

class OpenBookV2Amm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "OpenBook V2"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override {
    return accounts_to_update_;
  }
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  bool has_changing_accounts() const override { return true; }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<OpenBookV2Amm>(*this); }
  std::size_t swap_accounts_len() const override { return 20; }

  const std::optional<pools::openbook_v2::Fix48>& oracle_price() const { return oracle_price_; }

 private:
  OpenBookV2Amm() = default;

  struct Limits {
    pools::openbook_v2::Side side;
    std::int64_t base;
    std::int64_t quote;
  };
  Result<Limits> limits(const solana::Pubkey& input_mint, std::uint64_t amount) const;

  solana::Pubkey key_;
  pools::openbook_v2::OpenBookMarket market_;
  std::vector<solana::Pubkey> accounts_to_update_;
  std::optional<pools::openbook_v2::Fix48> oracle_price_;
  pools::openbook_v2::MarketEvents event_heap_;
  pools::openbook_v2::SideBook bids_;
  pools::openbook_v2::SideBook asks_;
  // Shared with every copy: the chain clock's slot and time.
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
};

}  // namespace kestrom::core
