/*
 * Prices an amount along the best single route, then tries splits over up to max_split routes and
 * keeps the strictly best. It first builds an adjacency map and route map from the source within
 * the hop limit. After the single pass, the route map is narrowed, and splits run either by
 * golden-section search for two or three routes or by a grid of bucket partitions for each split
 * count from 2 up. Every split result goes through an Incumbent, which keeps the best by
 * replaces_best and pushes each displaced best into a TopNRoutes of top_n - 1 runner-ups. One
 * PieceCache serves every pass.
 */
#include "core/routing_algorithms/route_by_partition.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "core/route/adjacency_map.h"
#include "core/route/route_map.h"
#include "core/router_error.h"
#include "core/routing_algorithms/golden_section_search.h"
#include "core/routing_algorithms/partition_pieces.h"

namespace kestrom::core {

namespace {

using Outcome = std::optional<PiecewiseBellmanFordResult>;

// The best result so far and the runner-ups it displaced.
class Incumbent {
 public:
  // top_n 3 keeps two runner-ups, and top_n below 2 keeps none.
  Incumbent(SwapMode swap_mode, std::uint64_t top_n) : swap_mode_(swap_mode) {
    if (top_n >= 2) runner_ups_.emplace(top_n - 1, swap_mode);
  }

  // The initial result is taken without replaces_best, so even a zero or partly routed single
  // route stands until a split beats it.
  void set_initial(Outcome result) { best_ = std::move(result); }

  // Takes `candidate` as the best when it beats it; a displaced best becomes a runner-up.
  void offer(PiecewiseBellmanFordResult candidate) {
    // Ties keep the current best, so the single route wins ties against splits. A losing candidate
    // is dropped, not kept as a runner-up.
    if (!replaces_best(candidate, best_ ? &*best_ : nullptr, swap_mode_)) return;
    if (best_ && runner_ups_) runner_ups_->push_route(std::move(*best_));
    best_ = std::move(candidate);
  }

  Outcome& best() { return best_; }
  std::optional<TopNRoutes>& runner_ups() { return runner_ups_; }

 private:
  SwapMode swap_mode_;
  Outcome best_;
  std::optional<TopNRoutes> runner_ups_;
};

}  // namespace

Result<RouteByPartitionResult> route_by_partition(const AmmQuoteContext& context,
                                                  SwapMode swap_mode, std::uint64_t top_n,
                                                  bool is_canary_or_preprod,
                                                  RouteByPartitionParams params) {
  const TokenRouteSegments& segments = *params.token_route_segments;
  const Pubkey& source = params.source_mint;
  const Pubkey& destination = params.destination_mint;
  const std::size_t max_hops = params.budget.max_hops();
  PieceCache cache(params.use_piece_cache);
  // A static empty set keeps the reference below valid when no intermediate tokens are given.
  static const PubkeySet no_tokens;
  const PubkeySet& intermediate_tokens =
      params.intermediate_tokens ? *params.intermediate_tokens : no_tokens;

  // The source is added so the restricted maps still admit the starting mint.
  std::optional<PubkeySet> allowed;
  if (params.restrict_intermediate_tokens) {
    allowed = intermediate_tokens;
    allowed->insert(source);
  }
  const std::optional<AdjacencyMap> adjacency_map =
      build_adjacency_map(segments, source, destination, max_hops, allowed ? &*allowed : nullptr);
  const AdjacencyMap* adjacency = adjacency_map ? &*adjacency_map : nullptr;
  RouteMap route_map = build_route_map(segments, adjacency, source, destination, max_hops,
                                       allowed ? &*allowed : nullptr);
  // No entry for the source means no path within max hops.
  if (!route_map.contains(source))
    return fail(RouterError(RouterError::NoRoutesFound{}).to_error());

  PieceSearchTemplate search{
      .token_route_segments = &segments,
      .source = source,
      .destination = destination,
      .budget = &params.budget,
      .restrict_intermediate_tokens = params.restrict_intermediate_tokens,
      .intermediate_tokens = &intermediate_tokens,
      .amm_key_to_amm_metadata_map = params.amm_key_to_amm_metadata_map,
      .route_map = &route_map,
      .adjacency_map = adjacency,
      .restrict_intermediate_token_sequencing = params.restrict_intermediate_token_sequencing};

  // The best single route for the whole amount.
  const std::uint64_t whole[] = {params.amount};
  // Errors of the single pass fail the whole call, but an empty outcome continues to the splits.
  Outcome single = KESTROM_TRY(quote_pieces(context, PieceRequest{whole, &search, &cache}));
  std::optional<std::unordered_map<Pubkey, std::string>> most_reliable_market_logs;
  if (single) most_reliable_market_logs = single->most_reliable_market_logs;
  // The split passes record no most-reliable logs.
  AmmQuoteContext split_context = context;
  split_context.record_logs = false;

  // Without the intermediate restriction, the splits may still only pass through the
  // intermediate tokens and those of the best single route.
  if (!params.restrict_intermediate_tokens) {
    // Legs after the first start at the single route's intermediate mints, so S→A→T adds A. search
    // points at route_map, so the split passes see this narrowed map.
    PubkeySet narrowed = intermediate_tokens;
    if (single) {
      for (std::size_t i = 1; i < single->plan.size(); ++i) narrowed.insert(single->plan[i].u);
    }
    route_map = build_route_map(segments, adjacency, source, destination, max_hops, &narrowed);
  }

  Incumbent incumbent(swap_mode, top_n);
  incumbent.set_initial(single);
  KLOG_DEBUG(ROUTE_BY_PARTITION_TARGET, "k: 1, piecewise_bf_result: {}", debug_string(single));

  // Only split limits of 2 and 3 run a search here. A failed or empty split search is ignored and
  // leaves the single route.
  if (params.partition_algo == PartitionAlgo::GoldenSection) {
    Result<Outcome> split;
    if (params.max_split == 2) {
      split = route_by_golden_section_search(split_context, params.amount, is_canary_or_preprod,
                                             search, cache);
    } else if (params.max_split == 3) {
      split = route_by_three_split_golden_section_search(split_context, params.amount,
                                                         is_canary_or_preprod, search, cache);
    }
    if (split && *split) incumbent.offer(std::move(**split));
  } else {
    // 100 over the bucket size, rounded down: 10% gives 10 buckets, and 30% gives 3.
    const std::uint64_t buckets =
        100 / effective_bucket_size_percentage(params.bucket_size_percentage);
    for (std::uint64_t k = 2; k <= params.max_split; ++k) {
      const std::vector<std::uint64_t> pieces = split_amount(params.amount, buckets);
      Result<Outcome> best_k = Outcome{};
      // With 10 buckets, k = 2 tries 5 partitions and k = 3 tries 8. A k above the bucket count
      // has no partitions and adds nothing.
      for (const auto& partition : integer_partitions(buckets, k)) {
        KLOG_DEBUG(ROUTE_BY_PARTITION_TARGET, "partition: {}", partition);
        const std::vector<std::uint64_t> amounts =
            partition_amounts(params.amount, pieces, partition);
        Result<Outcome> r = quote_pieces(split_context, PieceRequest{amounts, &search, &cache});
        // The first failing quote ends this k with its error, which the offer below skips; larger
        // k still run.
        if (!r) {
          best_k = std::move(r);
          break;
        }
        if (*r && replaces_best(**r, *best_k ? &**best_k : nullptr, swap_mode)) {
          *best_k = std::move(*r);
        }
      }
      KLOG_DEBUG(ROUTE_BY_PARTITION_TARGET, "k: {}, piecewise_bf_result: {}", k,
                 debug_string(best_k));
      if (best_k && *best_k) incumbent.offer(std::move(**best_k));
    }
  }

  Outcome& best = incumbent.best();
  if (!best) return fail(RouterError(RouterError::CouldNotFindAnyRoute{}).to_error());
  // Only a partly routed best fails here, so an unrouted remainder is never returned as a plan.
  if (best->has_empty_route) {
    return fail(RouterError(RouterError::RoutePlanDoesNotConsumeAllTheAmount{}).to_error());
  }
  // The logs come from the single-route pass, whichever result won.
  return RouteByPartitionResult{.plan = std::move(best->plan),
                                .top_routes = std::move(incumbent.runner_ups()),
                                .route_amount = best->route_amount,
                                .most_reliable_market_logs = std::move(most_reliable_market_logs)};
}

}  // namespace kestrom::core
