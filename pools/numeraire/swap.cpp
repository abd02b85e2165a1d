/*
 * Computes and applies two-leg swaps from entry i to entry j through the numeraire. Exact-in
 * converts the input to virtual units, solves the token-to-numeraire leg on i, then the
 * numeraire-to-token leg on j, and converts back. Exact-out runs the same legs from the output
 * side, rounding up. Each leg is solved inside a bracket taken from caller hints or from an
 * estimate. The processor checks the entries, records both vault transfers in VirtualState, moves
 * amounts and reserves through write_pool, lowers each vault amount until the curve holds, and
 * then rechecks conservation on the rewritten pool.
 */
#include "pools/numeraire/swap.h"

#include "pools/numeraire/curve.h"

namespace kestrom::pools::numeraire {
namespace {

// One leg: with hints, the input must lie in the pair, which is the bracket; without, the
// estimate's ±5 bracket, then its ±250 bracket.
template <class Solve>
Result<std::uint64_t> run_leg(std::uint64_t input, std::optional<SwapHint> hint,
                              std::uint64_t estimate, Solve solve) {
  // With hints the estimate is ignored and there is no fallback bracket; without hints the wide
  // bracket is tried only when the narrow one yields nothing.
  std::optional<std::uint64_t> answer;
  if (hint) {
    if (input < hint->first || input > hint->second) return fail(NumeraireError::InvalidHints);
    answer = solve(*hint);
  } else {
    answer = solve(narrow_hint(estimate));
    if (!answer) answer = solve(wide_hint(estimate));
  }
  if (!answer) return fail(NumeraireError::SwapOverflowError);
  return *answer;
}

// The four hint values are two brackets: [0] and [1] for the leg on entry i, [2] and [3] for the
// leg on entry j, in both swap directions.
std::optional<SwapHint> leg_hint(const std::optional<SwapHints>& hints, int leg) {
  if (!hints) return std::nullopt;
  return leg == 1 ? SwapHint{(*hints)[0], (*hints)[1]} : SwapHint{(*hints)[2], (*hints)[3]};
}

// A vault that cannot be converted counts as 0; the value only feeds estimates.
std::uint64_t vault_or_zero(const NumeraireToken& t) {
  return virtual_vault_amount(t).value_or(0);
}

// The estimate of a leg whose changing side is the token side (token_side) or the numeraire side.
std::uint64_t leg_estimate(const NumerairePool& pool, const NumeraireToken& t, bool token_side,
                           double delta) {
  // On the numeraire side the offsets and balances swap places, so the same estimator serves both
  // sides; exact-out callers pass a negative delta.
  const std::uint64_t x = vault_or_zero(t);
  const std::uint64_t y = t.numeraire_reserve;
  if (token_side)
    return estimate_leg_out(pool.estimate_decimals, t.curvature, t.unit_scale, t.token_offset,
                            t.numeraire_offset, x, y, delta);
  return estimate_leg_out(pool.estimate_decimals, t.curvature, t.unit_scale, t.numeraire_offset,
                          t.token_offset, y, x, delta);
}

// Numeraire leaves i's reserve and tokens leave j's vault, so each must cover its share.
Result<void> check_liquidity(const SwapResult& r, const NumeraireToken& ti,
                             const NumeraireToken& tj) {
  if (r.numeraire_amount > ti.numeraire_reserve || r.amount_out > tj.vault_amount)
    return fail(NumeraireError::InsufficientLiquidity);
  return {};
}

enum class Mode { ExactIn, ExactOut };

Result<SwapResult> run_swap_processor(Mode mode, std::uint8_t i, std::uint8_t j,
                                      std::uint64_t amount, std::uint64_t limit,
                                      const std::optional<SwapHints>& hints, VirtualState& state) {
  // Checked before indexing the ten-entry arrays, since a bad index would read out of bounds.
  if (i >= MAX_TOKENS || j >= MAX_TOKENS) return fail(program_fault("token index above 9"));
  const NumerairePool& pool = state.read_pool();
  const NumeraireToken& ti = pool.tokens[i];
  const NumeraireToken& tj = pool.tokens[j];
  // Both entries must belong to this pool, sit at their own index, differ, and lie within
  // token_count.
  if (ti.owner_pool != state.pool_key() || tj.owner_pool != state.pool_key() ||
      ti.token_index != i || tj.token_index != j || i == j || pool.token_count > MAX_TOKENS ||
      i >= pool.token_count || j >= pool.token_count)
    return fail(NumeraireError::InvalidPoolParams);
  // These readings include changes already recorded in VirtualState; they must cover what the
  // entries record.
  const std::uint64_t vault_i = KESTROM_TRY(state.vault_amount_of(i));
  const std::uint64_t vault_j = KESTROM_TRY(state.vault_amount_of(j));
  if (vault_i < ti.vault_amount || vault_j < tj.vault_amount)
    return fail(NumeraireError::InvariantViolated);
  // The swap only moves numeraire from i to j, so this sum must be unchanged at the end.
  const u128 reserve_sum = u128{ti.numeraire_reserve} + tj.numeraire_reserve;
  const SwapResult r = mode == Mode::ExactIn
                           ? KESTROM_TRY(swap_exact_in_compute(amount, limit, hints, ti, tj, pool))
                           : KESTROM_TRY(swap_exact_out_compute(amount, limit, hints, ti, tj, pool));
  // Checked before anything is recorded, so a payer who is short leaves the state untouched.
  if (r.amount_in > VirtualState::payer_token_amount())
    return fail(NumeraireError::InsufficientBalance);
  KESTROM_TRY(state.record_change({ChangeKind::VaultTransfer, Direction::In, r.amount_in}, true, i));
  KESTROM_TRY(
      state.record_change({ChangeKind::VaultTransfer, Direction::Out, r.amount_out}, true, j));

  // The write copy is taken after recording; the references below edit it in place.
  NumerairePool& w = state.write_pool();
  NumeraireToken& wi = w.tokens[i];
  NumeraireToken& wj = w.tokens[j];
  // The fee part of the input enters vault i but not the entry's recorded amount.
  const u128 expected_i = u128{wi.numeraire_reserve} - r.numeraire_amount;  // may wrap: compared
  const u128 expected_j = u128{wj.numeraire_reserve} + r.numeraire_amount;
  // Each guarded step is skipped on overflow or underflow. A skipped reserve step then differs
  // from its expected value and is caught as InvariantViolated by the final check.
  if (wi.vault_amount <= UINT64_MAX - r.amount_swapped) wi.vault_amount += r.amount_swapped;
  if (r.numeraire_amount <= wi.numeraire_reserve) wi.numeraire_reserve -= r.numeraire_amount;
  // The new vault amount may sit above the curve; it is lowered to a point where curve_holds, or
  // the swap fails.
  if (!repair_vault_amount_down(wi)) return fail(NumeraireError::InvariantOverflow);
  if (wj.numeraire_reserve <= UINT64_MAX - r.numeraire_amount)
    wj.numeraire_reserve += r.numeraire_amount;
  if (r.amount_out <= wj.vault_amount) wj.vault_amount -= r.amount_out;
  if (!repair_vault_amount_down(wj)) return fail(NumeraireError::InvariantOverflow);

  const NumerairePool& after = state.read_pool();
  const u128 reserve_i = after.tokens[i].numeraire_reserve;
  const u128 reserve_j = after.tokens[j].numeraire_reserve;
  // Example: reserves 500 and 700 with n = 40 must become 460 and 740, still summing to 1,200;
  // vault i must grow by exactly amount_in and vault j shrink by amount_out.
  if (u128{KESTROM_TRY(state.vault_amount_of(i))} != u128{vault_i} + r.amount_in ||
      u128{KESTROM_TRY(state.vault_amount_of(j))} + r.amount_out != u128{vault_j} ||
      reserve_i != expected_i || reserve_j != expected_j || reserve_i + reserve_j != reserve_sum)
    return fail(NumeraireError::InvariantViolated);
  return r;
}

}  // namespace

Result<SwapResult> swap_exact_in_compute(std::uint64_t amount_in, std::uint64_t min_out,
                                         const std::optional<SwapHints>& hints,
                                         const NumeraireToken& ti, const NumeraireToken& tj,
                                         const NumerairePool& pool) {
  // An equal numerator and denominator, 0/0 included, means no scaling. Otherwise the input is
  // scaled down: 1,000,000 at 999/1000 swaps 999,000, and the remainder is the fee part.
  const std::uint32_t rn = pool.swap_ratio_numerator;
  const std::uint32_t rd = pool.swap_ratio_denominator;
  std::uint64_t swapped = amount_in;
  if (rn != rd) {
    if (rd == 0) return fail(NumeraireError::SwapOverflowError);
    const u128 q = u128{amount_in} * rn / rd;
    if (q > UINT64_MAX) return fail(numeric_conversion_error());
    swapped = static_cast<std::uint64_t>(q);
  }
  const std::uint64_t v = KESTROM_TRY(to_virtual_amount(ti, swapped, true));
  // With hints the estimate is passed as 0, since run_leg does not read it on that path.
  const std::uint64_t n = KESTROM_TRY(
      run_leg(v, leg_hint(hints, 1), hints ? 0 : leg_estimate(pool, ti, true, double(v)),
              [&](SwapHint h) { return token_to_numeraire_in(ti, v, h); }));
  const std::uint64_t w = KESTROM_TRY(
      run_leg(n, leg_hint(hints, 2), hints ? 0 : leg_estimate(pool, tj, false, double(n)),
              [&](SwapHint h) { return numeraire_to_token_in(tj, n, h); }));
  // The output rounds down and the input rounds down on the way in, so rounding goes against the
  // trader.
  const std::uint64_t out = KESTROM_TRY(from_virtual_amount(tj, w, true));
  if (out < min_out) return fail(NumeraireError::OutputTooSmall);
  const SwapResult r{amount_in, swapped, n, out};
  KESTROM_TRY(check_liquidity(r, ti, tj));
  return r;
}

Result<SwapResult> swap_exact_out_compute(std::uint64_t amount_out, std::uint64_t max_in,
                                          const std::optional<SwapHints>& hints,
                                          const NumeraireToken& ti, const NumeraireToken& tj,
                                          const NumerairePool& pool) {
  // The output converts rounding up and its leg is solved first, then the input side from the
  // numeraire it needs.
  const std::uint64_t v_out = KESTROM_TRY(to_virtual_amount(tj, amount_out, false));
  const std::uint64_t n = KESTROM_TRY(
      run_leg(v_out, leg_hint(hints, 2), hints ? 0 : leg_estimate(pool, tj, true, -double(v_out)),
              [&](SwapHint h) { return numeraire_to_token_out(tj, v_out, h); }));
  const std::uint64_t v_in = KESTROM_TRY(
      run_leg(n, leg_hint(hints, 1), hints ? 0 : leg_estimate(pool, ti, false, -double(n)),
              [&](SwapHint h) { return token_to_numeraire_out(ti, n, h); }));
  const std::uint64_t swapped = KESTROM_TRY(from_virtual_amount(ti, v_in, false));
  const std::uint32_t rn = pool.swap_ratio_numerator;
  const std::uint32_t rd = pool.swap_ratio_denominator;
  std::uint64_t amount_in = swapped;
  if (rn != rd) {
    // Here the numerator is the divisor, so a zero numerator is refused; exact-in refuses a zero
    // denominator instead.
    if (rn == 0) return fail(NumeraireError::SwapOverflowError);
    // Ceiling division, for example swapped 10 at 3/4 gives (40 + 2) / 3 = 14.
    const u128 q = (u128{swapped} * rd + rn - 1) / rn;
    if (q > UINT64_MAX) return fail(numeric_conversion_error());
    amount_in = static_cast<std::uint64_t>(q);
  }
  if (amount_in > max_in) return fail(NumeraireError::InputTooBig);
  const SwapResult r{amount_in, swapped, n, amount_out};
  KESTROM_TRY(check_liquidity(r, ti, tj));
  return r;
}

Result<SwapResult> swap_exact_in_processor(std::uint8_t i, std::uint8_t j, std::uint64_t amount_in,
                                           std::uint64_t min_out,
                                           const std::optional<SwapHints>& hints,
                                           VirtualState& state) {
  return run_swap_processor(Mode::ExactIn, i, j, amount_in, min_out, hints, state);
}

Result<SwapResult> swap_exact_out_processor(std::uint8_t i, std::uint8_t j, std::uint64_t max_in,
                                            std::uint64_t amount_out,
                                            const std::optional<SwapHints>& hints,
                                            VirtualState& state) {
  // The limit is max_in here, reordered into run_swap_processor's amount-then-limit order.
  return run_swap_processor(Mode::ExactOut, i, j, amount_out, max_in, hints, state);
}

// Lowers t.vault_amount, never above its starting value, to an amount where curve_holds. It leaves
// t at that amount and returns true, or restores the start and returns false.
bool repair_vault_amount_down(NumeraireToken& t) {
  const std::uint64_t a0 = t.vault_amount;
  const auto holds = [&](std::uint64_t amount) {
    t.vault_amount = amount;
    return curve_holds(t, false, 0);
  };
  const auto first = holds(a0);
  if (!first) return false;
  if (*first) return true;
  // The first search window is the 250 amounts below a0, or from 0 when a0 is smaller.
  std::uint64_t lower_end = a0 < 250 ? 0 : a0 - 250;
  std::uint64_t lo = lower_end, hi = a0, step = 250;
  bool exhausted = false;
  // Rounds 1 to 8 test a0 − k one step at a time, and bisection runs from round 4. Once bisection
  // is given up, the step-by-step tests continue up to a0 − 35.
  for (std::uint64_t k = 1; k <= 35; ++k) {
    if (k < 9 || exhausted) {
      if (a0 < k) break;
      const auto r = holds(a0 - k);
      if (!r) break;
      if (*r) return true;
    }
    if (k >= 4 && !exhausted) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      t.vault_amount = mid;
      // Bisection keeps hi at or above the curve and lo below it until the two are adjacent; the
      // first candidate then tried is mid + 1.
      const auto above = curve_at_or_above(t);
      if (!above) {
        exhausted = true;
        continue;
      }
      if (*above) {
        hi = mid;
      } else {
        lo = mid;
      }
      if (hi - lo > 1) continue;
      if (mid < UINT64_MAX) {
        const auto r = holds(mid + 1);
        if (r && *r) return true;
      }
      // If lo never moved, the boundary lies below the window, so the window moves down and widens
      // tenfold. For example, a0 = 1,000 gives [750, 1,000], then [0, 749] with a step of 2,500; a
      // collapse at 0 ends the bisection.
      if (lo == lower_end) {
        if (lower_end == 0) {
          exhausted = true;
        } else {
          if (__builtin_mul_overflow(step, 10, &step)) break;
          hi = lower_end - 1;
          lo = hi + 1 < step ? 0 : hi + 1 - step;
          lower_end = lo;
        }
      } else {
        // The boundary lies inside the window; mid itself is the last candidate before bisection
        // stops.
        const auto r = holds(mid);
        if (r && *r) return true;
        exhausted = true;
      }
    }
  }
  // Every path that finds no amount restores the original, so a failed repair leaves the entry
  // unchanged.
  t.vault_amount = a0;
  return false;
}

}  // namespace kestrom::pools::numeraire
