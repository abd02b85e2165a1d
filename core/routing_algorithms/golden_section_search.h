#pragma once
// Golden-section searches for the best two-way and three-way split of an amount cut into 100
// one-percent pieces. A split is valued by routing its pieces afresh or, when the two nearest
// splits already valued took the same routes, by re-quoting those routes with the new amounts.

#include <cstdint>
#include <functional>
#include <optional>

#include "base/error.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/records.h"
#include "core/routing_algorithms/partition_pieces.h"

namespace kestrom::core {

// The probe distance of a bracket of width w: ceil(w / 1.618034), computed in single precision
// and converted back with saturation.
std::uint64_t golden_section_distance(std::uint64_t w);

// The value of the split at x, given the results of the nearest probes already valued on each
// side (null when there is none).
using GoldenSectionObjective = std::function<Result<std::optional<PiecewiseBellmanFordResult>>(
    std::uint64_t x, const PiecewiseBellmanFordResult* left,
    const PiecewiseBellmanFordResult* right)>;

struct GoldenSectionInput {
  std::optional<PiecewiseBellmanFordResult> initial_best{};
  std::uint64_t upper_bound = 0;  // the search runs over the whole numbers of [0, upper_bound]
  SwapMode swap_mode = SwapMode::ExactIn;
  // For the warning about a search that stopped early.
  Pubkey source{};
  Pubkey destination{};
  bool is_canary_or_preprod = false;
};

// The best of the initial best and the probes, or the first error of the objective.
Result<std::optional<PiecewiseBellmanFordResult>> golden_section_search(
    GoldenSectionInput input, const GoldenSectionObjective& objective);

// Whether both results are present and take the same pools between the same mints, route by
// route and leg by leg (amounts aside).
bool same_routes(const PiecewiseBellmanFordResult* p, const PiecewiseBellmanFordResult* q);

// The best split of `amount` over two routes (x percent to the first).
Result<std::optional<PiecewiseBellmanFordResult>> route_by_golden_section_search(
    const AmmQuoteContext& context, std::uint64_t amount, bool is_canary_or_preprod,
    const PieceSearchTemplate& search, PieceCache& cache);

// The best split of `amount` over three routes: an inner search over the rest per outer probe.
Result<std::optional<PiecewiseBellmanFordResult>> route_by_three_split_golden_section_search(
    const AmmQuoteContext& context, std::uint64_t amount, bool is_canary_or_preprod,
    const PieceSearchTemplate& search, PieceCache& cache);

}  // namespace kestrom::core
