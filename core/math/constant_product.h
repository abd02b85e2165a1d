#pragma once
// Swap curves held by pools whose arithmetic is constant-product or stable-swap.

#include <memory>
#include <optional>
#include <span>

#include "math/decimal.h"
#include "pools/token_swap/curve.h"

namespace kestrom::core {

using u128 = unsigned __int128;

struct SwapResult {
  math::Decimal fee_pct;
  u128 total_fees = 0;
  u128 source_amount_swapped = 0;
  u128 destination_amount_swapped = 0;
};

class SwapCurve {
 public:
  virtual ~SwapCurve() = default;
  // Swaps `amount_in` of reserve `source_index` (0 or 1) against the other of the first two.
  virtual std::optional<SwapResult> swap(std::span<const u128> reserves, u128 amount_in,
                                         std::size_t source_index) const = 0;
};

// The token-swap constant-product step with the trading and owner fees, taken from the input
// before the step or from the output after it.
class ConstantProductCurve final : public SwapCurve {
 public:
  ConstantProductCurve(const pools::token_swap::TradeFees& fees, bool fees_on_input);

  std::optional<SwapResult> swap(std::span<const u128> reserves, u128 amount_in,
                                 std::size_t source_index) const override;

  const math::Decimal& fee_pct() const { return fee_pct_; }

 private:
  std::optional<u128> total_fee(u128 amount) const;

  pools::token_swap::TradeFees fees_;
  math::Decimal fee_pct_;
  bool fees_on_input_;
};

}  // namespace kestrom::core
