/*
 * Golden-section search over how many of 100 pieces of an amount go to the first route, used to
 * choose two-way and three-way splits. `golden_section_search` narrows a bracket [a, b] with two
 * probes a < x1 < x2 < b. An objective callback prices each probe and receives the outcomes found
 * at the probe's neighbours, and the best outcome seen is kept through `replaces_best`. The
 * two-way router reprices the neighbours' routes when the two agree and otherwise quotes the
 * pieces through the shared cache. The three-way router runs a second search over the remainder
 * inside each outer probe.
 */
#include "core/routing_algorithms/golden_section_search.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/log.h"

namespace kestrom::core {

namespace {

// Log targets of the search and of the two routers' objectives.
constexpr const char* GSS_TARGET = "kestrom_core::routing_algorithms::golden_section_search";
constexpr const char* TWO_WAY_TARGET =
    "kestrom_core::routing_algorithms::route_by_golden_section_search";
constexpr const char* THREE_WAY_TARGET =
    "kestrom_core::routing_algorithms::route_by_three_split_golden_section_search";

// Probe distance is ceil(w / PHI): for w = 100, 100 / 1.618034 ≈ 61.8 gives 62, so the first
// probes are x1 = 38 and x2 = 62.
constexpr float PHI = 1.618034f;
// The amount is split into this many pieces, and a probe counts whole pieces, not base units.
constexpr std::uint64_t PIECES = 100;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

using Outcome = std::optional<PiecewiseBellmanFordResult>;

// Gives null for an empty outcome, the form `replaces_best` and the objectives expect.
const PiecewiseBellmanFordResult* ptr(const Outcome& r) {
  return r ? &*r : nullptr;
}

}  // namespace

// Computed in float, so very large widths round. A result at or above 2^64 is clamped to the
// largest u64 instead of overflowing the cast.
std::uint64_t golden_section_distance(std::uint64_t w) {
  const float d = std::ceil(static_cast<float>(w) / PHI);
  if (!(d > 0.0f)) return 0;  // negative or NaN
  if (d >= 18446744073709551616.0f) return U64_MAX;
  return static_cast<std::uint64_t>(d);
}

Result<Outcome> golden_section_search(GoldenSectionInput input,
                                      const GoldenSectionObjective& objective) {
  const SwapMode mode = input.swap_mode;
  std::uint64_t a = 0;
  std::uint64_t b = input.upper_bound;
  std::uint64_t x2 = golden_section_distance(b);
  std::uint64_t x1 = b - x2;

  // The first two probes have no neighbours, so their objectives must quote from scratch.
  Outcome f1 = KESTROM_TRY(objective(x1, nullptr, nullptr));
  Outcome f2 = KESTROM_TRY(objective(x2, nullptr, nullptr));
  Outcome best = std::move(input.initial_best);
  Outcome left_end;
  Outcome right_end;
  // `successes` holds the last round in which both probes had outcomes; it is used only in the
  // early-exit warning.
  std::uint64_t counter = 1;
  std::uint64_t successes = 0;

  auto offer = [&](const PiecewiseBellmanFordResult& candidate) {
    if (replaces_best(candidate, ptr(best), mode)) best = candidate;
  };
  // True when the narrowed bracket can no longer hold a < x1 < x2 < b or is under 2 wide; the next
  // probe is then not evaluated.
  auto bracket_closed = [&] { return b - a < 2 || x2 >= b || a >= x1 || x1 >= x2; };

  if (b - a > 1) {
    while (x2 < b && a < x1 && x1 < x2) {
      // Without two outcomes the probes cannot be compared, so whichever exists is offered and the
      // search stops early.
      if (!f1 || !f2) {
        if (f1) offer(*f1);
        if (f2) offer(*f2);
        break;
      }
      successes = counter;
      if (better_route_amount(f1->route_amount, f2->route_amount, mode)) {
        // The optimum lies left of x2.
        offer(*f1);
        // The dropped probe's outcome becomes the new right end, and it is passed as the right
        // neighbour when a later probe is priced.
        right_end = std::move(f2);
        b = x2;
        x2 = x1;
        f2 = std::move(f1);
        // For example, [0, 100] with x1 = 38 and x2 = 62 narrows to b = 62, x2 = 38 and x1 = 62 −
        // ceil(62 / PHI) = 62 − 39 = 23.
        x1 = b - golden_section_distance(b - a);
        if (bracket_closed()) break;
        // The new x1 lies between the left end's outcome and the old x1's outcome, so these are
        // its neighbours.
        f1 = KESTROM_TRY(objective(x1, ptr(left_end), ptr(f2)));
      } else {
        // The optimum lies right of x1; equal totals move the bracket right too.
        offer(*f2);
        left_end = std::move(f1);
        a = x1;
        x1 = x2;
        f1 = std::move(f2);
        x2 = a + golden_section_distance(b - a);
        if (bracket_closed()) break;
        f2 = KESTROM_TRY(objective(x2, ptr(f1), ptr(right_end)));
      }
      KLOG_DEBUG(GSS_TARGET, "{} {} {} {}", a, x1, x2, b);
      ++counter;
      if (b - a < 2) break;
    }
  }

  // The search counts as converged when the bracket has closed; stopping because a probe had no
  // outcome leaves it unconverged, and the warning is logged only on canary or preprod.
  const bool converged = b - a <= 1 || a >= x1 || x1 >= x2 || x2 >= b;
  if (input.is_canary_or_preprod && !converged) {
    KLOG_WARN(GSS_TARGET, "GSS stats: exited early. {} quote success count for {}-{} swaps",
              successes, input.source, input.destination);
  }
  // Either the initial best or an outcome offered here; it stays empty when neither exists.
  return best;
}

// Routes match only when both outcomes exist, have the same number of routes, and every route has
// the same steps, compared by e, u and v. A missing neighbour therefore never lets a probe reuse
// routes.
bool same_routes(const PiecewiseBellmanFordResult* p, const PiecewiseBellmanFordResult* q) {
  if (!p || !q || p->routes.size() != q->routes.size()) return false;
  for (std::size_t i = 0; i < p->routes.size(); ++i) {
    const auto& x = p->routes[i];
    const auto& y = q->routes[i];
    if (x.size() != y.size()) return false;
    for (std::size_t j = 0; j < x.size(); ++j) {
      if (x[j].e != y[j].e || x[j].u != y[j].u || x[j].v != y[j].v) return false;
    }
  }
  return true;
}

Result<Outcome> route_by_golden_section_search(const AmmQuoteContext& context, std::uint64_t amount,
                                               bool is_canary_or_preprod,
                                               const PieceSearchTemplate& search,
                                               PieceCache& cache) {
  // Probe x gives x pieces to the first route and 100 − x to the second; `partition_amounts` turns
  // those counts into amounts.
  const std::vector<std::uint64_t> pieces = split_amount(amount, PIECES);
  auto objective = [&](std::uint64_t x, const PiecewiseBellmanFordResult* p,
                       const PiecewiseBellmanFordResult* q) -> Result<Outcome> {
    const std::uint64_t partition[] = {x, PIECES - x};
    const std::vector<std::uint64_t> amounts = partition_amounts(amount, pieces, partition);
    // When both neighbours took the same routes, the probe between them is priced on those routes
    // only, without a new route search.
    if (same_routes(p, q)) {
      KLOG_DEBUG(TWO_WAY_TARGET, "routes are similar");
      return quote_partition_routes(context, *p, amounts, search.source, search.destination);
    }
    KLOG_DEBUG(TWO_WAY_TARGET, "routes are different");
    return quote_pieces(context, PieceRequest{amounts, &search, &cache});
  };
  return golden_section_search(GoldenSectionInput{.upper_bound = PIECES,
                                                  .swap_mode = context.swap_mode(),
                                                  .source = search.source,
                                                  .destination = search.destination,
                                                  .is_canary_or_preprod = is_canary_or_preprod},
                               objective);
}

Result<Outcome> route_by_three_split_golden_section_search(const AmmQuoteContext& context,
                                                           std::uint64_t amount,
                                                           bool is_canary_or_preprod,
                                                           const PieceSearchTemplate& search,
                                                           PieceCache& cache) {
  const std::vector<std::uint64_t> pieces = split_amount(amount, PIECES);
  const SwapMode mode = context.swap_mode();
  const GoldenSectionInput outer_input{.upper_bound = PIECES,
                                       .swap_mode = mode,
                                       .source = search.source,
                                       .destination = search.destination,
                                       .is_canary_or_preprod = is_canary_or_preprod};

  // F(x): the best split that gives x pieces to the first route and the rest r to the others.
  auto outer = [&](std::uint64_t x, const PiecewiseBellmanFordResult* p,
                   const PiecewiseBellmanFordResult* q) -> Result<Outcome> {
    const std::uint64_t r = PIECES - x;
    GoldenSectionInput inner_input = outer_input;
    inner_input.upper_bound = r;
    auto three_way = [&](std::uint64_t y) {
      const std::uint64_t partition[] = {x, y, r - y};
      return partition_amounts(amount, pieces, partition);
    };

    // Only when the outer probe's neighbours agree are their routes reused for every inner probe.
    if (same_routes(p, q)) {
      KLOG_DEBUG(THREE_WAY_TARGET, "top: routes are similar");
      const PiecewiseBellmanFordResult& known = *p;
      auto inner = [&](std::uint64_t y, const PiecewiseBellmanFordResult*,
                       const PiecewiseBellmanFordResult*) -> Result<Outcome> {
        // The inner bracket starts at r, so a larger y would give a negative third part.
        if (y > r) return fail("x cannot be bigger than right partition");
        Result<Outcome> requoted =
            quote_partition_routes(context, known, three_way(y), search.source, search.destination);
        if (requoted) return requoted;
        // The known routes do not take this split: a total that never wins.
        PiecewiseBellmanFordResult losing = known;
        // A failed repricing returns a total that never wins, instead of an empty outcome, so the
        // inner search keeps narrowing rather than stopping.
        losing.route_amount = mode == SwapMode::ExactOut ? U64_MAX : 0;
        return losing;
      };
      return golden_section_search(std::move(inner_input), inner);
    }

    KLOG_DEBUG(THREE_WAY_TARGET, "top: routes are different");
    const std::uint64_t two_way_partition[] = {x, r};
    const std::vector<std::uint64_t> two_way = partition_amounts(amount, pieces, two_way_partition);
    // The inner search starts with the two-way split {x, r} as its best, so a three-way split is
    // kept only when `replaces_best` prefers it.
    inner_input.initial_best =
        KESTROM_TRY(quote_pieces(context, PieceRequest{two_way, &search, &cache}));
    auto inner = [&](std::uint64_t y, const PiecewiseBellmanFordResult* p2,
                     const PiecewiseBellmanFordResult* q2) -> Result<Outcome> {
      if (y > r) return fail("x cannot be bigger than right partition");
      const std::vector<std::uint64_t> amounts = three_way(y);
      if (same_routes(p2, q2)) {
        KLOG_DEBUG(THREE_WAY_TARGET, "routes are similar");
        return quote_partition_routes(context, *p2, amounts, search.source, search.destination);
      }
      KLOG_DEBUG(THREE_WAY_TARGET, "routes are different");
      return quote_pieces(context, PieceRequest{amounts, &search, &cache});
    };
    return golden_section_search(std::move(inner_input), inner);
  };
  // The outer search's best, over all its probes' inner results, is the three-way router's answer.
  return golden_section_search(outer_input, outer);
}

}  // namespace kestrom::core
