/*
 * Computes the concentrated-liquidity swap arithmetic on fixed-point prices, liquidities and
 * 64-bit token amounts. The delta functions give the amount lying between two square-root prices,
 * and the next-price functions move a price by an amount of X or Y; the input and output wrappers
 * choose between them by direction. compute_swap_step chains these: it measures the reach to the
 * target, decides whether the amount covers it, finds the stopping price, recounts both amounts
 * over the travelled interval and derives the fee. Failures carry a cause and one trace entry per
 * function they pass through.
 */
#include "pools/invariant/math.h"

#include <cstdint>

namespace kestrom::pools::invariant {
namespace {

// Liquidity brought to the price scale: 10^18 more decimal places.
const Value LIQUIDITY_DENOMINATOR(u128{1'000'000'000'000'000'000});
const Value PRICE_ONE_VALUE(PRICE_ONE);
const Value PRICE_ALMOST_ONE_VALUE(PRICE_ONE - 1);

// Taking the smaller from the larger keeps the unsigned difference from wrapping, so the delta
// functions accept their prices in either order.
Price abs_diff(Price a, Price b) {
  return a >= b ? Price{a.v - b.v} : Price{b.v - a.v};
}

std::unexpected<TracedError> traced(std::string cause, std::string location) {
  return std::unexpected(TracedError(std::move(cause), std::move(location)));
}

std::optional<Value> big_liquidity(Liquidity liquidity) {
  return Value(liquidity.v).checked_mul(LIQUIDITY_DENOMINATOR);
}

}  // namespace

// Rounding down divides by a denominator already rounded up, so the result never exceeds the exact
// value. At L 1,000 between √P 1 and 2 both directions give 500.
std::optional<TokenAmount> get_delta_x(Price a, Price b, Liquidity liquidity, bool up) {
  const Value n = mul_to_value(abs_diff(a, b), liquidity);
  if (up) return div_values_to_amount_up(n, mul_to_value(a, b));
  return div_values_to_amount(n, mul_to_value_up(a, b));
}

std::optional<TokenAmount> get_delta_y(Price a, Price b, Liquidity liquidity, bool up) {
  const Price delta = abs_diff(a, b);
  Value r;
  if (up) {
    // Adding PRICE_ONE − 1 before dividing by PRICE_ONE turns truncation into a ceiling: half a
    // unit becomes 1 here and 0 in the other branch.
    const auto v =
        KESTROM_TRY_OPT(mul_to_value_up(delta, liquidity).checked_add(PRICE_ALMOST_ONE_VALUE));
    r = *v.checked_div(PRICE_ONE_VALUE);
  } else {
    r = *mul_to_value(delta, liquidity).checked_div(PRICE_ONE_VALUE);
  }
  const auto narrowed = KESTROM_TRY_OPT(r.to_u64());
  return TokenAmount{narrowed};
}

Traced<Price> get_next_sqrt_price_x_up(Price price, Liquidity liquidity, TokenAmount x, bool add) {
  constexpr std::string_view fn = "invariant::math::get_next_sqrt_price_x_up";
  if (x.is_zero()) return price;
  const auto big = big_liquidity(liquidity);
  if (!big) return traced("mul overflow", INVARIANT_LOCATION(fn));
  const Value moved = *Value(price.v).checked_mul(Value(u128{x.v}));
  // When x · P exceeds the scaled liquidity, the subtraction fails: the range holds less X than
  // asked. Adding 1,000 X at L 1,000 from √P 1 gives L·P / 2L = 1/2.
  const auto denominator = add ? big->checked_add(moved) : big->checked_sub(moved);
  if (!denominator) return traced("big_liquidity -/+ price_sqrt * amount", INVARIANT_LOCATION(fn));
  return INVARIANT_TRY_AT(
      checked_big_div_values_up(mul_to_value_up(price, liquidity), *denominator),
      INVARIANT_LOCATION(fn));
}

Traced<Price> get_next_sqrt_price_y_down(Price price, Liquidity liquidity, TokenAmount y,
                                         bool add) {
  constexpr std::string_view fn = "invariant::math::get_next_sqrt_price_y_down";
  // Y amounts too large to bring to the price scale fail here, before the liquidity is looked at.
  const auto numerator = checked_from_scale(y);
  if (!numerator) return traced(numerator.error().message(), INVARIANT_LOCATION(fn));
  const auto big = big_liquidity(liquidity);
  if (!big) return traced("mul overflow", INVARIANT_LOCATION(fn));
  // Adding truncates the quotient and removing rounds it up before subtracting, so the new price
  // rounds down either way; removing more Y than the range holds underflows.
  if (add) {
    const auto q = checked_big_div_by_number(*numerator, *big);
    if (!q) return traced(q.error().message(), INVARIANT_LOCATION(fn));
    const auto r = checked_add(price, *q);
    if (!r) return traced(r.error().message(), INVARIANT_LOCATION(fn));
    return *r;
  }
  const auto q = checked_big_div_by_number_up(*numerator, *big);
  if (!q) return traced(q.error().message(), INVARIANT_LOCATION(fn));
  const auto r = checked_sub(price, *q);
  if (!r) return traced(r.error().message(), INVARIANT_LOCATION(fn));
  return *r;
}

Traced<Price> get_next_sqrt_price_from_input(Price price, Liquidity liquidity, TokenAmount amount,
                                             bool x_to_y) {
  constexpr std::string_view fn = "invariant::math::get_next_sqrt_price_from_input";
  // Liquidity is checked first, so when both are zero its cause is reported.
  if (liquidity.v == 0)
    return traced("getting next price from input with zero liquidity", INVARIANT_LOCATION(fn));
  if (price.v == 0)
    return traced("getting next price from input with zero price", INVARIANT_LOCATION(fn));
  auto next = x_to_y ? get_next_sqrt_price_x_up(price, liquidity, amount, true)
                     : get_next_sqrt_price_y_down(price, liquidity, amount, true);
  return INVARIANT_TRY_AT(std::move(next), INVARIANT_LOCATION(fn));
}

Traced<Price> get_next_sqrt_price_from_output(Price price, Liquidity liquidity, TokenAmount amount,
                                              bool x_to_y) {
  constexpr std::string_view fn = "invariant::math::get_next_sqrt_price_from_output";
  if (liquidity.v == 0)
    return traced("getting next price from output with zero liquidity", INVARIANT_LOCATION(fn));
  if (price.v == 0)
    return traced("getting next price from output with zero price", INVARIANT_LOCATION(fn));
  // Selling X takes Y out and buying X takes X out, both with add false.
  auto next = x_to_y ? get_next_sqrt_price_y_down(price, liquidity, amount, false)
                     : get_next_sqrt_price_x_up(price, liquidity, amount, false);
  return INVARIANT_TRY_AT(std::move(next), INVARIANT_LOCATION(fn));
}

Traced<SwapStepResult> compute_swap_step(Price current, Price target, Liquidity liquidity,
                                         TokenAmount amount, bool by_amount_in, FixedPoint fee) {
  constexpr std::string_view fn = "invariant::math::compute_swap_step";
  if (liquidity.v == 0) return SwapStepResult{target, {}, {}, {}};
  // Equal prices count as x to y; the deltas are then zero and nothing is swapped.
  const bool x_to_y = current >= target;
  // A reach too large for 64 bits becomes the largest amount, so the step stops inside the range.
  constexpr TokenAmount OUT_OF_REACH{UINT64_MAX};

  Price next;
  TokenAmount amount_in, amount_out;
  if (by_amount_in) {
    // A rate above 100 % would underflow 1 − fee; exactly 100 % leaves nothing to swap.
    if (fee.v > FIXED_POINT_ONE) return traced("sub underflow", INVARIANT_LOCATION(fn));
    const auto after_fee = big_mul(amount, FixedPoint{FIXED_POINT_ONE - fee.v});
    if (!after_fee) return traced(after_fee.error().message(), INVARIANT_LOCATION(fn));
    amount_in = (x_to_y ? get_delta_x(target, current, liquidity, true)
                        : get_delta_y(current, target, liquidity, true))
                    .value_or(OUT_OF_REACH);
    next = *after_fee >= amount_in ? target
                                   : INVARIANT_TRY_AT(get_next_sqrt_price_from_input(
                                                          current, liquidity, *after_fee, x_to_y),
                                                      INVARIANT_LOCATION(fn));
  } else {
    amount_out = (x_to_y ? get_delta_y(target, current, liquidity, false)
                         : get_delta_x(current, target, liquidity, false))
                     .value_or(OUT_OF_REACH);
    next =
        amount >= amount_out
            ? target
            : INVARIANT_TRY_AT(get_next_sqrt_price_from_output(current, liquidity, amount, x_to_y),
                               INVARIANT_LOCATION(fn));
  }

  // Recount the amounts over [current, next], keeping the reach where the target was reached.
  const bool not_max = next != target;
  const auto recount = [&](std::optional<TokenAmount> value, std::string_view cause,
                           TokenAmount& into) -> Traced<void> {
    if (!value) return traced(std::string(cause), INVARIANT_LOCATION(fn));
    into = *value;
    return {};
  };
  // When the target was reached, the side fixed by the mode keeps its reach and only the other
  // side is recounted; when the step stopped short both are. Inputs round up, outputs down.
  if (x_to_y) {
    if (not_max || !by_amount_in)
      INVARIANT_TRY_AT(
          recount(get_delta_x(next, current, liquidity, true), "get_delta_x overflow", amount_in),
          INVARIANT_LOCATION(fn));
    if (not_max || by_amount_in)
      INVARIANT_TRY_AT(
          recount(get_delta_y(next, current, liquidity, false), "get_delta_y overflow", amount_out),
          INVARIANT_LOCATION(fn));
  } else {
    if (not_max || !by_amount_in)
      INVARIANT_TRY_AT(
          recount(get_delta_y(current, next, liquidity, true), "get_delta_y overflow", amount_in),
          INVARIANT_LOCATION(fn));
    if (not_max || by_amount_in)
      INVARIANT_TRY_AT(
          recount(get_delta_x(current, next, liquidity, false), "get_delta_x overflow", amount_out),
          INVARIANT_LOCATION(fn));
  }
  // A price moved by an output rounds away from the start, so the recount can exceed the request;
  // it is capped there.
  if (!by_amount_in && amount_out > amount) amount_out = amount;

  TokenAmount fee_amount;
  // Example: 1 unit at 0.3 % leaves 0 after the fee, the price stays, both recounts are 0 and the
  // whole unit is the fee.
  if (by_amount_in && not_max) {
    // Stopping inside the range: everything the step did not swap is the fee.
    if (amount_in > amount) return traced("sub underflow", INVARIANT_LOCATION(fn));
    fee_amount = TokenAmount{amount.v - amount_in.v};
  } else {
    // On reaching the target, or in output mode, the fee is the rate on the input, rounded up.
    const auto charged = big_mul_up(amount_in, fee);
    if (!charged) return traced(charged.error().message(), INVARIANT_LOCATION(fn));
    fee_amount = *charged;
  }
  return SwapStepResult{next, amount_in, amount_out, fee_amount};
}

Traced<bool> is_enough_amount_to_push_price(TokenAmount amount, Price price, Liquidity liquidity,
                                            FixedPoint fee, bool by_amount_in, bool x_to_y) {
  constexpr std::string_view fn = "invariant::math::is_enough_amount_to_push_price";
  if (liquidity.v == 0) return true;
  Price next;
  if (by_amount_in) {
    if (fee.v > FIXED_POINT_ONE) return traced("sub underflow", INVARIANT_LOCATION(fn));
    // An amount the fee swallows entirely leaves the price unchanged, so the answer is false.
    const auto after_fee = big_mul(amount, FixedPoint{FIXED_POINT_ONE - fee.v});
    if (!after_fee) return traced(after_fee.error().message(), INVARIANT_LOCATION(fn));
    next = INVARIANT_TRY_AT(get_next_sqrt_price_from_input(price, liquidity, *after_fee, x_to_y),
                            INVARIANT_LOCATION(fn));
  } else {
    next = INVARIANT_TRY_AT(get_next_sqrt_price_from_output(price, liquidity, amount, x_to_y),
                            INVARIANT_LOCATION(fn));
  }
  return next != price;
}

}  // namespace kestrom::pools::invariant
