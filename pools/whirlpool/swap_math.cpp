/*
 * Computes one price step of the swap, with square-root prices in Q64.64. token_a_delta and
 * token_b_delta give the token amount between two prices at a liquidity, and report an amount past
 * 64 bits through AmountDelta where the code returns exceeds rather than failing. The two
 * next_sqrt_price functions invert them: the price reached from a given amount.
 * whirlpool_swap_step combines them. It measures the fixed token's delta to the target, compares
 * it with the amount left after the fee share, moves the price only as far as that amount allows,
 * then recomputes the deltas at the price reached and derives the fee.
 */
#include "pools/whirlpool/swap_math.h"

#include <algorithm>
#include <optional>

#include "math/wide_uint.h"

namespace kestrom::pools::whirlpool {
namespace {

using math::U256;

// The full 256-bit product, so no bits of the two 128-bit factors are lost.
U256 mul_full(u128 a, u128 b) {
  return math::WideUint<2>(a).widening_mul(math::WideUint<2>(b));
}

// × 2^64, or nothing when the top word would be lost.
std::optional<U256> shift_word_left(const U256& value) {
  // A set top limb would be shifted out, so nothing is returned instead of a wrapped value.
  if (value.limbs[3] != 0) return std::nullopt;
  return value << 64;
}

// ceil(numerator / denominator) for a non-zero denominator; nothing past 128 bits.
std::optional<u128> div_round_up_u128(const U256& numerator, const U256& denominator) {
  const auto qr = numerator.div_rem(denominator);
  auto q = qr->first;
  // Rounds up on any remainder: 7 / 2 is 3 with remainder 1, giving 4.
  if (!qr->second.is_zero()) q = q.wrapping_add(U256::one());
  return q.to_u128();
}

}  // namespace

// Amount of A = L × (upper − lower) × 2^64 / (upper × lower). A numerator past 256 bits fails with
// MultiplicationOverflow; a quotient past 64 bits returns exceeds.
Result<AmountDelta> token_a_delta(u128 p0, u128 p1, u128 liquidity, bool round_up) {
  // The delta is the same whichever of the two prices comes first.
  const auto [lower, upper] = std::minmax(p0, p1);
  const auto numerator = shift_word_left(mul_full(liquidity, upper - lower));
  if (!numerator) return fail(WhirlpoolErrorCode::MultiplicationOverflow);
  const U256 denominator = mul_full(upper, lower);
  // Zero only when the lower price is 0.
  if (denominator.is_zero()) return fail(WhirlpoolErrorCode::DivideByZero);
  const auto qr = numerator->div_rem(denominator);
  U256 q = qr->first;
  if (round_up && !qr->second.is_zero()) q = q.wrapping_add(U256::one());
  const auto q128 = q.to_u128();
  if (!q128) return AmountDelta::exceeds(WhirlpoolErrorCode::NumberDownCastError);
  if (*q128 > UINT64_MAX) return AmountDelta::exceeds(WhirlpoolErrorCode::TokenMaxExceeded);
  return AmountDelta::valid(static_cast<std::uint64_t>(*q128));
}

AmountDelta token_b_delta(u128 p0, u128 p1, u128 liquidity, bool round_up) {
  // Amount of B = L × |p1 − p0| / 2^64. Zero liquidity or an unmoved price gives 0.
  if (liquidity == 0 || p0 == p1) return AmountDelta::valid(0);
  const u128 diff = p0 > p1 ? p0 - p1 : p1 - p0;
  u128 product;
  if (__builtin_mul_overflow(liquidity, diff, &product))
    return AmountDelta::exceeds(WhirlpoolErrorCode::MultiplicationShiftRightOverflow);
  // The high word is the floor of the product / 2^64, which always fits 64 bits. A non-zero low
  // word is a remainder: a product of 2^64 + 1 gives 1, or 2 rounded up.
  auto result = static_cast<std::uint64_t>(product >> 64);
  if (round_up && static_cast<std::uint64_t>(product) != 0) {
    // Rounding up from the 64-bit maximum would not fit, so it is reported as exceeding.
    if (result == UINT64_MAX)
      return AmountDelta::exceeds(WhirlpoolErrorCode::MultiplicationOverflow);
    ++result;
  }
  return AmountDelta::valid(result);
}

Result<u128> next_sqrt_price_from_token_a(u128 price, u128 liquidity, std::uint64_t amount,
                                          bool amount_is_input) {
  if (amount == 0) return price;
  // next = L × p × 2^64 / (L × 2^64 ± p × amount), rounded up: adding A (input) lowers the price,
  // removing A (output) raises it.
  const auto numerator = shift_word_left(mul_full(liquidity, price));
  if (!numerator) return fail(WhirlpoolErrorCode::MultiplicationOverflow);
  const U256 product = mul_full(price, amount);
  const U256 liquidity_shifted = U256(liquidity) << 64;
  U256 denominator;
  if (amount_is_input) {
    denominator = liquidity_shifted.wrapping_add(product);  // below 2^193: never wraps
  } else {
    // Removing A needs L × 2^64 > p × amount, since otherwise the denominator would be zero or
    // wrap.
    if (!(liquidity_shifted > product)) return fail(WhirlpoolErrorCode::DivideByZero);
    denominator = liquidity_shifted.wrapping_sub(product);
  }
  if (denominator.is_zero()) return fail(WhirlpoolErrorCode::DivideByZero);
  const auto next = div_round_up_u128(*numerator, denominator);
  if (!next) return fail(WhirlpoolErrorCode::NumberDownCastError);
  if (*next < MIN_SQRT_PRICE) return fail(WhirlpoolErrorCode::TokenMinSubceeded);
  if (*next > MAX_SQRT_PRICE) return fail(WhirlpoolErrorCode::TokenMaxExceeded);
  return *next;
}

Result<u128> next_sqrt_price_from_token_b(u128 price, u128 liquidity, std::uint64_t amount,
                                          bool amount_is_input) {
  if (liquidity == 0) return fail(WhirlpoolErrorCode::DivideByZero);
  // A 64-bit amount shifted by 64 fits 128 bits.
  const u128 shifted = u128{amount} << 64;
  // delta = amount × 2^64 / L: for amount 3 and L 2^65 that is 1.5, giving 1 for an input and 2
  // for an output.
  u128 delta = shifted / liquidity;
  if (!amount_is_input && shifted % liquidity != 0) ++delta;  // below 2^128 − 1: never wraps
  if (amount_is_input) {
    u128 next;
    if (__builtin_add_overflow(price, delta, &next))
      return fail(WhirlpoolErrorCode::SqrtPriceOutOfBounds);
    return next;
  }
  // Removing more B than the price allows would take the price below zero.
  if (delta > price) return fail(WhirlpoolErrorCode::SqrtPriceOutOfBounds);
  return price - delta;
}

Result<SwapStep> whirlpool_swap_step(std::uint64_t amount_left, std::uint32_t fee_rate,
                                     u128 liquidity, u128 price, u128 target, bool amount_is_input,
                                     bool sells_a) {
  // The fixed token is the one the amount names: A when selling A with exact input, or when buying
  // A with exact output.
  const bool fixed_is_a = sells_a == amount_is_input;
  // The fixed token rounds up for an input amount; the unfixed one for an output amount.
  const auto fixed_delta = [&](u128 to) -> Result<AmountDelta> {
    if (fixed_is_a) return token_a_delta(price, to, liquidity, amount_is_input);
    return token_b_delta(price, to, liquidity, amount_is_input);
  };
  const auto unfixed_delta = [&](u128 to) -> Result<AmountDelta> {
    if (fixed_is_a) return token_b_delta(price, to, liquidity, !amount_is_input);
    return token_a_delta(price, to, liquidity, !amount_is_input);
  };

  // A token-A numerator past 256 bits means an amount past 64 bits too: the program takes it
  // as an amount that exceeds the maximum here (and only here), like the SDK.
  auto first = fixed_delta(target);
  if (!first) {
    const auto* code = WhirlpoolError::of(first.error());
    if (code == nullptr || code->code != WhirlpoolErrorCode::MultiplicationOverflow)
      return std::unexpected(std::move(first).error());
    // Only MultiplicationOverflow is turned into an exceeding amount; any other error from the
    // first delta fails the step.
    first = AmountDelta::exceeds(WhirlpoolErrorCode::MultiplicationOverflow);
  }
  AmountDelta fixed = *first;

  std::uint64_t amount_calc = amount_left;
  if (amount_is_input) {
    // The fee share comes off first; a rate above the denominator wraps and overflows here.
    const u128 keep = u128{FEE_RATE_DENOMINATOR} - u128{fee_rate};
    u128 product;
    if (__builtin_mul_overflow(u128{amount_left}, keep, &product))
      return fail(WhirlpoolErrorCode::MulDivOverflow);
    const u128 q = product / FEE_RATE_DENOMINATOR;
    if (q > UINT64_MAX) return fail(WhirlpoolErrorCode::NumberCastError);
    amount_calc = static_cast<std::uint64_t>(q);
  }

  u128 next = target;
  // If the whole delta to target fits the available amount, the step reaches target; otherwise the
  // price moves only as far as amount_calc allows.
  if (fixed.exceeds_max || fixed.value > amount_calc) {
    next = fixed_is_a ? KESTROM_TRY(next_sqrt_price_from_token_a(price, liquidity, amount_calc,
                                                                 amount_is_input))
                      : KESTROM_TRY(next_sqrt_price_from_token_b(price, liquidity, amount_calc,
                                                                 amount_is_input));
  }
  // True when the step reached target, including when the computed price happens to equal it.
  const bool is_max = next == target;

  const AmountDelta unfixed = KESTROM_TRY(unfixed_delta(next));
  if (unfixed.exceeds_max) return fail(unfixed.error);
  // At target the first fixed delta stands; after stopping short, or after an exceeding first
  // delta, the fixed delta is taken again at the price reached.
  if (fixed.exceeds_max || !is_max) {
    fixed = KESTROM_TRY(fixed_delta(next));
    if (fixed.exceeds_max) return fail(fixed.error);
  }

  SwapStep step;
  step.next_sqrt_price = next;
  if (amount_is_input) {
    step.amount_in = fixed.value;
    step.amount_out = unfixed.value;
  } else {
    step.amount_in = unfixed.value;
    // Rounding up can push the output past what was asked, so it is capped at amount_left.
    step.amount_out = std::min(fixed.value, amount_left);
  }

  // Stopping short with exact input means the amount ran out, so whatever the step does not swap,
  // rounding included, becomes the fee.
  if (amount_is_input && !is_max) {
    // Everything the step does not swap is fee.
    if (step.amount_in > amount_left) return fail(WhirlpoolErrorCode::AmountRemainingOverflow);
    step.fee_amount = amount_left - step.amount_in;
  } else {
    // Otherwise fee = ceil(amount_in × rate / (denominator − rate)), the fee grossed up on the net
    // input.
    const u128 denominator = u128{FEE_RATE_DENOMINATOR} - u128{fee_rate};
    if (denominator == 0) return fail(WhirlpoolErrorCode::DivideByZero);
    const u128 numerator = u128{step.amount_in} * fee_rate;
    u128 fee = numerator / denominator;
    if (numerator % denominator != 0) ++fee;
    if (fee > UINT64_MAX) return fail(WhirlpoolErrorCode::NumberCastError);
    step.fee_amount = static_cast<std::uint64_t>(fee);
  }
  return step;
}

}  // namespace kestrom::pools::whirlpool
