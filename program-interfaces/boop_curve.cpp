/*
 * Computes buy, sell and fee amounts for a bonding curve from its reserves. Each formula runs
 * through checked 128-bit helpers that carry an empty value forward, so one failed step (overflow,
 * underflow, zero divisor) empties the whole expression. to_u64 then also turns any result above
 * 64 bits into none. The curve kind selects the formula in a switch whose default gives none.
 */
#include "program-interfaces/boop_curve.h"

#include <limits>

namespace kestrom::program_interfaces {
namespace {

using u128 = unsigned __int128;
using Amount = std::optional<u128>;

constexpr std::uint8_t CURVE_KIND_30 = 30;
constexpr std::uint8_t CURVE_KIND_31 = 31;
// Scale of the kind 31 quotients, and in kind 30 sells the token amount that real_token is
// measured against.
constexpr u128 ONE_E18 = 1'000'000'000'000'000'000ULL;
// Multiplies virtual_token into k for kind 30; since virtual_token is at most 2^64−1, the product
// stays well inside 128 bits.
constexpr u128 KIND_30_SCALE = 30'000'000'000ULL;
constexpr std::uint64_t BASIS_POINTS = 10'000;

// Checked 128-bit steps: each propagates "no amount" and fails on overflow, underflow or a
// zero divisor.
Amount add(Amount a, Amount b) {
  u128 out;
  // An empty operand short-circuits before the builtin, so a failure earlier in the expression is
  // passed on unchanged.
  if (!a || !b || __builtin_add_overflow(*a, *b, &out)) return std::nullopt;
  return out;
}
Amount sub(Amount a, Amount b) {
  u128 out;
  if (!a || !b || __builtin_sub_overflow(*a, *b, &out)) return std::nullopt;
  return out;
}
Amount mul(Amount a, Amount b) {
  u128 out;
  if (!a || !b || __builtin_mul_overflow(*a, *b, &out)) return std::nullopt;
  return out;
}
Amount div(Amount a, Amount b) {
  // Division rounds down; a zero divisor gives none rather than a trap.
  if (!a || !b || *b == 0) return std::nullopt;
  return *a / *b;
}
std::optional<std::uint64_t> to_u64(Amount a) {
  // Final narrowing: a value above 2^64−1 becomes none, never a truncated amount.
  if (!a || *a > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(*a);
}

}  // namespace

std::optional<std::uint64_t> boop_curve_amount_out(const boop_fun::BondingCurve& curve,
                                                   std::uint64_t sol_in) {
  const Amount a = sol_in;
  const Amount virtual_sol = curve.virtual_sol_reserves;
  const Amount real_sol = curve.real_sol_reserves;
  switch (curve.curve_kind) {
    // Example: virtual_sol 3·10¹⁰, real_sol 0, real_token 10¹⁸, a 10⁹ gives q = 3·10²⁸ / 3.1·10¹⁰,
    // rounded down to 967,741,935,483,870,967, so 32,258,064,516,129,033 tokens out. When q
    // exceeds real_token the subtraction underflows and the result is none.
    case CURVE_KIND_31: {
      // real_token − virtual_sol·10¹⁸ / (a + virtual_sol + real_sol)
      const Amount q = div(mul(virtual_sol, ONE_E18), add(add(a, virtual_sol), real_sol));
      return to_u64(sub(Amount(curve.real_token_reserves), q));
    }
    // Example: virtual_sol 7, real_sol 0, virtual_token 1, a 1 gives k = 3·10¹⁰, k/7 =
    // 4,285,714,285 and k/8 = 3,750,000,000, so 535,714,285 out; each quotient rounds down on its
    // own. s = 0 makes the first division fail.
    case CURVE_KIND_30: {
      // k / s − k / (s + a), with s = virtual_sol + real_sol and k = 3·10¹⁰ · virtual_token
      const Amount s = add(virtual_sol, real_sol);
      const Amount k = mul(Amount(curve.virtual_token_reserves), KIND_30_SCALE);
      return to_u64(sub(div(k, s), div(k, add(s, a))));
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> boop_curve_sell_amount_out(const boop_fun::BondingCurve& curve,
                                                        std::uint64_t token_in) {
  const Amount a = token_in;
  const Amount real_token = curve.real_token_reserves;
  switch (curve.curve_kind) {
    case CURVE_KIND_31: {
      // (virtual_sol + real_sol) − virtual_sol·10¹⁸ / (a + real_token)
      const Amount virtual_sol = curve.virtual_sol_reserves;
      // The denominator holds a and real_token but no SOL reserve; with both zero the division
      // fails and the result is none.
      const Amount q = div(mul(virtual_sol, ONE_E18), add(a, real_token));
      return to_u64(sub(add(virtual_sol, Amount(curve.real_sol_reserves)), q));
    }
    case CURVE_KIND_30: {
      // With t = virtual_token − (10¹⁸ − real_token) > 0 and k = 3·10¹⁰ · virtual_token:
      // k / t − k / (t + a).
      const Amount virtual_token = curve.virtual_token_reserves;
      const Amount sold = sub(ONE_E18, real_token);  // none when real_token > 10¹⁸
      // virtual_token comes from a u64 field and so always holds a value. Requiring it to exceed
      // sold keeps t above zero, so k/t cannot divide by zero.
      if (!sold || *virtual_token <= *sold) return std::nullopt;
      const Amount t = sub(virtual_token, sold);
      const Amount k = mul(virtual_token, KIND_30_SCALE);
      // Example: virtual_token 7, real_token 10¹⁸ (sold 0), a 5 gives t = 7, k = 2.1·10¹¹, k/7 =
      // 3·10¹⁰ and k/12 = 1.75·10¹⁰, so 12,500,000,000 out.
      return to_u64(sub(div(k, t), div(k, add(t, a))));
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> boop_fee_amount(const boop_fun::BondingCurve& curve,
                                             std::uint64_t amount) {
  std::uint64_t product;
  // The product is taken in 64 bits, not 128: amount 10,099 at 100 bps gives 1,009,900 / 10,000 =
  // 100. A product above 2^64−1 gives none even when the quotient would fit.
  if (__builtin_mul_overflow(amount, std::uint64_t{curve.swap_fee_basis_points}, &product))
    return std::nullopt;
  return product / BASIS_POINTS;
}

}  // namespace kestrom::program_interfaces
