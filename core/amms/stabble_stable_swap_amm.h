#pragma once
// "Stabble Stable Swap": stable-swap pools of two or more tokens whose amplification ramps over
// time; quotes read the chain clock's unix time.

#include <atomic>
#include <memory>

#include "core/amms/stabble_amm.h"

namespace kestrom::core {

class StabbleStableSwapAmm final : public StabbleAmm<StabbleStableSwapKind> {
 public:
  static constexpr std::string_view LABEL = StabbleStableSwapKind::LABEL;

  // Decodes the pool account and keeps the context's unix-timestamp handle.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<StabbleStableSwapAmm>(*this); }

 private:
  StabbleStableSwapAmm(solana::Pubkey key, Pool pool, const amm::ClockRef& clock)
      : StabbleAmm(key, std::move(pool)), unix_timestamp_(clock.unix_timestamp) {}

  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
};

}  // namespace kestrom::core
