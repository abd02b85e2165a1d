#include "pools/raydium_amm/swap.h"

#include <optional>

#include "math/ceil_div.h"
#include "pools/common/int_conversion.h"

namespace kestrom::pools::raydium_amm {
namespace {

using math::checked_ceil_div;

std::unexpected<Error> swap_failed() {
  return fail("Swap failed");
}

}  // namespace

Result<RaydiumSwapResult> swap_exact_in(const token_swap::TradeFees& fees, std::uint64_t amount,
                                        u128 source_reserve, u128 destination_reserve) {
  const auto trade_fee = token_swap::compute_trade_fee(fees, amount);
  const auto owner_fee = token_swap::compute_owner_trade_fee(fees, amount);
  if (!trade_fee || !owner_fee) return swap_failed();
  u128 total_fee;
  if (__builtin_add_overflow(*trade_fee, *owner_fee, &total_fee) || total_fee > amount)
    return swap_failed();
  const auto step =
      token_swap::constant_product_swap(amount - total_fee, source_reserve, destination_reserve);
  if (!step) return swap_failed();
  RaydiumSwapResult result;
  result.in_amount = KESTROM_TRY(u64_from_u128(step->source_amount_swapped));
  result.out_amount = KESTROM_TRY(u64_from_u128(step->destination_amount_swapped));
  result.fee_amount = KESTROM_TRY(u64_from_u128(total_fee));
  return result;
}

Result<RaydiumSwapResult> swap_exact_out(const token_swap::TradeFees& fees, std::uint64_t amount,
                                         u128 source_reserve, u128 destination_reserve) {
  u128 invariant;
  if (__builtin_mul_overflow(source_reserve, destination_reserve, &invariant)) return swap_failed();
  if (destination_reserve < amount) return swap_failed();
  const auto new_source = checked_ceil_div(invariant, destination_reserve - amount);
  if (!new_source || new_source->first <= source_reserve) return swap_failed();
  const u128 amount_before_fee = new_source->first - source_reserve;

  u128 product;
  if (__builtin_mul_overflow(amount_before_fee, u128{fees.trade_fee_denominator}, &product))
    return swap_failed();
  if (fees.trade_fee_denominator < fees.trade_fee_numerator) return swap_failed();
  const auto in_amount =
      checked_ceil_div(product, u128{fees.trade_fee_denominator - fees.trade_fee_numerator});
  if (!in_amount || in_amount->first == 0 || in_amount->first < amount_before_fee)
    return swap_failed();

  RaydiumSwapResult result;
  result.in_amount = KESTROM_TRY(u64_from_u128(in_amount->first));
  result.fee_amount = KESTROM_TRY(u64_from_u128(in_amount->first - amount_before_fee));
  result.out_amount = amount;
  return result;
}

}  // namespace kestrom::pools::raydium_amm
