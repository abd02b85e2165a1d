#include "pools/raydium_cp/swap.h"

#include <string>

#include "pools/common/int_conversion.h"
#include "pools/raydium_cp/state.h"

namespace kestrom::pools::raydium_cp {
namespace {

using token_swap::u128;

constexpr std::string_view SWAP_FAILED = "Swap failed";

}  // namespace

Result<std::uint64_t> tradable_reserve(std::uint64_t vault_amount, std::uint64_t protocol_fees,
                                       std::uint64_t fund_fees) {
  std::uint64_t withheld;
  if (__builtin_add_overflow(protocol_fees, fund_fees, &withheld) || vault_amount < withheld)
    return fail("Vault amount underflow");
  return vault_amount - withheld;
}

token_swap::TradeFees trade_fees(std::uint64_t trade_fee_rate) {
  token_swap::TradeFees fees;
  fees.trade_fee_numerator = trade_fee_rate;
  fees.trade_fee_denominator = FEE_RATE_DENOMINATOR;
  fees.owner_trade_fee_numerator = 0;
  fees.owner_trade_fee_denominator = FEE_RATE_DENOMINATOR;
  return fees;
}

math::Decimal trade_fee_pct(std::uint64_t trade_fee_rate) {
  return token_swap::trade_fees_fee_pct(trade_fees(trade_fee_rate)).value_or(math::Decimal());
}

Result<SwapBaseInput> swap_base_input(std::uint64_t amount_in, std::uint64_t input_reserve,
                                      std::uint64_t output_reserve, std::uint64_t trade_fee_rate) {
  const auto fees = trade_fees(trade_fee_rate);
  const auto trade_fee = token_swap::compute_trade_fee(fees, amount_in);
  const auto owner_fee = token_swap::compute_owner_trade_fee(fees, amount_in);
  u128 total_fee;
  if (!trade_fee || !owner_fee || __builtin_add_overflow(*trade_fee, *owner_fee, &total_fee) ||
      total_fee > amount_in)
    return fail(std::string(SWAP_FAILED));

  const auto step =
      token_swap::constant_product_swap(amount_in - total_fee, input_reserve, output_reserve);
  if (!step) return fail(std::string(SWAP_FAILED));

  SwapBaseInput out;
  out.destination_amount_swapped = KESTROM_TRY(u64_from_u128(step->destination_amount_swapped));
  out.source_amount_swapped = KESTROM_TRY(u64_from_u128(step->source_amount_swapped));
  out.trade_fee = KESTROM_TRY(u64_from_u128(total_fee));
  return out;
}

}  // namespace kestrom::pools::raydium_cp
