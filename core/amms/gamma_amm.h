#pragma once
// "GooseFX GAMMA": constant-product pools whose fee follows recent volatility (read from the
// pool's observation account), with an optional reference-price phase, an open time, a status
// bit that stops swaps, and Token-2022 transfer fees on either side. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/amms/token2022.h"
#include "pools/gamma/observation.h"
#include "pools/gamma/state.h"

namespace kestrom::core {

class GammaAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "GooseFX GAMMA";

  // Decodes the pool account and keeps the context's epoch and unix-timestamp handles.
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
  amm::AmmPtr clone_boxed() const override { return std::make_unique<GammaAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 14; }

 private:
  GammaAmm(solana::Pubkey key, pools::gamma::GammaPoolState pool, const amm::ClockRef& clock);

  solana::Pubkey key_;
  pools::gamma::GammaPoolState pool_;
  // Token 0's mint, then token 1's; absent until an update found both.
  std::optional<std::pair<MintWithProgram, MintWithProgram>> mint_info_;
  std::optional<pools::gamma::AmmConfig> config_;
  // Held behind a shared handle: copies share the 4 KB ring until an update replaces it.
  std::shared_ptr<const pools::gamma::ObservationState> observations_;
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
};

}  // namespace kestrom::core
