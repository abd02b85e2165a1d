#pragma once
// The operations that value a split of an amount over several routes: quoting a list of piece
// amounts as consecutive single routes that see the pools the earlier pieces use, merging the
// legs of all pieces into one plan with one leg per pool, re-quoting known routes with new
// piece amounts, and cutting an amount into pieces and the pieces into routes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/amm_metadata.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/records.h"
#include "core/route/adjacency_map.h"
#include "core/route/route_map.h"
#include "core/route/token_route_segments.h"
#include "core/routing_algorithms/single_route.h"

namespace kestrom::core {

// Log target of the split-routing messages.
inline constexpr const char* ROUTE_BY_PARTITION_TARGET =
    "kestrom_core::routing_algorithms::route_by_partition";

// What every piece's route search shares: handed unchanged to each single-route search. All
// borrowed; the budget is written (its remaining budget follows the pools earlier pieces use).
struct PieceSearchTemplate {
  const TokenRouteSegments* token_route_segments = nullptr;
  Pubkey source{};
  Pubkey destination{};
  RouteBudget* budget = nullptr;
  bool restrict_intermediate_tokens = false;
  const PubkeySet* intermediate_tokens = nullptr;  // null counts as empty
  const AmmMetadataMap* amm_key_to_amm_metadata_map = nullptr;
  const RouteMap* route_map = nullptr;
  const AdjacencyMap* adjacency_map = nullptr;
  bool restrict_intermediate_token_sequencing = true;
};

// The route searches of the pieces of one split-routing call, keyed by the amounts of the
// pieces up to and including the searched one: a piece's search depends only on its amount and
// on the pools the earlier pieces use. A piece without a route is cached too.
class PieceCache {
 public:
  explicit PieceCache(bool enabled) : enabled_(enabled) {}

  bool enabled() const { return enabled_; }
  // The cached search of the last piece of `prefix`, or null when there is none (or the cache
  // is off).
  const std::optional<SingleRouteResult>* find(std::span<const std::uint64_t> prefix) const;
  void store(std::span<const std::uint64_t> prefix, std::optional<SingleRouteResult> outcome);
  std::size_t size() const { return entries_.size(); }

 private:
  struct PrefixHash {
    std::size_t operator()(const std::vector<std::uint64_t>& prefix) const noexcept;
  };
  bool enabled_;
  // The piece index is the prefix's length less one, so the prefix alone is the key.
  std::unordered_map<std::vector<std::uint64_t>, std::optional<SingleRouteResult>, PrefixHash>
      entries_;
};

struct PieceRequest {
  std::span<const std::uint64_t> pieces;  // searched in order
  const PieceSearchTemplate* search = nullptr;
  PieceCache* cache = nullptr;
};

// Quotes each piece as a single route from the template's source to its destination, each
// seeing the pools the earlier pieces use. None in ExactOut when a piece found no route; in
// ExactIn such a result is returned with `has_empty_route` set and the routed pieces' total.
Result<std::optional<PiecewiseBellmanFordResult>> quote_pieces(const AmmQuoteContext& context,
                                                               const PieceRequest& request);

// Adds each leg to the entry of its pool, summing the four amounts of legs through the same
// pool (same direction); the first leg's fee and underlying liquidities stay.
Result<void> merge_trades(UsedPoolMap& used_pools, std::span<const Trade> legs);

// The merged legs reachable from `source`, each after every leg that feeds its input mint, and
// the total that reaches `destination` (saturating at the u64 maximum).
std::pair<std::uint64_t, std::vector<Trade>> build_plan(UsedPoolMap used_pools,
                                                        const Pubkey& source,
                                                        const Pubkey& destination);

// Quotes the routes of `result` leg by leg through the same pools with new piece amounts, one
// amount per route, without searching. None when `result` is none.
Result<std::optional<PiecewiseBellmanFordResult>> quote_partition_routes(
    const AmmQuoteContext& context, std::optional<PiecewiseBellmanFordResult> result,
    std::span<const std::uint64_t> pieces, const Pubkey& source, const Pubkey& destination);

// `n` pieces of `amount`, the first `amount % n` one larger than the others; empty for n = 0.
std::vector<std::uint64_t> split_amount(std::uint64_t amount, std::uint64_t n);

// Every way to write n as k positive parts in non-increasing order, each at most `bound` (n when
// absent), largest first part first.
std::vector<std::vector<std::uint64_t>> integer_partitions(
    std::uint64_t n, std::uint64_t k, std::optional<std::uint64_t> bound = std::nullopt);

// The amount of each part of `partition`: the sum of the next `part` pieces. The parts should
// add up to the number of pieces; pieces past the end count as 0.
std::vector<std::uint64_t> partition_amounts(std::uint64_t amount,
                                             std::span<const std::uint64_t> pieces,
                                             std::span<const std::uint64_t> partition);

// Whether `candidate` replaces `incumbent` (null: there is none) as the best split. A result
// that leaves a piece unrouted cannot be answered, so it never replaces one that routes the
// whole amount, and one that routes the whole amount always replaces it. Otherwise only the
// totals count: strictly larger in ExactIn, strictly smaller in ExactOut, and without an
// incumbent above 0 (ExactIn) or below the u64 maximum (ExactOut).
bool replaces_best(const PiecewiseBellmanFordResult& candidate,
                   const PiecewiseBellmanFordResult* incumbent, SwapMode swap_mode);

// Whether total `a` beats total `b` strictly.
constexpr bool better_route_amount(std::uint64_t a, std::uint64_t b, SwapMode swap_mode) {
  return swap_mode == SwapMode::ExactOut ? a < b : a > b;
}

// Debug texts for the log messages.
std::string debug_string(const Trade& trade);
std::string debug_string(std::span<const Trade> legs);
std::string debug_string(const std::optional<PiecewiseBellmanFordResult>& result);
std::string debug_string(const Result<std::optional<PiecewiseBellmanFordResult>>& outcome);

}  // namespace kestrom::core
