#pragma once
// The curve of one numeraire-pool token against the numeraire. With a = x / W + p / s and
// b = y / W + q / s (s = 1,000,000; x the token side and y the numeraire side in virtual units),
//   (a + b) × (1 − (c / s) / (a × b)) = the same expression at x = y = W.
// The integer test that an entry lies on its curve, the two bisection solvers (inside a bracket
// that a floating-point estimate picks), and the swap legs on a token entry. Every overflow gives
// no result (std::nullopt); the callers turn that into the program's error.

#include <cstdint>
#include <optional>
#include <utility>

#include "math/wide_uint.h"
#include "pools/numeraire/state.h"

namespace kestrom::pools::numeraire {

inline constexpr std::uint64_t CURVE_ONE = 1'000'000;

// A bracket (low, high) of a solver's answer.
using SwapHint = std::pair<std::uint64_t, std::uint64_t>;

// A signed 256-bit value as a sign and a magnitude (zero is never negative).
struct SignedU256 {
  bool negative = false;
  math::U256 magnitude;

  int sign() const { return magnitude.is_zero() ? 0 : (negative ? -1 : 1); }
  static SignedU256 difference(const math::U256& a, const math::U256& b);
  friend std::strong_ordering operator<=>(const SignedU256& a, const SignedU256& b);
  friend bool operator==(const SignedU256& a, const SignedU256& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

// The entry's distance from its curve at scale ω, as W × M times the difference of the
// invariant's two sides: 0 on the curve, growing with x and y.
std::optional<SignedU256> curve_gap(const NumeraireToken& token, u128 omega);
// gap(W) ≥ 0, gap(W + 1) < 0 and token_is_usable(compare, amount).
std::optional<bool> curve_holds(const NumeraireToken& token, bool compare, std::uint64_t amount);
// gap(W) ≥ 0: the one-sided test the repair searches bisect on.
std::optional<bool> curve_at_or_above(const NumeraireToken& token);

// The amount that leaves side v when d enters side u (one unit of v stays in the pool).
std::optional<std::uint64_t> solve_out_given_in(u128 c, u128 w, std::uint64_t d, std::uint64_t u,
                                                std::uint64_t v, u128 pu, u128 pv,
                                                std::optional<SwapHint> hint);
// The amount that must enter side v so that d can leave side u.
std::optional<std::uint64_t> solve_in_given_out(u128 c, u128 w, std::uint64_t d, std::uint64_t u,
                                                std::uint64_t v, u128 pu, u128 pv,
                                                std::optional<SwapHint> hint);

// Swap legs on a token entry, in virtual units.
std::optional<std::uint64_t> token_to_numeraire_in(const NumeraireToken& t, std::uint64_t token_in,
                                                   std::optional<SwapHint> hint);
std::optional<std::uint64_t> numeraire_to_token_in(const NumeraireToken& t,
                                                   std::uint64_t numeraire_in,
                                                   std::optional<SwapHint> hint);
// The token that must enter for `numeraire_out` to leave.
std::optional<std::uint64_t> token_to_numeraire_out(const NumeraireToken& t,
                                                    std::uint64_t numeraire_out,
                                                    std::optional<SwapHint> hint);
// The numeraire that must enter for `token_out` to leave.
std::optional<std::uint64_t> numeraire_to_token_out(const NumeraireToken& t,
                                                    std::uint64_t token_out,
                                                    std::optional<SwapHint> hint);

// The curve's prediction in double precision on values already divided by the estimate scale:
// with the changing side at `u_new` and the other side at `other`, how much the other side moves.
// pu is the offset of the changing side, pv that of the other side.
double curve_move_estimate(double w, double c, double pu, double pv, double u_new, double other);

// A double converted to u64 with saturation: below 0 or not a number gives 0.
std::uint64_t saturating_u64(double value);

// The estimate in virtual units of how much side v moves when side u (current value u) changes
// by `delta` (negative: taken out), at the pool's estimate scale 10^estimate_decimals.
std::uint64_t estimate_leg_out(std::uint8_t estimate_decimals, u128 c, u128 w, u128 pu, u128 pv,
                               std::uint64_t u, std::uint64_t v, double delta);

// Brackets around an estimate: ±5 first, then ±250, saturating at 0 and 2^64 − 1.
SwapHint narrow_hint(std::uint64_t estimate);
SwapHint wide_hint(std::uint64_t estimate);

}  // namespace kestrom::pools::numeraire
