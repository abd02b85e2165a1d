#pragma once
// "Dynamic Bonding Curve": Meteora's launch pools, which sell a launched token along a curve of
// square-root prices until the quote reserve reaches the migration threshold. The pool account
// names its config account, which holds the fees, the clock kind and the curve; the quote is
// exact in only. A buy within the fee rate limiter's window adds two accounts to the leg.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/dynamic_bonding_curve/state.h"

namespace kestrom::core {

class MeteoraDynamicBondingCurveAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Dynamic Bonding Curve";

  // The pool account of exactly 424 bytes; the config comes with the first update.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  bool needs_update_for_reserve_mints() const override { return true; }
  amm::AmmPtr clone_boxed() const override {
    return std::make_unique<MeteoraDynamicBondingCurveAmm>(*this);
  }
  std::size_t swap_accounts_len() const override { return 16; }

 private:
  MeteoraDynamicBondingCurveAmm(solana::Pubkey key, pools::dynamic_bonding_curve::VirtualPool pool,
                                const amm::ClockRef& clock);

  solana::Pubkey key_;
  pools::dynamic_bonding_curve::VirtualPool pool_;
  std::optional<pools::dynamic_bonding_curve::PoolConfig> config_;
  std::optional<solana::Pubkey> base_token_program_;
  std::optional<solana::Pubkey> quote_token_program_;
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
};

}  // namespace kestrom::core
