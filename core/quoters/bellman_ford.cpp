/*
 * Finds the best single route between two mints and turns it into a quote. quote_bellman_ford
 * takes the hop limit and the sequencing flag from the request. bellman_ford_for_route_graph then
 * narrows the token graph to an adjacency map and a route map, and runs best_single_route over
 * them within an account budget. It turns the winning legs into a route plan and, when a store is
 * given, a most-reliable-pool report. build_quote finally adds the fee, the threshold and the
 * price impact. In ExactOut the search runs from the output mint back to the input mint.
 */
#include "core/quoters/bellman_ford.h"

#include <utility>

#include "core/quoters/build_quote.h"
#include "core/quoters/execute_route_plan.h"
#include "core/quoters/route_plan.h"
#include "core/route/adjacency_map.h"
#include "core/route/route_map.h"
#include "core/router_error.h"
#include "core/routing_algorithms/single_route.h"

namespace kestrom::core {

// Picks the account limit for the budget. With none given, it uses the legacy or the normal
// default according to the transaction kind. A given limit is kept as it is for either kind, but a
// limit above MAX_ACCOUNTS is an error rather than being clamped.
Result<std::uint64_t> resolve_max_accounts(std::optional<std::uint64_t> max_accounts,
                                           bool as_legacy_transaction) {
  if (!max_accounts) return as_legacy_transaction ? LEGACY_TRANSACTION_MAX_ACCOUNTS : MAX_ACCOUNTS;
  if (*max_accounts > MAX_ACCOUNTS) {
    return fail(RouterError(RouterError::MaxAccountGreaterThanMax{MAX_ACCOUNTS}));
  }
  return *max_accounts;
}

Result<BellmanFordResult> bellman_ford_for_route_graph(const BellmanFordParams& params) {
  // The search always starts at `source`, which is the input mint in ExactIn and the output mint
  // in ExactOut, so ExactOut routes are walked from the known output back to the input.
  const bool exact_in = params.swap_mode == SwapMode::ExactIn;
  const Pubkey& source = exact_in ? params.input_mint : params.output_mint;
  const Pubkey& target = exact_in ? params.output_mint : params.input_mint;
  // token_route_segments is dereferenced without a check, so callers must always set it.
  const TokenRouteSegments& segments = *params.token_route_segments;

  std::optional<PubkeySet> allowed;
  // When restricted, the allowed set is the given intermediate tokens plus the source, so the
  // start mint is always included. With no list given, only the source is allowed. Without
  // restriction, both maps get a null set pointer.
  if (params.restrict_intermediate_tokens) {
    allowed = params.intermediate_tokens ? *params.intermediate_tokens : PubkeySet{};
    allowed->insert(source);
  }
  const PubkeySet* allowed_ptr = allowed ? &*allowed : nullptr;
  // The adjacency map is optional. When it is absent, the route map and the search config below
  // both get a null adjacency pointer.
  const std::optional<AdjacencyMap> adjacency_map =
      build_adjacency_map(segments, source, target, params.max_hops, allowed_ptr);
  const AdjacencyMap* adjacency_ptr = adjacency_map ? &*adjacency_map : nullptr;
  const RouteMap route_map =
      build_route_map(segments, adjacency_ptr, source, target, params.max_hops, allowed_ptr);
  // The search's source, which in ExactOut is the output mint: the input mint is then the
  // target, which is always in the map.
  if (!route_map.contains(source)) return fail(RouterError(RouterError::NoRoutesFound{}));

  // The limit is resolved only after the route-map check, so a pair with no routes reports
  // NoRoutesFound even when its account limit is also invalid.
  const std::uint64_t max_accounts =
      KESTROM_TRY(resolve_max_accounts(params.max_accounts, params.as_legacy_transaction));
  const AccountBudget budget(params.max_hops, max_accounts);

  const MarketInformationStore* store = params.market_information_store;
  // market_information is null when no store is given. exact_out tells the quoting context which
  // way the amounts flow.
  const AmmQuoteContext context{.dexes_selection = params.dexes_selection,
                                .market_information = store ? &store->market_information : nullptr,
                                .amm_key_to_amm_map = params.amm_key_to_amm_map,
                                .record_logs = params.record_logs,
                                .exact_out = !exact_in,
                                .use_incurred_slippage = params.use_incurred_slippage};
  // Every pointer here refers to a local or a parameter of this function, and all of them outlive
  // the best_single_route call that reads them.
  const SingleRouteConfig config{
      .token_route_segments = &segments,
      .source = source,
      .budget = &budget,
      .restrict_intermediate_tokens = params.restrict_intermediate_tokens,
      .intermediate_tokens = params.intermediate_tokens,
      .amm_key_to_amm_metadata_map = params.amm_key_to_amm_metadata_map,
      .target = target,
      .amount = params.amount,
      .used_pools = nullptr,
      .route_map = &route_map,
      .adjacency_map = adjacency_ptr,
      .incurred_slippage_range = QUOTER_INCURRED_SLIPPAGE_RANGE,
      .restrict_intermediate_token_sequencing = params.restrict_intermediate_token_sequencing};
  std::optional<SingleRouteResult> best = best_single_route(context, config);
  // Finding no route within the hop and account budget gives CouldNotFindAnyRoute. This is a
  // different error from the earlier NoRoutesFound, which covers a source missing from the route
  // map.
  if (!best) return fail(RouterError(RouterError::CouldNotFindAnyRoute{}));

  BellmanFordResult out;
  // The legs are first put in swap order for the mode and then resolved against the AMM map, which
  // is dereferenced and must be set. A failure there fails the whole search.
  out.route_plan = KESTROM_TRY(route_plan_from_trades(
      *params.amm_key_to_amm_map, trades_in_swap_direction(std::move(best->legs), params.swap_mode),
      params.swap_mode));
  out.route_amount = best->amount;
  // The report needs the store's pool map, so it is built only when a store was given. The
  // metadata map is dereferenced here and must be set.
  if (store) {
    out.most_reliable_report = build_most_reliable_report(
        out.route_plan, store->most_reliable_pool_map, std::move(best->most_reliable_market_logs),
        *params.amm_key_to_amm_metadata_map);
  }
  return out;
}

Result<QuoteResponse> quote_bellman_ford(const QuoteRequest& request, QuoteAlgorithm algorithm,
                                         const QuoteInputs& inputs, bool record_logs) {
  // Direct-only requests are capped at one hop with sequencing on, and any routing constraints are
  // ignored.
  std::uint64_t max_hops = 1;
  bool sequencing = true;
  if (!request.only_direct_routes) {
    const RoutingConstraints constraints = parse_routing_constraints(request.routing_constraints);
    // For example, with no maxhop constraint, QuoteAlgorithm::BellmanFord searches up to 3 hops
    // and any other algorithm up to 2. A given maxhop overrides both.
    max_hops = constraints.maxhop.value_or(algorithm == QuoteAlgorithm::BellmanFord ? 3 : 2);
    sequencing = constraints.restrict_intermediate_token_sequencing.value_or(true);
  }

  BellmanFordResult found = KESTROM_TRY(bellman_ford_for_route_graph(BellmanFordParams{
      .token_route_segments = inputs.token_route_segments,
      .amm_key_to_amm_map = inputs.amm_key_to_amm_map,
      .amm_key_to_amm_metadata_map = inputs.amm_key_to_amm_metadata_map,
      .dexes_selection = request.dexes_selection ? &*request.dexes_selection : nullptr,
      .amount = request.amount,
      .swap_mode = request.swap_mode,
      .input_mint = request.input_mint,
      .output_mint = request.output_mint,
      .as_legacy_transaction = request.as_legacy_transaction,
      .max_accounts = request.max_accounts,
      .max_hops = max_hops,
      .restrict_intermediate_tokens = request.restricts_intermediate_tokens(),
      .intermediate_tokens = inputs.intermediate_tokens,
      .market_information_store = inputs.market_information_store,
      .restrict_intermediate_token_sequencing = sequencing,
      .record_logs = record_logs,
      .use_incurred_slippage = inputs.use_incurred_slippage}));
  // No quote-minimizing flag and no other routes are passed, so the response carries neither.
  // price_calculator is dereferenced and must be set.
  return build_quote(request, found.route_amount, std::move(found.route_plan),
                     *inputs.price_calculator, std::nullopt, std::move(found.most_reliable_report),
                     std::nullopt);
}

}  // namespace kestrom::core
