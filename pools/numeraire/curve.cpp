/*
 * Works out the curve between a token and a numeraire in checked 128- and 256-bit integers, where
 * any overflow yields an empty optional. `curve_gap` evaluates a signed gap at a scale ω.
 * `curve_holds` and `curve_at_or_above` read its sign at `unit_scale` and `unit_scale + 1`. The
 * two solvers first build `SolverTerms` for side u after the move, then bisect a bracket, taken
 * from a hint or (d / 2, 2d), comparing Σ or Δ with the target. The four wrappers pick which
 * reserve and offset play u and v. The floating-point estimate functions give an approximate
 * result that `narrow_hint` or `wide_hint` widen into such a bracket.
 */
#include "pools/numeraire/curve.h"

#include <cmath>

#include "math/checked.h"

namespace kestrom::pools::numeraire {
namespace {

using math::U256;

// `S` is `CURVE_ONE`, unlike the field `s` of `OffsetTerms`, which is P + Q.
constexpr u128 S = CURVE_ONE;

// These overloads turn each step into an optional, so KESTROM_TRY_OPT can chain them and stop at
// the first failure.
std::optional<u128> add(u128 a, u128 b) { return math::checked_add(a, b); }
std::optional<u128> mul(u128 a, u128 b) { return math::checked_mul(a, b); }
std::optional<U256> add(const U256& a, const U256& b) { return a.checked_add(b); }
std::optional<U256> sub(const U256& a, const U256& b) { return a.checked_sub(b); }
std::optional<U256> mul(const U256& a, const U256& b) { return a.checked_mul(b); }
std::optional<U256> div(const U256& a, const U256& b) { return a.checked_div(b); }
U256 wide(u128 v) { return U256(v); }

// P = pu + s, Q = pv + s, M = P × Q, S = P + Q.
struct OffsetTerms {
  u128 p_plus, q_plus, m, s;
};

// Every sum and the product are checked in 128 bits, so large offsets fail here rather than
// wrapping.
std::optional<OffsetTerms> offset_terms(u128 pu, u128 pv) {
  OffsetTerms t;
  t.p_plus = KESTROM_TRY_OPT(add(pu, S));
  t.q_plus = KESTROM_TRY_OPT(add(pv, S));
  t.m = KESTROM_TRY_OPT(mul(t.p_plus, t.q_plus));
  t.s = KESTROM_TRY_OPT(add(t.p_plus, t.q_plus));
  return t;
}

// What both solvers share for one leg: the terms of the curve after side u moved to u′.
struct SolverTerms {
  U256 aw_m;       // A6 × W × M
  U256 sum;        // Vq + Up
  U256 vq;         // pv × W + (v + 1) × s
  U256 unit_term;  // floor(M × s × Up / W)
  SignedU256 target;
};

std::optional<SolverTerms> solver_terms(u128 c, u128 w, std::uint64_t u_new, std::uint64_t v,
                                        u128 pu, u128 pv) {
  if (v == UINT64_MAX) return std::nullopt;
  const OffsetTerms o = KESTROM_TRY_OPT(offset_terms(pu, pv));
  const u128 vq = KESTROM_TRY_OPT(add(KESTROM_TRY_OPT(mul(pv, w)), mul(u128{v} + 1, S).value()));
  const u128 up = KESTROM_TRY_OPT(add(KESTROM_TRY_OPT(mul(u128{u_new}, S)),
                                      KESTROM_TRY_OPT(mul(pu, w))));
  const u128 a6 = KESTROM_TRY_OPT(mul(c, S));
  // Checked before W is first used as a divisor.
  if (w == 0) return std::nullopt;
  SolverTerms t;
  const U256 m = wide(o.m);
  // Three 128-bit factors can need up to 384 bits, so these products are taken in 256 bits and
  // checked.
  t.aw_m = KESTROM_TRY_OPT(mul(KESTROM_TRY_OPT(mul(wide(a6), wide(w))), m));
  t.sum = KESTROM_TRY_OPT(add(wide(vq), wide(up)));
  t.vq = wide(vq);
  t.unit_term = KESTROM_TRY_OPT(div(KESTROM_TRY_OPT(mul(KESTROM_TRY_OPT(mul(m, wide(S))), wide(up))),
                                    wide(w)));
  // T = floor(M × SUM × Up / W) + A6 × Up × S − Up × S × M
  const U256 first =
      KESTROM_TRY_OPT(div(KESTROM_TRY_OPT(mul(KESTROM_TRY_OPT(mul(m, t.sum)), wide(up))), wide(w)));
  const U256 up_s = KESTROM_TRY_OPT(mul(wide(up), wide(o.s)));
  const U256 plus = KESTROM_TRY_OPT(add(first, KESTROM_TRY_OPT(mul(wide(a6), up_s))));
  const U256 minus = KESTROM_TRY_OPT(mul(up_s, m));
  // The plus and minus parts are kept apart and subtracted last, because T may be negative.
  t.target = SignedU256::difference(plus, minus);
  return t;
}

// The bracket of a solve: the hint, or (d / 2, 2 × d).
std::optional<SwapHint> bracket(std::uint64_t d, std::optional<SwapHint> hint) {
  // d below 2^63 keeps 2 × d inside a u64.
  if (d >= (std::uint64_t{1} << 63)) return std::nullopt;
  const SwapHint b = hint ? *hint : SwapHint{d / 2, 2 * d};
  // The solvers use high + 2 as a sentinel, so high must leave room for it.
  if (b.second >= UINT64_MAX - 1) return std::nullopt;
  // A hint whose low end lies past high + 1 is refused.
  if (b.second + 1 < b.first) return std::nullopt;
  return b;
}

double to_double(u128 v) { return static_cast<double>(v); }

}  // namespace

SignedU256 SignedU256::difference(const math::U256& a, const math::U256& b) {
  // The flag is set only when b > a, so a zero difference counts as non-negative.
  if (a >= b) return {false, a.wrapping_sub(b)};
  return {true, b.wrapping_sub(a)};
}

std::strong_ordering operator<=>(const SignedU256& a, const SignedU256& b) {
  const int sa = a.sign(), sb = b.sign();
  // With signs unequal, the sign decides. With both negative, the larger magnitude is the smaller
  // value, hence the reversed comparison.
  if (sa != sb) return sa <=> sb;
  if (sa >= 0) return a.magnitude <=> b.magnitude;
  return b.magnitude <=> a.magnitude;
}

std::optional<SignedU256> curve_gap(const NumeraireToken& t, u128 omega) {
  const auto x_result = virtual_vault_amount(t);
  if (!x_result) return std::nullopt;
  const u128 x = *x_result;
  const u128 y = t.numeraire_reserve;
  const OffsetTerms o = KESTROM_TRY_OPT(offset_terms(t.token_offset, t.numeraire_offset));
  const u128 u = KESTROM_TRY_OPT(add(KESTROM_TRY_OPT(mul(t.token_offset, omega)), mul(x, S).value()));
  const u128 v =
      KESTROM_TRY_OPT(add(KESTROM_TRY_OPT(mul(t.numeraire_offset, omega)), mul(y, S).value()));
  // Checked after U and V, so an ω of 2^64 or more can still fail earlier with no result.
  if (omega >> 64 != 0) return std::nullopt;  // ω² must fit in 128 bits
  const u128 omega_sq = omega * omega;
  // G = floor(M × (U + V) × c × ω² / (U × V))
  U256 g = KESTROM_TRY_OPT(mul(wide(o.m), wide(KESTROM_TRY_OPT(add(u, v)))));
  g = KESTROM_TRY_OPT(mul(g, wide(t.curvature)));
  g = KESTROM_TRY_OPT(mul(g, wide(omega_sq)));
  g = KESTROM_TRY_OPT(div(g, KESTROM_TRY_OPT(mul(wide(u), wide(v)))));
  // G is built in 256 bits but must fit in 128 bits.
  if (!g.to_u128()) return std::nullopt;
  // (x + y) × M + ω × (c × S) − 2 × ω × M − G
  const u128 a = KESTROM_TRY_OPT(mul(x + y, o.m));
  const u128 b = KESTROM_TRY_OPT(mul(omega, KESTROM_TRY_OPT(mul(t.curvature, o.s))));
  const u128 c = KESTROM_TRY_OPT(mul(omega, KESTROM_TRY_OPT(mul(u128{2}, o.m))));
  // Each addend is below 2^128 (G was checked above), so these 256-bit sums cannot wrap.
  const U256 plus = wide(a).wrapping_add(wide(b));
  const U256 minus = wide(c).wrapping_add(g);
  return SignedU256::difference(plus, minus);
}

std::optional<bool> curve_holds(const NumeraireToken& t, bool compare, std::uint64_t amount) {
  if (!virtual_vault_amount(t)) return std::nullopt;
  const SignedU256 at_w = KESTROM_TRY_OPT(curve_gap(t, t.unit_scale));
  const SignedU256 above = KESTROM_TRY_OPT(curve_gap(t, KESTROM_TRY_OPT(add(t.unit_scale, 1))));
  // The gap must be non-negative at `unit_scale` and negative one step above. Any other pattern
  // gives false without consulting `token_is_usable`, while a failing gap gives no result.
  if (at_w.sign() < 0 || above.sign() >= 0) return false;
  const auto usable = token_is_usable(t, compare, amount);
  if (!usable) return std::nullopt;
  return *usable;
}

std::optional<bool> curve_at_or_above(const NumeraireToken& t) {
  const SignedU256 at_w = KESTROM_TRY_OPT(curve_gap(t, t.unit_scale));
  return at_w.sign() >= 0;
}

std::optional<std::uint64_t> solve_out_given_in(u128 c, u128 w, std::uint64_t d, std::uint64_t u,
                                                std::uint64_t v, u128 pu, u128 pv,
                                                std::optional<SwapHint> hint) {
  std::uint64_t u_new;
  // An input that would push u past 64 bits gives no result.
  if (__builtin_add_overflow(u, d, &u_new)) return std::nullopt;
  const SolverTerms t = KESTROM_TRY_OPT(solver_terms(c, w, u_new, v, pu, pv));
  // A target at or below zero lies outside the curve's domain: no answer.
  if (t.target.sign() <= 0) return std::nullopt;
  const SwapHint b = KESTROM_TRY_OPT(bracket(d, hint));
  const auto [low, high] = b;
  // hi starts one past the bracket and prev starts at a value mid cannot take first. Since mid
  // rounds down, the loop ends when mid repeats at the lower end of the last pair, e.g. bracket
  // (0, 10) starts at lo 0, hi 11 and first tries 5.
  std::uint64_t lo = low, hi = high + 1, prev = high + 2, mid = 0;
  while (true) {
    mid = lo + (hi - lo) / 2;
    if (mid == prev) break;
    // Σ(mid) = floor(AW × M × (SUM − mid × s) / |mid × s − Vq|) + mid × floor(M × s × Up / W)
    const U256 taken = wide(u128{mid} * S);
    // mid × S above SUM gives no result.
    const U256 rest = KESTROM_TRY_OPT(sub(t.sum, taken));
    const U256 divisor = SignedU256::difference(taken, t.vq).magnitude;
    const U256 quotient = KESTROM_TRY_OPT(div(KESTROM_TRY_OPT(mul(t.aw_m, rest)), divisor));
    const U256 sigma = KESTROM_TRY_OPT(
        add(quotient, KESTROM_TRY_OPT(mul(wide(u128{mid}), t.unit_term))));
    // Σ above the target pulls hi down; otherwise lo moves up, so lo ends on the last value with Σ
    // at or below the target.
    if (sigma > t.target.magnitude) {
      hi = mid;
    } else {
      lo = mid;
    }
    prev = mid;
  }
  // A stop at either end of the bracket gives no result, since the answer may lie outside it. mid
  // < 1 would underflow the subtraction.
  if (mid == low || mid == high || mid < 1) return std::nullopt;
  return mid - 1;
}

std::optional<std::uint64_t> solve_in_given_out(u128 c, u128 w, std::uint64_t d, std::uint64_t u,
                                                std::uint64_t v, u128 pu, u128 pv,
                                                std::optional<SwapHint> hint) {
  // More cannot be taken out than side u holds.
  if (d > u) return std::nullopt;
  const SolverTerms t = KESTROM_TRY_OPT(solver_terms(c, w, u - d, v, pu, pv));
  const SwapHint b = KESTROM_TRY_OPT(bracket(d, hint));
  const auto [low, high] = b;
  std::uint64_t lo = low, hi = high + 1, prev = high + 2, mid = 0;
  while (true) {
    // Keeps the + 1 below from wrapping.
    if (hi - lo == UINT64_MAX) return std::nullopt;
    // Rounding up makes the loop settle on the upper end of the last pair, the mirror of
    // `solve_out_given_in`.
    mid = lo + (hi - lo + 1) / 2;
    if (mid == prev) break;
    // Δ(mid) = floor(AW × M × (SUM + mid × s) / (Vq + mid × s)) − mid × floor(M × s × Up / W)
    const U256 added = wide(u128{mid} * S);
    const U256 divisor = KESTROM_TRY_OPT(add(t.vq, added));
    // The divisor must fit in 128 bits.
    if (!divisor.to_u128()) return std::nullopt;
    const U256 quotient = KESTROM_TRY_OPT(
        div(KESTROM_TRY_OPT(mul(t.aw_m, KESTROM_TRY_OPT(add(t.sum, added)))), divisor));
    const SignedU256 delta = SignedU256::difference(
        quotient, KESTROM_TRY_OPT(mul(wide(u128{mid}), t.unit_term)));
    // Compares two signed values through `operator<=>`, so a negative Δ sorts below any
    // non-negative target.
    if (delta < t.target) {
      hi = mid;
    } else {
      lo = mid;
    }
    prev = mid;
  }
  // Bracket ends give no result as in `solve_out_given_in`, and UINT64_MAX would overflow the + 1.
  if (mid == low || mid == high || mid == UINT64_MAX) return std::nullopt;
  return mid + 1;
}

std::optional<std::uint64_t> token_to_numeraire_in(const NumeraireToken& t, std::uint64_t token_in,
                                                   std::optional<SwapHint> hint) {
  const auto x = virtual_vault_amount(t);
  if (!x) return std::nullopt;
  // The token side, with its virtual amount and offset, plays u and takes the input; the numeraire
  // reserve plays v.
  return solve_out_given_in(t.curvature, t.unit_scale, token_in, *x, t.numeraire_reserve,
                            t.token_offset, t.numeraire_offset, hint);
}

std::optional<std::uint64_t> numeraire_to_token_in(const NumeraireToken& t,
                                                   std::uint64_t numeraire_in,
                                                   std::optional<SwapHint> hint) {
  const auto x = virtual_vault_amount(t);
  if (!x) return std::nullopt;
  // Same solver with the roles swapped: the numeraire takes the input.
  return solve_out_given_in(t.curvature, t.unit_scale, numeraire_in, t.numeraire_reserve, *x,
                            t.numeraire_offset, t.token_offset, hint);
}

std::optional<std::uint64_t> token_to_numeraire_out(const NumeraireToken& t,
                                                    std::uint64_t numeraire_out,
                                                    std::optional<SwapHint> hint) {
  const auto x = virtual_vault_amount(t);
  if (!x) return std::nullopt;
  // The numeraire side gives up `numeraire_out`, and the solver returns the token amount that must
  // come in.
  return solve_in_given_out(t.curvature, t.unit_scale, numeraire_out, t.numeraire_reserve, *x,
                            t.numeraire_offset, t.token_offset, hint);
}

std::optional<std::uint64_t> numeraire_to_token_out(const NumeraireToken& t,
                                                    std::uint64_t token_out,
                                                    std::optional<SwapHint> hint) {
  const auto x = virtual_vault_amount(t);
  if (!x) return std::nullopt;
  // The token side gives up `token_out`, and the solver returns the numeraire amount needed.
  return solve_in_given_out(t.curvature, t.unit_scale, token_out, *x, t.numeraire_reserve,
                            t.token_offset, t.numeraire_offset, hint);
}

// Takes the non-negative root of α r² + β r + γ = 0 and returns its distance from `other`. A
// negative discriminant makes the square root NaN, which `saturating_u64` turns into 0.
double curve_move_estimate(double w, double c, double pu, double pv, double u_new, double other) {
  const double x = u_new / w;
  const double k = x - c / (x + pu) - 2.0 + 2.0 * c / (pu + 1.0);
  const double alpha = 1.0 / (w * w);
  const double beta = (pv + k) / w;
  const double gamma = k * pv - c;
  const double root = (std::sqrt(beta * beta - 4.0 * alpha * gamma) - beta) / (2.0 * alpha);
  return std::fabs(other - root);
}

std::uint64_t saturating_u64(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  // 2^64 exactly as a double. Anything below it truncates into a u64.
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

std::uint64_t estimate_leg_out(std::uint8_t estimate_decimals, u128 c, u128 w, u128 pu, u128 pv,
                               std::uint64_t u, std::uint64_t v, double delta) {
  // Every input is divided by 10^estimate_decimals before the floating-point estimate, and the
  // result is multiplied back.
  const double k = std::pow(10.0, estimate_decimals);
  const double u_new = static_cast<double>(u) / k + delta / k;
  const double moved = curve_move_estimate(to_double(w) / k, to_double(c) / k, to_double(pu) / k,
                                           to_double(pv) / k, u_new, static_cast<double>(v) / k);
  return saturating_u64(moved * k);
}

SwapHint narrow_hint(std::uint64_t e) {
  // A ±5 bracket clamped to the u64 range, e.g. 3 gives (0, 8). `bracket` still refuses a high end
  // of UINT64_MAX − 1 or more.
  return {e < 5 ? 0 : e - 5, e > UINT64_MAX - 5 ? UINT64_MAX : e + 5};
}

SwapHint wide_hint(std::uint64_t e) {
  // The same with ±250: 1,000 gives (750, 1,250).
  return {e < 250 ? 0 : e - 250, e > UINT64_MAX - 250 ? UINT64_MAX : e + 250};
}

}  // namespace kestrom::pools::numeraire
