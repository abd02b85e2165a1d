/*
 * Plans balancing swaps for a deposit by bisecting on the ratio mid that each token's remaining
 * deposit should bear to its vault. Each pass copies the scaled token state, pairs the
 * lowest-index surplus token with the lowest-index deficit token, and simulates one exact-input or
 * exact-output swap on the curve estimate. It repeats until every token is within eps of mid times
 * its vault, or only surpluses or only deficits remain. Those last two cases raise the lower bound
 * or lower the upper bound, and the next pass restarts from the unmodified state.
 */
#include "pools/numeraire/planner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pools/numeraire/curve.h"

namespace kestrom::pools::numeraire {
namespace {

// Per-token values in units of 10^estimate_decimals: a is the deposit not yet used, x the vault, y
// the numeraire reserve, and w, c, p, q the unit scale, curvature, token offset and numeraire
// offset fed to the curve estimate.
struct Working {
  double a = 0, x = 0, y = 0, w = 0, c = 0, p = 0, q = 0;
};

}  // namespace

Result<DepositRoutes> plan_deposit_routes(const NumerairePool& pool,
                                          const std::array<std::uint64_t, MAX_TOKENS>& deposit) {
  if (pool.token_count > MAX_TOKENS) return fail(program_fault("more than 10 tokens"));
  const std::size_t n = pool.token_count;
  const double s = std::pow(10.0, pool.estimate_decimals);
  std::array<Working, MAX_TOKENS> tokens{};
  double low_bound = 1.0, high_bound = 0.0, total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const NumeraireToken& t = pool.tokens[i];
    Working& k = tokens[i];
    k.a = static_cast<double>(KESTROM_TRY(to_virtual_amount(t, deposit[i], true))) / s;
    k.x = static_cast<double>(KESTROM_TRY(virtual_vault_amount(t))) / s;
    k.y = static_cast<double>(t.numeraire_reserve) / s;
    k.w = static_cast<double>(t.unit_scale) / s;
    k.c = static_cast<double>(t.curvature) / s;
    k.p = static_cast<double>(t.token_offset) / s;
    k.q = static_cast<double>(t.numeraire_offset) / s;
    low_bound = std::min(low_bound, t.plan_bound_low);
    high_bound = std::max(high_bound, t.plan_bound_high);
    total += k.a;
  }
  // r is the lowest plan_bound_low over the highest plan_bound_high across the tokens; with no
  // tokens it is infinite, and the n == 0 check below then fails the plan.
  const double r = n == 0 ? std::numeric_limits<double>::infinity() : low_bound / high_bound;
  const double f = static_cast<double>(pool.swap_ratio_numerator) /
                   static_cast<double>(pool.swap_ratio_denominator);
  const double tau = static_cast<double>(pool.total_numeraire) / s;
  const double eps = 0.5 / s;

  // The starting bracket is the deposit's share of the total numeraire, narrowed below by f and r
  // and widened above by r; a bracket that starts crossed gives no swaps.
  double rho_low = f * (total / tau) * r;
  double rho_high = (total / tau) / r;
  DepositRoutes routes;
  if (rho_low > rho_high) return routes;
  double mid = (rho_low + rho_high) * 0.5;
  // mid = −1 would make the 1 + mid divisors below zero.
  if (mid == -1.0 || n == 0) return fail(NumeraireError::OutputTooBig);

  while (true) {
    std::array<Working, MAX_TOKENS> cur = tokens;
    std::size_t made = 0;
    while (true) {
      std::optional<std::size_t> a, b;
      double surplus = 0, deficit = 0;
      for (std::size_t i = 0; i < n && !(a && b); ++i) {
        const double delta = cur[i].a - cur[i].x * mid;
        if (std::fabs(delta) <= eps) continue;
        if (delta > 0 && !a) {
          a = i;
          surplus = delta;
        } else if (delta < 0 && !b) {
          b = i;
          deficit = -delta;
        }
      }
      if (!a && !b) return routes;
      if (!a) {
        rho_high = mid - (r / tau) * deficit * f;
        break;
      }
      if (!b) {
        rho_low = mid + (r / tau) * surplus * f;
        break;
      }
      Working& src = cur[*a];
      Working& dst = cur[*b];
      // The code is source × 10 + destination: 1 → 2 gives 12, which ROUTE_EXACT_IN turns into
      // 0x8C.
      const auto code_base = static_cast<std::uint8_t>(10 * *a + *b);
      // Exact input first: the surplus share z leaves the source.
      const double z = surplus / (1.0 + mid);
      const double n1 = curve_move_estimate(src.w, src.c, src.p, src.q, src.x + f * z, src.y);
      double o = 0;
      // n1 is the numeraire the source releases for the input f × z, and o the destination tokens
      // bought with it, with the offsets swapped to run that curve from the numeraire side; the
      // exact input is used only if neither exceeds what its side holds.
      const bool exact_in =
          n1 <= src.y &&
          (o = curve_move_estimate(dst.w, dst.c, dst.q, dst.p, dst.y + n1, dst.x)) <= dst.x;
      if (exact_in) {
        src.a -= z;
        src.x += z;
        src.y -= n1;
        dst.a += o;
        dst.x -= o;
        dst.y += n1;
        routes.codes[made] = code_base | ROUTE_EXACT_IN;
        // The scaled share goes back to base units rounding down: the source's units for an exact
        // input, the destination's for an exact output.
        routes.amounts[made] =
            KESTROM_TRY(from_virtual_amount(pool.tokens[*a], saturating_u64(z * s), true));
      } else {
        // Exact output: the deficit share w enters the destination.
        const double w = deficit / (1.0 + mid);
        if (w > dst.x) return fail(NumeraireError::InsufficientLiquidity);
        const double n2 = curve_move_estimate(dst.w, dst.c, dst.p, dst.q, dst.x - w, dst.y);
        if (n2 > src.y) return fail(NumeraireError::InsufficientLiquidity);
        // x_in is the source input that yields n2 numeraire, divided by f to gross it up; the
        // source's remaining deposit must exceed it.
        const double x_in =
            curve_move_estimate(src.w, src.c, src.q, src.p, src.y - n2, src.x) / f;
        if (src.a <= x_in) return fail(NumeraireError::InsufficientLiquidity);
        src.a -= x_in;
        src.x += x_in;
        src.y -= n2;
        dst.a += w;
        dst.x -= w;
        dst.y += n2;
        routes.codes[made] = code_base;
        routes.amounts[made] =
            KESTROM_TRY(from_virtual_amount(pool.tokens[*b], saturating_u64(w * s), true));
      }
      // A pass that makes n routes without settling leaves both bounds unchanged, so next equals
      // mid below and the plan fails.
      if (++made == n) break;
    }
    const double next = (rho_low + rho_high) * 0.5;
    if (rho_low > rho_high) return routes;
    // A bisection that no longer moves (or whose bounds are not numbers) has no plan.
    if (next == mid || std::isnan(next)) return fail(NumeraireError::OutputTooBig);
    mid = next;
  }
}

}  // namespace kestrom::pools::numeraire
