/*
 * Computes Raydium AMM v4 quotes in 128-bit arithmetic. program_ceil_div is the one rounding rule;
 * swap_fee applies it to the trade and owner fees, and both swap directions build on those two
 * functions. Every intermediate step that could overflow goes through checked_mul or
 * __builtin_add_overflow and becomes the single "Swap failed" error. Only the final narrowing to
 * 64 bits reports its own conversion error, through KESTROM_TRY.
 */
#include "pools/raydium_amm/swap.h"

#include "pools/common/int_conversion.h"

namespace kestrom::pools::raydium_amm {
namespace {

// This is the one refusal that every check in this file returns, so callers can match on its
// message.
std::unexpected<Error> swap_failed() {
  return fail("Swap failed");
}

// Reports none instead of wrapping when the 128-bit product overflows.
std::optional<u128> checked_mul(u128 a, u128 b) {
  u128 product;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

}  // namespace

std::optional<u128> program_ceil_div(u128 dividend, u128 divisor) {
  if (divisor == 0) return std::nullopt;
  const u128 quotient = dividend / divisor;
  // A zero quotient is rounded to the nearest: 2 × dividend ≥ divisor means the fraction is at
  // least one half. For example, 4999 / 10000 gives 9998 < 10000, so 0, and 5000 / 10000 gives
  // 10000 ≥ 10000, so 1.
  if (quotient == 0) {
    const auto twice = checked_mul(dividend, 2);
    if (!twice) return std::nullopt;
    return *twice >= divisor ? 1 : 0;
  }
  // A quotient of at least 1 leaves room for one more.
  return dividend % divisor == 0 ? quotient : quotient + 1;
}

// Example with fees 25 / 10000 and amount 401: 10025 / 10000 has quotient 1 with a remainder, so
// the trade fee is 2, and an owner numerator of 0 adds nothing.
std::optional<u128> swap_fee(const token_swap::TradeFees& fees, std::uint64_t amount) {
  const auto trade =
      program_ceil_div(u128{amount} * fees.trade_fee_numerator, fees.trade_fee_denominator);
  const auto owner = program_ceil_div(u128{amount} * fees.owner_trade_fee_numerator,
                                      fees.owner_trade_fee_denominator);
  if (!trade || !owner) return std::nullopt;
  // Both are at most amount × u64::MAX, so the sum fits in 128 bits.
  return *trade + *owner;
}

Result<RaydiumSwapResult> swap_exact_in(const token_swap::TradeFees& fees, std::uint64_t amount,
                                        u128 source_reserve, u128 destination_reserve) {
  const auto fee = swap_fee(fees, amount);
  // The fee is computed first so that one refusal covers a zero amount, an uncomputable fee (a
  // zero denominator) and a fee above the amount. A fee equal to the amount passes here but yields
  // net 0 and so out 0, which is refused below.
  if (amount == 0 || !fee || *fee > amount) return swap_failed();
  const u128 net = amount - *fee;
  const auto numerator = checked_mul(destination_reserve, net);
  u128 denominator;
  if (!numerator || __builtin_add_overflow(source_reserve, net, &denominator) || denominator == 0)
    return swap_failed();
  const u128 out = *numerator / denominator;
  // The program refuses a swap that pays nothing or empties the destination reserve.
  if (out == 0 || out >= destination_reserve) return swap_failed();
  RaydiumSwapResult result;
  result.in_amount = KESTROM_TRY(u64_from_u128(net));
  result.out_amount = KESTROM_TRY(u64_from_u128(out));
  result.fee_amount = KESTROM_TRY(u64_from_u128(*fee));
  return result;
}

Result<RaydiumSwapResult> swap_exact_out(const token_swap::TradeFees& fees, std::uint64_t amount,
                                         u128 source_reserve, u128 destination_reserve) {
  // Buying the whole destination or more is refused before destination_reserve - amount is used as
  // a divisor.
  if (amount == 0 || destination_reserve <= amount) return swap_failed();
  // The input the curve needs, then that input grossed up by the fee; both rounded up.
  const auto needed = checked_mul(source_reserve, amount);
  if (!needed) return swap_failed();
  const auto before_fee = program_ceil_div(*needed, destination_reserve - amount);
  if (!before_fee) return swap_failed();
  // Only the trade fee is grossed up here; a fee of 100% or more would leave a zero divisor or
  // wrap the subtraction below.
  if (fees.trade_fee_denominator <= fees.trade_fee_numerator) return swap_failed();
  const auto grossed = checked_mul(*before_fee, fees.trade_fee_denominator);
  if (!grossed) return swap_failed();
  const auto in_amount =
      program_ceil_div(*grossed, fees.trade_fee_denominator - fees.trade_fee_numerator);
  if (!in_amount || *in_amount == 0) return swap_failed();

  RaydiumSwapResult result;
  result.in_amount = KESTROM_TRY(u64_from_u128(*in_amount));
  // The fee is the gross input less the curve's input. In the plain case 1,005 - 1,002 = 3.
  result.fee_amount = KESTROM_TRY(u64_from_u128(*in_amount - *before_fee));
  result.out_amount = amount;
  return result;
}

}  // namespace kestrom::pools::raydium_amm
