#pragma once
// "Woofi" pairs: two tokens priced by the program's own oracles, guarded by Pyth price updates,
// every trade passing through the pair's quote token (which may be one of the two). Selling a
// token for the quote token and buying a token with it are the two legs; a trade between two
// other tokens runs both, with the fee charged in the quote token between them. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/pyth/price_update.h"
#include "pools/woofi/accounts.h"
#include "pools/woofi/swap_math.h"

namespace kestrom::core {

class WoofiAmm final : public amm::Amm {
 public:
  // Account 17 of the swap leg, passed read-only.
  static const solana::Pubkey FIXED_ACCOUNT;

  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Woofi"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<WoofiAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 17; }

 private:
  WoofiAmm() = default;

  // One token of the pair as the quote reads it.
  struct Side {
    std::optional<pools::woofi::WooPool> pool;
    std::optional<pools::woofi::WooDecimals> decimals;
    std::optional<pools::woofi::Wooracle> oracle;
    std::optional<pools::pyth::PriceUpdateV2> price_update;
    std::optional<solana::u128> balance;
  };

  Result<pools::woofi::WooOracleState> oracle_state(const Side& side) const;

  solana::Pubkey key_;
  pools::woofi::WooAmmPool pair_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
  bool paused_ = true;
  bool updated_ = false;
  std::uint16_t fee_rate_ = 0;  // units of 1/100,000
  Side a_;
  Side b_;
  std::optional<pools::pyth::PriceUpdateV2> quote_price_update_;
  std::optional<solana::u128> usdc_balance_;  // the quote token's payable balance
};

}  // namespace kestrom::core
