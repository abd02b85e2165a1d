/*
 * Implements the Invariant decimal arithmetic by forming each product in 256 bits and dividing by
 * the scale of the result. Rounding up is done by adding the divisor minus one before a truncating
 * division. The per-type add and subtract overloads share two templates. Failures carry fixed
 * texts that name the failing method or step, except `checked_big_div_values_up`, which records a
 * traced cause and location.
 */
#include "pools/invariant/decimals.h"

#include <string>

namespace kestrom::pools::invariant {
namespace {

// Each scale is kept as a 256-bit value so it can divide or be added to a product directly; the
// "almost one" forms (one minus one) turn a truncating division by that scale into a rounding-up
// one.
const Value PRICE_ONE_VALUE(PRICE_ONE);
const Value PRICE_ALMOST_ONE_VALUE(PRICE_ONE - 1);
const Value LIQUIDITY_ONE_VALUE(LIQUIDITY_ONE);
const Value LIQUIDITY_ALMOST_ONE_VALUE(LIQUIDITY_ONE - 1);
const Value FIXED_POINT_ONE_VALUE(FIXED_POINT_ONE);
const Value FIXED_POINT_ALMOST_ONE_VALUE(FIXED_POINT_ONE - 1);

// The product of two 128-bit numbers never needs more than 256 bits.
Value product(u128 a, u128 b) {
  // Both operands are below 2^128, so the widened product fits in four limbs and narrowing it back
  // cannot fail.
  return Value(a).widening_mul(math::WideUint<2>(b)).resize<4>().value();
}

// Works for both the 64-bit and the 128-bit raw fields through the compiler's overflow builtin,
// and fails with the shared overflow text instead of wrapping.
template <class T>
Result<T> add(T a, T b) {
  decltype(a.v) r;
  if (__builtin_add_overflow(a.v, b.v, &r)) return fail(std::string(CHECKED_ADD_OVERFLOW));
  return T{r};
}

template <class T>
Result<T> sub(T a, T b) {
  // Comparing first keeps the unsigned subtraction from wrapping; equal operands give zero.
  if (b.v > a.v) return fail(std::string(CHECKED_SUB_UNDERFLOW));
  return T{a.v - b.v};
}

// `method` is only used to name the caller in the overflow text.
Result<TokenAmount> to_amount(const Value& v, const char* method) {
  const auto narrowed = v.to_u64();
  if (!narrowed)
    return fail(std::string("decimal: overflow casting result to `u64` type in method ") + method);
  return TokenAmount{*narrowed};
}

}  // namespace

// The divisor is a nonzero constant, so the division cannot fail. Example: price 3 with liquidity
// 500,000 gives 1,500,000 / 10^6 = 1 here, and 2 in the rounded-up form.
Value mul_to_value(Price a, Liquidity l) {
  return *product(a.v, l.v).checked_div(LIQUIDITY_ONE_VALUE);
}

Value mul_to_value_up(Price a, Liquidity l) {
  // Below 2^256 − 10^6: the sum cannot overflow.
  return *product(a.v, l.v)
              .checked_add(LIQUIDITY_ALMOST_ONE_VALUE)
              ->checked_div(LIQUIDITY_ONE_VALUE);
}

Value mul_to_value(Price a, Price b) {
  return *product(a.v, b.v).checked_div(PRICE_ONE_VALUE);
}

Value mul_to_value_up(Price a, Price b) {
  return *product(a.v, b.v).checked_add(PRICE_ALMOST_ONE_VALUE)->checked_div(PRICE_ONE_VALUE);
}

// Scales n by 10^24, divides by d (nothing when d is 0), then drops the scale again, truncating at
// both divisions. Example: 7 / 2 becomes 3.5 × 10^24, then 3.
std::optional<TokenAmount> div_values_to_amount(const Value& n, const Value& d) {
  const auto scaled = KESTROM_TRY_OPT(n.checked_mul(PRICE_ONE_VALUE));
  const auto q = KESTROM_TRY_OPT(scaled.checked_div(d));
  const auto r = *q.checked_div(PRICE_ONE_VALUE);
  const auto narrowed = KESTROM_TRY_OPT(r.to_u64());
  return TokenAmount{narrowed};
}

std::optional<TokenAmount> div_values_to_amount_up(const Value& n, const Value& d) {
  // The zero check has to come first, because d − 1 below would underflow.
  if (d.is_zero()) return std::nullopt;
  const auto scaled = KESTROM_TRY_OPT(n.checked_mul(PRICE_ONE_VALUE));
  const auto numerator = KESTROM_TRY_OPT(scaled.checked_add(*d.checked_sub(Value::one())));
  // d is known to be nonzero here, so the division cannot fail.
  const auto q = *numerator.checked_div(d);
  // The second rounding lifts any fraction left at the 24-decimal scale: 1 / 10^30 gives a scaled
  // quotient of 1, and (1 + 10^24 − 1) / 10^24 = 1 whole unit.
  const auto rounded = KESTROM_TRY_OPT(q.checked_add(PRICE_ALMOST_ONE_VALUE));
  const auto r = *rounded.checked_div(PRICE_ONE_VALUE);
  const auto narrowed = KESTROM_TRY_OPT(r.to_u64());
  return TokenAmount{narrowed};
}

// Steps run in a fixed order (scale, d − 1, add, divide, narrow to 128 bits), and each failure
// names its own cause. A zero divisor is therefore reported as a subtraction underflow, not as a
// division failure.
Traced<Price> checked_big_div_values_up(const Value& n, const Value& d) {
  constexpr std::string_view fn = "invariant::decimals::checked_big_div_values_up";
  const auto scaled = n.checked_mul(PRICE_ONE_VALUE);
  if (!scaled)
    return std::unexpected(TracedError("multiplication overflow", INVARIANT_LOCATION(fn)));
  const auto almost = d.checked_sub(Value::one());
  if (!almost) return std::unexpected(TracedError("subtraction underflow", INVARIANT_LOCATION(fn)));
  const auto numerator = scaled->checked_add(*almost);
  if (!numerator) return std::unexpected(TracedError("addition overflow", INVARIANT_LOCATION(fn)));
  const auto q = numerator->checked_div(d);
  if (!q)
    return std::unexpected(
        TracedError("division overflow or division by zero", INVARIANT_LOCATION(fn)));
  const auto narrowed = q->to_u128();
  if (!narrowed)
    return std::unexpected(TracedError("conversion to invariant_types::decimals::Price type failed",
                                       INVARIANT_LOCATION(fn)));
  return Price{*narrowed};
}

Result<Price> checked_big_div_by_number(Price p, const Value& d) {
  // p · 10^24 < 2^208: the product always fits, but the check stays with its text.
  const auto scaled = Value(p.v).checked_mul(PRICE_ONE_VALUE);
  if (!scaled)
    return fail("checked_big_div_by_number: (self * Self::one()) multiplication overflow");
  // A zero divisor fails here, with the division text.
  const auto q = scaled->checked_div(d);
  if (!q) return fail("checked_big_div_by_number: ((self * Self::one()) / rhs) division overflow");
  const auto narrowed = q->to_u128();
  if (!narrowed) return fail("checked_big_div_by_number: can't convert to result");
  return Price{*narrowed};
}

// Rounds up by adding d − 1 first, so a zero divisor fails at that subtraction. Example: 10 / (3 ×
// 10^24) gives (13 × 10^24 − 1) / (3 × 10^24) = 4, where the truncating form gives 3.
Result<Price> checked_big_div_by_number_up(Price p, const Value& d) {
  const auto scaled = Value(p.v).checked_mul(PRICE_ONE_VALUE);
  if (!scaled)
    return fail("checked_big_div_by_number_up: (self * Self::one()) multiplication overflow");
  const auto almost = d.checked_sub(Value::one());
  if (!almost) return fail("checked_big_div_by_number_up: (rhs - 1) subtraction overflow");
  const auto numerator = scaled->checked_add(*almost);
  if (!numerator)
    return fail(
        "checked_big_div_by_number_up: ((self * Self::one()) + (rhs - 1)) addition overflow");
  const auto q = numerator->checked_div(d);
  if (!q)
    return fail(
        "checked_big_div_by_number_up: (((self * Self::one()) + (rhs - 1)) / rhs) division "
        "overflow");
  const auto narrowed = q->to_u128();
  if (!narrowed) return fail("checked_big_div_by_number_up: can't convert to result");
  return Price{*narrowed};
}

Result<Price> checked_from_scale(TokenAmount t) {
  u128 r;
  // The product is formed in 128 bits; the largest amount that passes is ⌊(2^128 − 1) / 10^24⌋,
  // about 3.4 × 10^14.
  if (__builtin_mul_overflow(u128{t.v}, PRICE_ONE, &r))
    return fail(std::string(CHECKED_FROM_SCALE_OVERFLOW));
  return Price{r};
}

Result<FixedPoint> big_div(FixedPoint a, FixedPoint b) {
  // A zero b fails at this division with the overflow text. Example: 3 / (2 × 10^12) is 3 × 10^12
  // / (2 × 10^12) = 1.
  const auto q = product(a.v, FIXED_POINT_ONE).checked_div(Value(b.v));
  if (!q) return fail("decimal: overflow in method FixedPoint::big_div()");
  const auto narrowed = q->to_u128();
  if (!narrowed)
    return fail("decimal: overflow casting result to `u128` type in method FixedPoint::big_div()");
  return FixedPoint{*narrowed};
}

Result<TokenAmount> big_mul(TokenAmount t, FixedPoint f) {
  // The divisor is a nonzero constant, so only the narrowing to 64 bits can fail. Example: 0.3 %
  // of 1,000,001 is 3,000.003, which truncates to 3,000.
  return to_amount(*product(t.v, f.v).checked_div(FIXED_POINT_ONE_VALUE), "TokenAmount::big_mul()");
}

Result<TokenAmount> big_mul_up(TokenAmount t, FixedPoint f) {
  // t · f < 2^192: adding 10^12 − 1 cannot overflow.
  const auto up = *product(t.v, f.v).checked_add(FIXED_POINT_ALMOST_ONE_VALUE);
  // Example: 1 × 1 gives (1 + 10^12 − 1) / 10^12 = 1, where the truncating form gives 0.
  return to_amount(*up.checked_div(FIXED_POINT_ONE_VALUE), "TokenAmount::big_mul_up()");
}

// Each overload forwards to the shared template, keeping the operand type and its overflow or
// underflow text.
Result<TokenAmount> checked_add(TokenAmount a, TokenAmount b) {
  return add(a, b);
}
Result<Price> checked_add(Price a, Price b) {
  return add(a, b);
}
Result<Liquidity> checked_add(Liquidity a, Liquidity b) {
  return add(a, b);
}
Result<TokenAmount> checked_sub(TokenAmount a, TokenAmount b) {
  return sub(a, b);
}
Result<Price> checked_sub(Price a, Price b) {
  return sub(a, b);
}
Result<Liquidity> checked_sub(Liquidity a, Liquidity b) {
  return sub(a, b);
}

}  // namespace kestrom::pools::invariant
