/*
 * Moves the sqrt price for an incoming token amount and measures the token amounts between two
 * sqrt prices. Every product is widened to 256 bits and the result is narrowed back through one of
 * two helpers. The dispatcher checks price and liquidity before choosing the A or B formula, while
 * the direct entry points check only what they divide by. A sqrt price that does not fit fails
 * with TypeCastFailed and an amount that does not fit fails with MathOverflow, so the error tells
 * which kind of value overflowed.
 */
#include "pools/cp_amm/curve.h"

#include "math/checked.h"

namespace kestrom::pools::cp_amm {
namespace {

// A 256-bit value as a sqrt price; 2^128 or more does not fit.
CpAmmResult<u128> to_sqrt_price(const U256& value) {
  const auto narrow = value.to_u128();
  if (!narrow) return fail(CpAmmError::TypeCastFailed);
  return *narrow;
}

// A 256-bit value as a token amount; 2^64 or more does not fit.
CpAmmResult<std::uint64_t> to_amount(const U256& value) {
  const auto narrow = value.to_u64();
  if (!narrow) return fail(CpAmmError::MathOverflow);
  return *narrow;
}

}  // namespace

// The 512-bit intermediate and the refusal of d = 0 both come from the math helpers; this only
// picks the rounding.
std::optional<U256> mul_div_rounded(const U256& x, const U256& y, const U256& d, bool round_up) {
  return round_up ? math::mul_div_ceil(x, y, d) : math::mul_div_floor(x, y, d);
}

CpAmmResult<u128> next_sqrt_price_from_input(u128 sqrt_price, u128 liquidity,
                                             std::uint64_t amount_in, bool a_to_b) {
  // Checked ahead of the zero-amount shortcut in the A formula, so even a zero amount fails on an
  // empty pool.
  if (sqrt_price == 0 || liquidity == 0) return fail(CpAmmError::InsufficientLiquidity);
  return a_to_b ? next_sqrt_price_from_a_input(sqrt_price, liquidity, amount_in)
                : next_sqrt_price_from_b_input(sqrt_price, liquidity, amount_in);
}

CpAmmResult<u128> next_sqrt_price_from_a_input(u128 sqrt_price, u128 liquidity,
                                               std::uint64_t amount) {
  if (amount == 0) return sqrt_price;
  const auto product = U256(sqrt_price).checked_mul(U256(u128{amount}));
  if (!product) return fail(CpAmmError::MathOverflow);
  const auto denominator = U256(liquidity).checked_add(*product);
  if (!denominator) return fail(CpAmmError::MathOverflow);
  // Rounded up, so the price falls no further than the exact value; e.g. √P = L = 2^64, Δa = 2
  // gives 2^128 / (3·2^64) = 2^64/3, which leaves a remainder and so gains one.
  const auto result = mul_div_rounded(U256(liquidity), U256(sqrt_price), *denominator, true);
  if (!result) return fail(CpAmmError::MathOverflow);
  return to_sqrt_price(*result);
}

CpAmmResult<u128> next_sqrt_price_from_b_input(u128 sqrt_price, u128 liquidity,
                                               std::uint64_t amount) {
  // This guards direct callers, since the dereferenced division below needs a nonzero divisor.
  if (liquidity == 0) return fail(CpAmmError::MathOverflow);
  // amount < 2^64, so amount·2^128 fits in 256 bits.
  const U256 quotient = *(U256(u128{amount}) << 128).checked_div(U256(liquidity));
  const auto result = U256(sqrt_price).checked_add(quotient);
  if (!result) return fail(CpAmmError::MathOverflow);
  return to_sqrt_price(*result);
}

CpAmmResult<std::uint64_t> amount_a_delta(u128 lower, u128 upper, u128 liquidity, bool round_up) {
  // Assumes lower ≤ upper: the unsigned difference carries no sign.
  const U256 numerator_factor(upper - lower);
  const auto denominator = U256(lower).checked_mul(U256(upper));
  if (!denominator) return fail(CpAmmError::MathOverflow);
  // A zero sqrt price gives a zero denominator, which mul_div_rounded refuses.
  const auto result = mul_div_rounded(U256(liquidity), numerator_factor, *denominator, round_up);
  if (!result) return fail(CpAmmError::MathOverflow);
  return to_amount(*result);
}

CpAmmResult<std::uint64_t> amount_b_delta(u128 lower, u128 upper, u128 liquidity, bool round_up) {
  const auto product = U256(liquidity).checked_mul(U256(upper - lower));
  if (!product) return fail(CpAmmError::MathOverflow);
  // The high 128 bits are the floor of the division by 2^128, and any set low bit is a remainder
  // that adds one when rounding up; e.g. L = 7·2^64 + 1 and a difference of 2^64 give 7 down and 8
  // up.
  U256 result = *product >> 128;
  const U256 low_bits = *product & U256(~u128{0});
  if (round_up && !low_bits.is_zero()) result = *result.checked_add(U256::one());
  return to_amount(result);
}

}  // namespace kestrom::pools::cp_amm
