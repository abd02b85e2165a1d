/*
 * Checks the numeraire curve against a balanced token: that the balanced point lies exactly on the
 * curve for several equal offsets, how one unit off either way changes the tests, that the
 * bisection solvers return the same answer for any bracket that holds it and refuse brackets that
 * do not, and how estimates saturate and hints widen around them.
 */
#include "pools/numeraire/curve.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "pools/numeraire/test_fixtures.h"

namespace kestrom::pools::numeraire {
namespace {

const Pubkey POOL = Pubkey::from_seed_text("numeraire-curve:pool");
constexpr std::uint64_t W = 1'000'000'000'000;

NumeraireToken token() { return testing::balanced_token(POOL, Pubkey::from_seed_text("m"), 0, W); }

TEST(NumeraireCurve, TheBalancedPointLiesExactlyOnTheCurve) {
  NumeraireToken t = token();
  // Equal offsets on both sides must still give a gap of exactly zero at W and a negative gap one
  // scale higher, since curve_holds needs both.
  for (const u128 offset : {u128{0}, u128{100'000}, u128{2'500'000}}) {
    t.token_offset = t.numeraire_offset = offset;
    SCOPED_TRACE(static_cast<std::uint64_t>(offset));
    EXPECT_EQ(curve_gap(t, W).value().sign(), 0);
    EXPECT_LT(curve_gap(t, W + 1).value().sign(), 0);
    EXPECT_EQ(curve_holds(t, false, 0), std::optional(true));
    EXPECT_EQ(curve_at_or_above(t), std::optional(true));
  }
  // Below the curve: one unit of numeraire less.
  t.numeraire_reserve -= 1;
  EXPECT_EQ(curve_at_or_above(t), std::optional(false));
  EXPECT_EQ(curve_holds(t, false, 0), std::optional(false));
  // Far above: the next scale is still on or above the curve.
  t.numeraire_reserve += 1'000'000;
  EXPECT_EQ(curve_holds(t, false, 0), std::optional(false));
  // ω² beyond 128 bits gives no result.
  EXPECT_FALSE(curve_gap(t, u128{1} << 64));
}

TEST(NumeraireCurve, SolverAnswersDoNotDependOnTheBracketAroundThem) {
  const NumeraireToken t = token();
  // From a thousand units up to 30% of a side, the exact answer must lie within 5 of the
  // double-precision estimate, which is what lets narrow_hint's ±5 bracket hold it.
  for (const std::uint64_t d : {1'000ull, 1'000'000'000ull, 300'000'000'000ull}) {
    SCOPED_TRACE(d);
    const auto out = token_to_numeraire_in(t, d, std::nullopt);
    ASSERT_TRUE(out);
    const std::uint64_t e = estimate_leg_out(6, t.curvature, t.unit_scale, t.token_offset,
                                             t.numeraire_offset, W, W, static_cast<double>(d));
    EXPECT_LE(*out, e + 5);
    EXPECT_GE(*out + 5, e);
    EXPECT_EQ(token_to_numeraire_in(t, d, narrow_hint(e)), out);
    EXPECT_EQ(token_to_numeraire_in(t, d, wide_hint(e)), out);
    // The answer lies one below where the search stops: a bracket end there gives no result.
    EXPECT_FALSE(token_to_numeraire_in(t, d, SwapHint{*out + 1, *out + 100}));
    // The search stops at out + 1, which must lie strictly inside the bracket: an upper end equal
    // to it fails, one above it succeeds, and a lower end at or past it fails.
    EXPECT_FALSE(token_to_numeraire_in(t, d, SwapHint{*out - 100, *out + 1}));
    EXPECT_EQ(token_to_numeraire_in(t, d, SwapHint{*out - 100, *out + 2}), out);
    EXPECT_FALSE(token_to_numeraire_in(t, d, SwapHint{*out + 10, *out + 100}));

    // The input for that output: never less than what produced it.
    const auto in = token_to_numeraire_out(t, *out, std::nullopt);
    ASSERT_TRUE(in);
    // The exact-out input is at most d and at most 2 below it, and swapping it in again yields the
    // same output.
    EXPECT_LE(*in, d);
    EXPECT_GE(*in + 2, d);
    EXPECT_EQ(token_to_numeraire_in(t, *in, std::nullopt), out);
    EXPECT_EQ(token_to_numeraire_out(t, *out, narrow_hint(*in)), in);
    EXPECT_FALSE(token_to_numeraire_out(t, *out, SwapHint{*in - 100, *in - 1}));
  }
}

TEST(NumeraireCurve, SolversRefuseWhatTheyCannotBracket) {
  constexpr u128 c = 300'000, p = 100'000;
  // 2^63 cannot be bracketed while 2^40 can; a v side at UINT64_MAX, an output larger than side u,
  // a zero w, a reversed bracket and a bracket up to UINT64_MAX − 1 all give no result.
  EXPECT_FALSE(solve_out_given_in(c, W, std::uint64_t{1} << 63, W, W, p, p, std::nullopt));
  EXPECT_TRUE(solve_out_given_in(c, W, (std::uint64_t{1} << 40), W, W, p, p, std::nullopt));
  EXPECT_FALSE(solve_out_given_in(c, W, 1'000, W, UINT64_MAX, p, p, std::nullopt));
  EXPECT_FALSE(solve_in_given_out(c, W, W + 1, W, W, p, p, std::nullopt));
  EXPECT_FALSE(solve_out_given_in(c, 0, 1'000, W, W, p, p, std::nullopt));
  EXPECT_FALSE(solve_out_given_in(c, W, 1'000, W, W, p, p, SwapHint{0, UINT64_MAX - 1}));
  EXPECT_FALSE(solve_out_given_in(c, W, 1'000, W, W, p, p, SwapHint{900, 100}));
  // Outside the curve's domain (the target at or below zero): no result rather than a guess.
  EXPECT_FALSE(solve_out_given_in(u128{1} << 60, W, 1'000, 0, 0, 0, 0, std::nullopt));
}

TEST(NumeraireCurve, EstimatesSaturateAndHintsWidenAroundThem) {
  // NaN and negatives map to 0, anything at or beyond 2^64 to UINT64_MAX, and values in range
  // truncate, as 41.9 → 41 shows.
  EXPECT_EQ(saturating_u64(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(saturating_u64(-3.0), 0u);
  EXPECT_EQ(saturating_u64(1e30), UINT64_MAX);
  EXPECT_EQ(saturating_u64(std::numeric_limits<double>::infinity()), UINT64_MAX);
  EXPECT_EQ(saturating_u64(41.9), 41u);
  // A negative discriminant estimates 0.
  EXPECT_EQ(estimate_leg_out(6, 10'000'000'000, 1'000, 0, 0, 1'000, 1'000, -1'000), 0u);
  EXPECT_EQ(narrow_hint(1'000), SwapHint(995, 1'005));
  EXPECT_EQ(wide_hint(1'000), SwapHint(750, 1'250));
  // Brackets clip instead of wrapping: 3 − 5 becomes 0 and (2^64 − 11) + 250 becomes UINT64_MAX.
  EXPECT_EQ(narrow_hint(3), SwapHint(0, 8));
  EXPECT_EQ(wide_hint(UINT64_MAX - 10), SwapHint(UINT64_MAX - 260, UINT64_MAX));
}

}  // namespace
}  // namespace kestrom::pools::numeraire
