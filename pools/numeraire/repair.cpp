#include "pools/numeraire/repair.h"

#include "pools/numeraire/curve.h"

namespace kestrom::pools::numeraire {
namespace {

enum class Search { Found, Failed, Exhausted };

// The bisection over a window [max(center − 250, 0) + 125, center + 125] that widens tenfold
// below or above when the answer is outside it, at most 35 attempts. With direct tries (the
// redemption's form) the attempts also try center ∓ k, and a dead end switches bisection off for
// the direct tries alone; without them (the deposit's form) a dead end fails.
Search window_search(NumeraireToken& t, std::uint64_t center, bool direct_tries) {
  const auto holds = [&](std::uint64_t amount) {
    t.vault_amount = amount;
    return curve_holds(t, false, 0);
  };
  if (center > UINT64_MAX - 125) return Search::Failed;
  std::uint64_t lower_end = (center < 250 ? 0 : center - 250) + 125;
  std::uint64_t upper_end = center + 125;
  std::uint64_t lo = lower_end, hi = upper_end, step = 250;
  bool exhausted = false;
  // A dead end: fails the deposit's search, ends bisection in the redemption's.
  const auto dead_end = [&] {
    exhausted = true;
    return direct_tries;
  };
  for (std::uint64_t k = 1; k <= 35; ++k) {
    if (direct_tries && (k < 9 || exhausted)) {
      if (center < k) return Search::Failed;
      auto r = holds(center - k);
      if (!r) return Search::Failed;
      if (*r) return Search::Found;
      if (center > UINT64_MAX - k) return Search::Failed;
      r = holds(center + k);
      if (!r) return Search::Failed;
      if (*r) return Search::Found;
    }
    if (exhausted) continue;
    if (hi > UINT64_MAX - lo) return Search::Failed;
    const std::uint64_t mid = (lo + hi) / 2;
    t.vault_amount = mid;
    const auto above = curve_at_or_above(t);
    if (!above) {
      if (!dead_end()) return Search::Failed;
      continue;
    }
    if (*above) {
      hi = mid;
    } else {
      lo = mid;
    }
    if (hi - lo > 1) continue;
    if (lo == UINT64_MAX) return Search::Failed;
    if (const auto r = holds(mid + 1); r && *r) return Search::Found;
    if (lo == lower_end) {
      if (lower_end == 0) {
        lo = 0;
        if (!dead_end()) return Search::Failed;
        continue;
      }
      if (__builtin_mul_overflow(step, 10, &step)) return Search::Failed;
      upper_end = lower_end - 1;
      lower_end = lower_end < step ? 0 : lower_end - step;
    } else if (hi == upper_end) {
      if (__builtin_mul_overflow(step, 10, &step)) return Search::Failed;
      lower_end = upper_end;
      if (__builtin_add_overflow(upper_end, step, &upper_end)) return Search::Failed;
    } else {
      if (const auto r = holds(mid); r && *r) return Search::Found;
      if (!dead_end()) return Search::Failed;
      continue;
    }
    lo = lower_end;
    hi = upper_end;
  }
  return Search::Exhausted;
}

}  // namespace

std::uint64_t deposit_margin(double rho) {
  const double g = (rho + 1.0) * 25.0;
  return saturating_u64(g);
}

bool repair_vault_amount_near(NumeraireToken& t) {
  const std::uint64_t a0 = t.vault_amount;
  const auto first = curve_holds(t, false, 0);
  if (!first) return false;
  if (*first) return true;
  if (window_search(t, a0, true) == Search::Found) return true;
  t.vault_amount = a0;
  return false;
}

std::optional<std::uint64_t> repair_vault_amount_deposit(NumeraireToken& t, std::uint64_t max,
                                                         std::uint64_t slack, double rho) {
  const std::uint64_t a1 = t.vault_amount;
  const auto found = [&]() -> std::optional<std::uint64_t> { return t.vault_amount; };
  const auto failed = [&]() -> std::optional<std::uint64_t> {
    t.vault_amount = a1;
    return std::nullopt;
  };
  const auto holds = [&](std::uint64_t amount) {
    t.vault_amount = amount;
    return curve_holds(t, false, 0);
  };
  const auto vmax = to_virtual_amount(t, max, false);
  const auto vslack = to_virtual_amount(t, slack, false);
  if (!vmax || !vslack) return failed();
  // The slack's virtual amount, not its base amount, comes off the base amount max.
  if (*vslack > max) return failed();
  const std::uint64_t start = max - *vslack;

  // Near the start and the proportional amount.
  if (a1 > UINT64_MAX - 16) return failed();
  std::uint64_t lo = a1, hi = a1 + 16;
  bool bisect = true;
  for (std::uint64_t k = 0; k <= 3; ++k) {
    if (start < k) return failed();
    if (const auto r = holds(start - k); r && *r) return found();
    if (a1 > UINT64_MAX - k) return failed();
    if (const auto r = holds(a1 + k); r && *r) return found();
    if (!bisect) continue;
    const std::uint64_t mid = lo + (hi - lo) / 2;
    t.vault_amount = mid;
    const auto above = curve_at_or_above(t);
    if (!above) {
      bisect = false;
      continue;
    }
    if (*above) {
      hi = mid;
    } else {
      lo = mid;
    }
    if (hi - lo > 1) continue;
    if (lo == UINT64_MAX) return failed();
    for (const std::uint64_t candidate : {mid + 1, mid}) {
      const auto r = holds(candidate);
      if (!r) return failed();
      if (*r) return found();
    }
  }

  // What the token side could give up at vmax with nothing paid in.
  const std::uint64_t margin = deposit_margin(rho);
  const std::uint64_t high = *vslack > UINT64_MAX - margin ? UINT64_MAX : *vslack + margin;
  const std::uint64_t m =
      solve_out_given_in(t.curvature, t.unit_scale, 0, t.numeraire_reserve, *vmax,
                         t.numeraire_offset, t.token_offset, SwapHint{1, high})
          .value_or(0);
  const auto m_base = from_virtual_amount(t, m, true);
  if (!m_base || *m_base > max) return failed();
  const std::uint64_t b = max - *m_base;
  const auto r = holds(b);
  if (!r) return failed();
  if (*r) return found();

  if (window_search(t, b, false) == Search::Found) return found();
  return failed();
}

}  // namespace kestrom::pools::numeraire
