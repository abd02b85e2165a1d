/*
 * Computes the CP program's swap results in 128-bit arithmetic so that no product of two 64-bit
 * values overflows. tradable_reserve removes the withheld fees from a vault amount, and its
 * results are the reserves swap_base_input expects. swap_base_input takes the rounded-up fees,
 * applies the constant-product formula with the result rounded down, and refuses the cases listed
 * in its header. fee_pct reports the combined rate as a decimal fraction.
 */
#include "pools/raydium_cp/swap.h"

#include <string>

#include "pools/raydium_cp/state.h"

namespace kestrom::pools::raydium_cp {
namespace {

using u128 = unsigned __int128;

// The single error text shared by every refused swap.
std::unexpected<Error> swap_failed() {
  return fail("Swap failed");
}

// ceil(amount × rate / 1,000,000); amount × rate < 2^128 − 10^6 for 64-bit operands.
u128 fee_of(std::uint64_t amount, std::uint64_t rate) {
  // Adding 999,999 before the integer division rounds any remainder up; for example, 7 × 2,500 =
  // 17,500 becomes 1.
  return (u128{amount} * rate + (FEE_RATE_DENOMINATOR - 1)) / FEE_RATE_DENOMINATOR;
}

}  // namespace

Result<std::uint64_t> tradable_reserve(std::uint64_t vault_amount, std::uint64_t protocol_fees,
                                       std::uint64_t fund_fees, std::uint64_t creator_fees) {
  std::uint64_t withheld;
  // The checked adds catch a fee total above 2^64 − 1, which is reported as the same underflow.
  if (__builtin_add_overflow(protocol_fees, fund_fees, &withheld) ||
      __builtin_add_overflow(withheld, creator_fees, &withheld) || vault_amount < withheld)
    return fail("Vault amount underflow");
  return vault_amount - withheld;
}

math::Decimal fee_pct(std::uint64_t trade_fee_rate, std::uint64_t creator_fee_rate) {
  // The sum of two u64 values always fits in u128; any failure of from_u128 or of the division
  // yields a default Decimal.
  const auto rate = math::Decimal::from_u128(u128{trade_fee_rate} + creator_fee_rate);
  if (!rate) return math::Decimal();
  return rate->checked_div(math::Decimal::from_u64(FEE_RATE_DENOMINATOR)).value_or(math::Decimal());
}

Result<SwapBaseInput> swap_base_input(std::uint64_t amount_in, std::uint64_t input_reserve,
                                      std::uint64_t output_reserve, std::uint64_t trade_fee_rate,
                                      std::uint64_t creator_fee_rate, bool creator_fee_on_input) {
  // With a rate above 10^6 the fee can exceed the amount, which the following check refuses.
  const u128 trade_fee = fee_of(amount_in, trade_fee_rate);
  const u128 input_creator_fee = creator_fee_on_input ? fee_of(amount_in, creator_fee_rate) : 0;
  // Each fee is at most amount_in × 2^64, so their sum fits in 128 bits.
  if (trade_fee + input_creator_fee > amount_in) return swap_failed();
  // The fees are at most amount_in here, so the narrowing cast is exact.
  const std::uint64_t net = amount_in - static_cast<std::uint64_t>(trade_fee + input_creator_fee);

  // An empty side would hand out the whole other side.
  if (input_reserve == 0 || output_reserve == 0) return swap_failed();
  // Both terms are below 2^64, so the u128 sum cannot overflow; with a nonzero input reserve it is
  // never zero.
  const u128 denominator = u128{input_reserve} + net;
  // Below the output reserve, so it fits in 64 bits.
  const auto swapped = static_cast<std::uint64_t>(u128{output_reserve} * net / denominator);

  SwapBaseInput out;
  out.source_amount_swapped = net;
  out.trade_fee = static_cast<std::uint64_t>(trade_fee);
  if (creator_fee_on_input) {
    out.creator_fee = static_cast<std::uint64_t>(input_creator_fee);
    out.destination_amount_swapped = swapped;
  } else {
    // Charged on the curve's output and rounded up: ceil(1,814,048 × 5,000 / 10^6) = 9,071 leaves
    // 1,804,977.
    const u128 output_creator_fee = fee_of(swapped, creator_fee_rate);
    if (output_creator_fee > swapped) return swap_failed();
    out.creator_fee = static_cast<std::uint64_t>(output_creator_fee);
    // A fee equal to the whole output leaves 0 here, which the zero-output check below refuses.
    out.destination_amount_swapped = swapped - out.creator_fee;
  }
  // The program refuses a swap that pays nothing.
  if (out.destination_amount_swapped == 0) return swap_failed();
  return out;
}

}  // namespace kestrom::pools::raydium_cp
