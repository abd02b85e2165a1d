/*
 * Values splits of an amount over several routes. quote_pieces walks the pieces in order; each
 * piece's route comes from PieceCache, keyed by the amounts of the pieces so far, or else from a
 * fresh best_single_route search. Each route's legs are merged into one UsedPoolMap, so later
 * pieces see the pools earlier ones use. build_plan then orders the merged legs and totals what
 * reaches the destination. quote_partition_routes re-quotes fixed routes with new amounts through
 * the same merge and build steps. The remaining helpers cut amounts into pieces and parts, decide
 * which result is best, and format results for the logs.
 */
#include "core/routing_algorithms/partition_pieces.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"

namespace kestrom::core {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Used for the destination total in build_plan, so a sum past the u64 maximum becomes the maximum
// instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? U64_MAX : sum;
}

}  // namespace

std::size_t PieceCache::PrefixHash::operator()(
    const std::vector<std::uint64_t>& prefix) const noexcept {
  // Seeding with the length and mixing each amount into the running value in order makes the hash
  // order-dependent, so [1, 2] and [2, 1] usually differ.
  std::size_t h = prefix.size();
  for (const std::uint64_t amount : prefix) {
    h ^= std::hash<std::uint64_t>{}(amount) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

const std::optional<SingleRouteResult>* PieceCache::find(
    std::span<const std::uint64_t> prefix) const {
  if (!enabled_) return nullptr;
  // The keys are vectors, so the span is copied for the lookup; its cost grows with the prefix
  // length.
  auto it = entries_.find(std::vector<std::uint64_t>(prefix.begin(), prefix.end()));
  // The pointer refers to the map's own element; unordered_map keeps element references across
  // later inserts, and a later store of the same prefix replaces the value in place.
  return it == entries_.end() ? nullptr : &it->second;
}

void PieceCache::store(std::span<const std::uint64_t> prefix,
                       std::optional<SingleRouteResult> outcome) {
  if (!enabled_) return;
  // Storing a prefix that is already present overwrites its outcome.
  entries_.insert_or_assign(std::vector<std::uint64_t>(prefix.begin(), prefix.end()),
                            std::move(outcome));
}

Result<std::optional<PiecewiseBellmanFordResult>> quote_pieces(const AmmQuoteContext& context,
                                                               const PieceRequest& request) {
  // The request's search and cache pointers must both be non-null.
  const PieceSearchTemplate& search = *request.search;
  UsedPoolMap used_pools;
  PiecewiseBellmanFordResult result;
  result.routes.reserve(request.pieces.size());
  // The prefix grows by one amount per piece, so each piece's cache key also encodes the pieces
  // before it.
  std::vector<std::uint64_t> prefix;
  prefix.reserve(request.pieces.size());
  KLOG_DEBUG(ROUTE_BY_PARTITION_TARGET, "pieces: {}", request.pieces);

  for (std::size_t i = 0; i < request.pieces.size(); ++i) {
    const std::uint64_t amount = request.pieces[i];
    prefix.push_back(amount);
    // Runs before every piece's search, including the first with no pools yet, using the pools
    // merged so far; an error ends the whole quote.
    KESTROM_TRY(search.budget->reserve_used_pools(used_pools, *search.amm_key_to_amm_metadata_map));

    std::optional<SingleRouteResult> searched;
    const std::optional<SingleRouteResult>* route = request.cache->find(prefix);
    if (route) {
      KLOG_DEBUG(ROUTE_BY_PARTITION_TARGET, "Cache hit for piece {} with parts {}", i, prefix);
    } else {
      KLOG_DEBUG(ROUTE_BY_PARTITION_TARGET, "Cache miss for piece {} with parts {}", i, prefix);
      const SingleRouteConfig config{
          .token_route_segments = search.token_route_segments,
          .source = search.source,
          .budget = search.budget,
          .restrict_intermediate_tokens = search.restrict_intermediate_tokens,
          .intermediate_tokens = search.intermediate_tokens,
          .amm_key_to_amm_metadata_map = search.amm_key_to_amm_metadata_map,
          .target = search.destination,
          .amount = amount,
          .used_pools = &used_pools,
          .route_map = search.route_map,
          .adjacency_map = search.adjacency_map,
          .incurred_slippage_range = QUOTER_INCURRED_SLIPPAGE_RANGE,
          .restrict_intermediate_token_sequencing = search.restrict_intermediate_token_sequencing};
      searched = best_single_route(context, config);
      // A piece with no route is stored as well, so the same prefix is not searched again.
      request.cache->store(prefix, searched);
      // `searched` lives only for this iteration, so `route` must not outlive it.
      route = &searched;
    }

    // An unrouted piece adds no legs or pools, and later pieces are still quoted; its amount is
    // simply missing from the total.
    if (!*route) {
      result.has_empty_route = true;
      KLOG_DEBUG(ROUTE_BY_PARTITION_TARGET, "empty route");
      continue;
    }
    const SingleRouteResult& found = **route;
    KLOG_DEBUG(ROUTE_BY_PARTITION_TARGET, "route: {}, quoted_amount: {}",
               debug_string(std::span<const Trade>(found.legs)), found.amount);
    result.routes.push_back(found.legs);
    // The merge comes after the piece is recorded and before the next piece's budget reservation
    // and search, which therefore see this piece's pools.
    KESTROM_TRY(merge_trades(used_pools, found.legs));
    // The logs of the last piece that has any replace earlier ones.
    if (!found.most_reliable_market_logs.empty()) {
      result.most_reliable_market_logs = found.most_reliable_market_logs;
    }
  }

  // In ExactIn the partial result still goes on, with its total covering only the routed pieces.
  if (result.has_empty_route && context.exact_out) return std::nullopt;
  std::tie(result.route_amount, result.plan) =
      build_plan(std::move(used_pools), search.source, search.destination);
  return result;
}

Result<void> merge_trades(UsedPoolMap& used_pools, std::span<const Trade> legs) {
  for (const Trade& leg : legs) {
    auto [it, inserted] = used_pools.try_emplace(leg.e, leg);
    if (inserted) continue;
    // Later pieces only pass through a used pool in the same direction, so the mints agree.
    Trade& merged = it->second;
    // An error stops the merge part-way; the legs merged before it stay in `used_pools`.
    if (__builtin_add_overflow(merged.amt_u, leg.amt_u, &merged.amt_u)) {
      return fail("amt_u overflow");
    }
    if (__builtin_add_overflow(merged.amt_u_after_slippage, leg.amt_u_after_slippage,
                               &merged.amt_u_after_slippage)) {
      return fail("amt_u_after_slippage overflow");
    }
    if (__builtin_add_overflow(merged.amt_v, leg.amt_v, &merged.amt_v)) {
      return fail("amt_v overflow");
    }
    if (__builtin_add_overflow(merged.amt_v_after_slippage, leg.amt_v_after_slippage,
                               &merged.amt_v_after_slippage)) {
      return fail("amt_v_after_slippage overflow");
    }
  }
  return {};
}

std::pair<std::uint64_t, std::vector<Trade>> build_plan(UsedPoolMap used_pools,
                                                        const Pubkey& source,
                                                        const Pubkey& destination) {
  // Each leg into the destination counts, reachable from the source or not: two S→T legs of 90,909
  // out each give 181,818.
  std::uint64_t route_amount = 0;
  // These pointers into `used_pools` stay valid because the map is not changed while they are
  // used.
  std::unordered_map<Pubkey, std::vector<Trade*>> legs_from;
  for (auto& [pool, leg] : used_pools) {
    legs_from[leg.u].push_back(&leg);
    if (leg.v == destination) route_amount = saturating_add(route_amount, leg.amt_v);
  }

  // Depth first from the source: a leg is appended after every leg reachable from its output,
  // so the reversed list puts each leg after the legs that feed its input.
  std::vector<Trade> plan;
  plan.reserve(used_pools.size());
  std::unordered_set<Pubkey> visited;
  auto visit = [&](auto& self, const Pubkey& mint) -> void {
    auto it = legs_from.find(mint);
    if (it == legs_from.end()) return;
    for (Trade* leg : it->second) {
      // A leg is marked before its output mint is followed, so each pool's leg is appended once
      // and a cycle of mints cannot recurse forever.
      if (!visited.insert(leg->e).second) continue;
      self(self, leg->v);
      // Moving out is possible because `used_pools` is this function's own copy.
      plan.push_back(std::move(*leg));
    }
  };
  visit(visit, source);
  // With legs S→A and A→T, the visit appends A→T and then S→A; reversing gives [S→A, A→T].
  std::reverse(plan.begin(), plan.end());
  return {route_amount, std::move(plan)};
}

Result<std::optional<PiecewiseBellmanFordResult>> quote_partition_routes(
    const AmmQuoteContext& context, std::optional<PiecewiseBellmanFordResult> result,
    std::span<const std::uint64_t> pieces, const Pubkey& source, const Pubkey& destination) {
  if (!result) return std::nullopt;
  // Each route needs exactly one piece amount; a mismatch is an error rather than a partial quote.
  if (pieces.size() != result->routes.size()) {
    return fail(condition_failed("pieces.len() == result.routes.len()"));
  }

  UsedPoolMap used_pools;
  std::vector<std::vector<Trade>> routes;
  routes.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Both amounts start at the piece amount, and each leg's outputs become the next leg's inputs.
    std::uint64_t amount = pieces[i];
    std::uint64_t amount_after_slippage = pieces[i];
    std::vector<Trade> legs;
    legs.reserve(result->routes[i].size());
    for (const Trade& leg : result->routes[i]) {
      // The quote is handed the pools of the routes merged so far; this route's own legs are
      // merged only after the whole route is quoted.
      const LegQuote quoted = KESTROM_TRY(accumulate_quoted_amounts(
          context, leg.u, leg.v, leg.e, amount, amount_after_slippage, 0, &used_pools));
      legs.push_back(Trade{.e = leg.e,
                           .u = leg.u,
                           .amt_u = amount,
                           .amt_u_after_slippage = amount_after_slippage,
                           .v = leg.v,
                           .amt_v = quoted.amount,
                           .amt_v_after_slippage = quoted.amount_after_slippage,
                           .underlying_liquidities = leg.underlying_liquidities,
                           .meta = TradeMeta{quoted.fee_amount, quoted.fee_mint}});
      amount = quoted.amount;
      amount_after_slippage = quoted.amount_after_slippage;
    }
    KESTROM_TRY(merge_trades(used_pools, legs));
    routes.push_back(std::move(legs));
  }

  PiecewiseBellmanFordResult requoted;
  requoted.routes = std::move(routes);
  // The empty-route flag and the market logs are carried over from the result unchanged.
  requoted.has_empty_route = result->has_empty_route;
  requoted.most_reliable_market_logs = std::move(result->most_reliable_market_logs);
  std::tie(requoted.route_amount, requoted.plan) =
      build_plan(std::move(used_pools), source, destination);
  return requoted;
}

std::vector<std::uint64_t> split_amount(std::uint64_t amount, std::uint64_t n) {
  if (n == 0) return {};
  // For example, 10 into 3 gives q = 3 and r = 1, so the pieces are [4, 3, 3].
  const std::uint64_t q = amount / n;
  const std::uint64_t r = amount % n;
  std::vector<std::uint64_t> pieces(n, q);
  std::fill_n(pieces.begin(), r, q + 1);
  return pieces;
}

std::vector<std::vector<std::uint64_t>> integer_partitions(std::uint64_t n, std::uint64_t k,
                                                           std::optional<std::uint64_t> bound) {
  const std::uint64_t b = bound.value_or(n);
  // With no parts and n = 0 this falls through to the n == k case and yields one empty partition;
  // with no parts and n > 0 it yields none.
  if (n < k || k * b < n) return {};
  if (k == 1) return {{n}};
  if (n == k) return {std::vector<std::uint64_t>(n, 1)};

  std::vector<std::vector<std::uint64_t>> out;
  // The first part can be at most n - k + 1, because the other k - 1 parts need at least 1 each.
  // For n = 4 and k = 2: h = 3 gives [3, 1], h = 2 gives [2, 2], and h = 1 gives nothing.
  for (std::uint64_t h = std::min(b, n - k + 1); h >= 1; --h) {
    for (auto& rest : integer_partitions(n - h, k - 1, h)) {
      std::vector<std::uint64_t> partition;
      partition.reserve(k);
      partition.push_back(h);
      partition.insert(partition.end(), rest.begin(), rest.end());
      out.push_back(std::move(partition));
    }
  }
  return out;
}

std::vector<std::uint64_t> partition_amounts(std::uint64_t /*amount*/,
                                             std::span<const std::uint64_t> pieces,
                                             std::span<const std::uint64_t> partition) {
  std::vector<std::uint64_t> amounts;
  amounts.reserve(partition.size());
  // `next` runs across all parts, so pieces [5, 5, 5, 5] with partition [3, 1] give [15, 5].
  std::size_t next = 0;
  for (const std::uint64_t part : partition) {
    std::uint64_t sum = 0;
    // The pieces were cut from one u64 amount, so their sums cannot overflow.
    for (std::uint64_t j = 0; j < part && next < pieces.size(); ++j) sum += pieces[next++];
    amounts.push_back(sum);
  }
  return amounts;
}

bool replaces_best(const PiecewiseBellmanFordResult& candidate,
                   const PiecewiseBellmanFordResult* incumbent, SwapMode swap_mode) {
  const bool exact_out = swap_mode == SwapMode::ExactOut;
  // ExactIn needs a positive total; ExactOut excludes the u64 maximum, the value a saturated total
  // reaches.
  const bool acceptable = exact_out ? candidate.route_amount < U64_MAX : candidate.route_amount > 0;
  if (!incumbent) return acceptable;
  // When exactly one of the two leaves a piece unrouted, only a complete and acceptable candidate
  // wins.
  if (candidate.has_empty_route != incumbent->has_empty_route) {
    return !candidate.has_empty_route && acceptable;
  }
  // When both are complete or both are incomplete, the comparison is strict, so a tie keeps the
  // incumbent.
  return better_route_amount(candidate.route_amount, incumbent->route_amount, swap_mode);
}

std::string debug_string(const Trade& t) {
  std::string liquidities = "None";
  if (t.underlying_liquidities) {
    liquidities = fmt::format("Some({{{}}})", fmt::join(*t.underlying_liquidities, ", "));
  }
  return fmt::format(
      "Trade {{ e: {}, u: {}, amt_u: {}, amt_u_after_slippage: {}, v: {}, amt_v: {}, "
      "amt_v_after_slippage: {}, underlying_liquidities: {}, meta: TradeMeta {{ fee_amount: {}, "
      "fee_mint: {} }} }}",
      t.e, t.u, t.amt_u, t.amt_u_after_slippage, t.v, t.amt_v, t.amt_v_after_slippage, liquidities,
      t.meta.fee_amount, t.meta.fee_mint);
}

std::string debug_string(std::span<const Trade> legs) {
  std::string out = "[";
  for (std::size_t i = 0; i < legs.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(legs[i]);
  }
  return out + "]";
}

std::string debug_string(const std::optional<PiecewiseBellmanFordResult>& result) {
  if (!result) return "None";
  std::string routes = "[";
  for (std::size_t i = 0; i < result->routes.size(); ++i) {
    if (i > 0) routes += ", ";
    routes += debug_string(std::span<const Trade>(result->routes[i]));
  }
  routes += "]";
  std::string logs = "None";
  if (result->most_reliable_market_logs) {
    std::vector<std::string> entries;
    for (const auto& [pool, text] : *result->most_reliable_market_logs) {
      // `{:?}` prints each log text in fmt's debug form, quoted with escapes.
      entries.push_back(fmt::format("{}: {:?}", pool, text));
    }
    logs = fmt::format("Some({{{}}})", fmt::join(entries, ", "));
  }
  return fmt::format(
      "Some(PiecewiseBellmanFordResult {{ route_amount: {}, routes: {}, plan: {}, "
      "has_empty_route: {}, most_reliable_market_logs: {} }})",
      result->route_amount, routes, debug_string(std::span<const Trade>(result->plan)),
      result->has_empty_route, logs);
}

std::string debug_string(const Result<std::optional<PiecewiseBellmanFordResult>>& outcome) {
  // An error is shown as its message in the same debug form.
  if (!outcome) return fmt::format("Err({:?})", outcome.error().message());
  return fmt::format("Ok({})", debug_string(*outcome));
}

}  // namespace kestrom::core
