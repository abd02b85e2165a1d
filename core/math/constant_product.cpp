/*
 * Implements the constant-product swap with token-swap trade and owner fees, charged on the input
 * before the curve step or on its output after it. The token_swap helpers compute the fees and the
 * step. A failing helper, an overflow or a fee larger than its base amount gives no result.
 */
#include "core/math/constant_product.h"

namespace kestrom::core {

namespace ts = pools::token_swap;

ConstantProductCurve::ConstantProductCurve(const ts::TradeFees& fees, bool fees_on_input)
    : fees_(fees),
      fee_pct_(ts::trade_fees_fee_pct(fees).value_or(math::Decimal())),
      fees_on_input_(fees_on_input) {}

std::optional<u128> ConstantProductCurve::total_fee(u128 amount) const {
  auto trade = ts::compute_trade_fee(fees_, amount);
  auto owner = ts::compute_owner_trade_fee(fees_, amount);
  if (!trade || !owner) return std::nullopt;
  u128 sum;
  // The two fees are added with a 128-bit overflow check.
  if (__builtin_add_overflow(*trade, *owner, &sum)) return std::nullopt;
  return sum;
}

std::optional<SwapResult> ConstantProductCurve::swap(std::span<const u128> reserves, u128 amount_in,
                                                     std::size_t source_index) const {
  // Index 1 swaps into reserve 0, and any other index into reserve 1. An index past the reserves
  // is rejected below.
  const std::size_t destination_index = source_index == 0 ? 1 : 0;
  u128 amount_to_curve = amount_in;
  if (fees_on_input_) {
    auto fee = total_fee(amount_in);
    if (!fee || *fee > amount_in) return std::nullopt;
    amount_to_curve = amount_in - *fee;
  }
  if (source_index >= reserves.size() || destination_index >= reserves.size()) return std::nullopt;
  auto step = ts::constant_product_swap(amount_to_curve, reserves[source_index],
                                        reserves[destination_index]);
  if (!step) return std::nullopt;
  if (fees_on_input_) {
    // total_fees reports the fee on the whole input. With fees of 25 and 5 per 10,000 and an input
    // of 10,000, the fee is 30 and 9,970 entered the step.
    auto fee = total_fee(amount_in);
    if (!fee) return std::nullopt;
    return SwapResult{fee_pct_, *fee, step->source_amount_swapped, step->destination_amount_swapped};
  }
  // In output mode the fee is charged on the step's output and subtracted from what is paid out.
  auto fee = total_fee(step->destination_amount_swapped);
  if (!fee || *fee > step->destination_amount_swapped) return std::nullopt;
  return SwapResult{fee_pct_, *fee, step->source_amount_swapped,
                    step->destination_amount_swapped - *fee};
}

}  // namespace kestrom::core
