/*
 * Computes weighted-pool swap outputs. The quote checks the gate, fee and indices, upscales the
 * input, runs the pool formula and hands the output to the fee step. The formula's power goes
 * through fixed_pow, then pow_q30, which does the whole part of the exponent by squaring and the
 * fractional part by frac_pow_q30 over chained sqrt_q30 roots. Each stage answers an overflow with
 * an empty optional, which its caller passes on.
 */
#include "pools/stabble/weighted_math.h"

namespace kestrom::pools::stabble {
namespace {

// Bounds amount_in to floor(balance_in × 0.3). For a balance of 1,000,000 that allows 300,000 but
// not 300,001.
inline constexpr std::uint64_t MAX_IN_RATIO = 300'000'000;
inline constexpr std::uint64_t FRACTION_MASK = Q30_ONE - 1;

// floor(a × b / 2^30); absent when it needs more than 64 bits.
std::optional<std::uint64_t> mul_q30(std::uint64_t a, std::uint64_t b) {
  const math::u128 product = (math::u128{a} * b) >> 30;
  if (product > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(product);
}

// Whether s² (in Q30) stays at or below x; a square beyond 64 bits does not.
bool square_at_most(std::uint64_t s, std::uint64_t x) {
  const auto square = mul_q30(s, s);
  return square && *square <= x;
}

}  // namespace

std::optional<std::uint64_t> sqrt_q30(std::uint64_t x) {
  if (x == 0 || x == Q30_ONE) return x;
  if (x >= std::uint64_t{1} << 62) return std::nullopt;
  std::uint64_t root;
  std::uint64_t step;
  // Below 1.0 the search covers [root, 2·root). For x = 2^28 (0.25), root stops at 2^28 and
  // bisection reaches 2^29 − 1, one unit under the exact root 2^29.
  if (x < Q30_ONE) {
    // The first power of two from 1.0 down whose square is below x.
    root = Q30_ONE;
    while (!(*mul_q30(root, root) < x)) root >>= 1;
    step = root;
  } else {
    // The first power of two from 1.0 up whose square exceeds x, and half of it.
    std::uint64_t upper = Q30_ONE;
    while (square_at_most(upper, x)) upper <<= 1;
    root = upper >> 1;
    step = upper;
  }
  // Each round halves step and keeps the candidate when its square stays at or below x. Step
  // reaches 0 well before 64 rounds, and after that root no longer changes.
  for (int i = 0; i < 64; ++i) {
    step >>= 1;
    const std::uint64_t candidate = root + step;
    if (square_at_most(candidate, x)) root = candidate;
  }
  return root;
}

std::optional<std::uint64_t> frac_pow_q30(std::uint64_t x, std::uint64_t f) {
  std::optional<std::uint64_t> result;
  // A fraction of 0 never enters the loop and leaves result empty, so it gives no result. pow_q30
  // calls this only with a nonzero fraction.
  f &= FRACTION_MASK;
  while (f != 0) {
    const auto root = sqrt_q30(x);
    if (!root) return std::nullopt;
    x = *root;
    // Bit 29 is worth one half, and x has just been square-rooted once per bit already passed. For
    // 16^0.25 the first root, 4, is skipped and the second, 2, is taken.
    if ((f & (Q30_ONE >> 1)) != 0) {
      result = result ? mul_q30(*result, x) : x;
      if (!result) return std::nullopt;
    }
    f = (f << 1) & FRACTION_MASK;
  }
  return result;
}

std::optional<std::uint64_t> pow_q30(std::uint64_t x, std::uint64_t y) {
  // Checked before x, so 0^0 gives 1.0.
  if (y == 0) return Q30_ONE;
  if (x == 0) return 0;
  const std::uint64_t whole = y >> 30;
  const std::uint64_t fraction = y & FRACTION_MASK;
  if (whole == 0) return frac_pow_q30(x, fraction);
  std::optional<std::uint64_t> result = x;
  std::optional<std::uint64_t> square = x;
  // result already holds one factor of x, so only whole − 1 remains. For 2^5, the bits of 4 square
  // x up to 16 and multiply it in once, giving 32. The running square is also taken after the last
  // bit, and any overflow there fails the call.
  for (std::uint64_t k = whole - 1; k > 0; k >>= 1) {
    if ((k & 1) != 0) result = mul_q30(*result, *square);
    square = mul_q30(*square, *square);
    if (!result || !square) return std::nullopt;
  }
  if (fraction == 0) return result;
  const auto fractional = frac_pow_q30(x, fraction);
  if (!fractional) return std::nullopt;
  return mul_q30(*result, *fractional);
}

std::optional<std::uint64_t> fixed_pow(std::uint64_t base, std::uint64_t exponent) {
  switch (exponent) {
    case 0:
      return ONE;
    case ONE:
      return base;
    case 2 * ONE:
      return mul_div_ceil(base, base, ONE);
    case 4 * ONE: {
      const auto square = mul_div_ceil(base, base, ONE);
      if (!square) return std::nullopt;
      return mul_div_ceil(*square, *square, ONE);
    }
    default:
      break;
  }
  const auto base_q30 = mul_div_ceil(base, Q30_ONE, ONE);
  const auto exponent_q30 = mul_div_ceil(exponent, Q30_ONE, ONE);
  if (!base_q30 || !exponent_q30) return std::nullopt;
  const auto power = pow_q30(*base_q30, *exponent_q30);
  if (!power) return std::nullopt;
  return mul_div_ceil(*power, ONE, Q30_ONE);
}

std::optional<std::uint64_t> weighted_out_given_in(std::uint64_t balance_in,
                                                   std::uint64_t weight_in,
                                                   std::uint64_t balance_out,
                                                   std::uint64_t weight_out,
                                                   std::uint64_t amount_in) {
  const auto max_in = mul_div_floor(balance_in, MAX_IN_RATIO, ONE);
  if (!max_in || amount_in > *max_in) return std::nullopt;
  const auto balance_after = math::checked_add(balance_in, amount_in);
  if (!balance_after) return std::nullopt;
  // The base is rounded up so that the output rounds down. With balances of 1,000,000, 100,000 in
  // and equal weights, the base is 909,090,910 and the exponent is ONE. The output is
  // floor(1,000,000 × 90,909,090 / 10^9) = 90,909.
  const auto base = mul_div_ceil(balance_in, ONE, *balance_after);
  const auto exponent = mul_div_floor(weight_in, ONE, weight_out);
  if (!base || !exponent) return std::nullopt;
  const auto power = fixed_pow(*base, *exponent);
  if (!power) return std::nullopt;
  return mul_div_floor(balance_out, fee_complement(*power), ONE);
}

std::optional<SwapResult> stabble_weighted_swap_quote(const WeightedPool& pool, std::size_t i,
                                                      std::size_t j, std::uint64_t amount,
                                                      std::uint64_t tier_value) {
  // Checked before anything else, so a zero gate answers zero even for invalid indices or amounts.
  if (pool.quote_gate == 0) return SwapResult{};
  const auto fee = tiered_swap_fee(pool.swap_fee, tier_value);
  if (!fee || i >= pool.tokens.size()) return std::nullopt;
  const auto amount_in = upscale_amount(pool.tokens[i].scaling(), amount);
  if (!amount_in || j >= pool.tokens.size()) return std::nullopt;
  const WeightedPoolToken& in = pool.tokens[i];
  const WeightedPoolToken& out = pool.tokens[j];
  const auto out_units =
      weighted_out_given_in(in.balance, in.weight, out.balance, out.weight, *amount_in);
  if (!out_units) return std::nullopt;
  return take_output_fee(out.scaling(), *out_units, *fee);
}

}  // namespace kestrom::pools::stabble
