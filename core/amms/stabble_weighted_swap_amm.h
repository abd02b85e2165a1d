/*
 * Declares the AMM for Stabble weighted pools on top of StabbleAmm. Instances come only from
 * from_keyed_account because the constructor is private, and clone_boxed copies the whole object,
 * including the decoded pool.
 */
#pragma once
// "Stabble Weighted Swap": weighted pools of two or more tokens.

#include <memory>

#include "core/amms/stabble_amm.h"

namespace kestrom::core {

class StabbleWeightedSwapAmm final : public StabbleAmm<StabbleWeightedSwapKind> {
 public:
  static constexpr std::string_view LABEL = StabbleWeightedSwapKind::LABEL;

  // The context goes unused: unlike the stable-swap kind, this pool keeps no clock handle.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  amm::AmmPtr clone_boxed() const override {
    return std::make_unique<StabbleWeightedSwapAmm>(*this);
  }

 private:
  StabbleWeightedSwapAmm(solana::Pubkey key, Pool pool) : StabbleAmm(key, std::move(pool)) {}
};

}  // namespace kestrom::core
