#pragma once
// "ZeroFi" markets quoted by their market maker: a double-precision price per direction valid for
// a time to live, ten levels per direction with spreads growing with the price's age, and an
// inventory skew and limits kept in two vault-info accounts. A market that cannot be quoted
// answers 0 in and 0 out. Quotes read the chain clock's unix time. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/zerofi/market.h"

namespace kestrom::core {

class ZerofiAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "ZeroFi"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  // All or nothing: the market, both vault infos and both vault balances, or no change.
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<ZerofiAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 11; }
  bool is_trading_enabled() const override { return market_.trading_enabled != 0; }

 private:
  ZerofiAmm() = default;

  solana::Pubkey key_;
  pools::zerofi::ZerofiMarket market_;
  std::optional<pools::zerofi::ZerofiVaultInfo> vault_info_x_;
  std::optional<pools::zerofi::ZerofiVaultInfo> vault_info_y_;
  std::uint64_t vault_x_amount_ = 0;
  std::uint64_t vault_y_amount_ = 0;
  // Shared with every copy: the chain clock's unix time.
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
};

}  // namespace kestrom::core
