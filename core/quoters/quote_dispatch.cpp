/*
 * Decides how a quote request is answered and runs it. resolve_quote_type may first force direct
 * routes from the token graph. It then takes the algorithm from quoteType or, when that is absent,
 * from the swap's dollar value. dispatch_quote sends the request to the walk, minimise-slippage,
 * route-by-partition or Bellman-Ford quoter. For route-by-partition, route_by_partition_params and
 * amm_quote_context turn the request into search settings. quote_route_by_partition then turns the
 * trades found into the main plan, the runner-up plans and the optional report before building the
 * response.
 */
#include "core/quoters/quote_dispatch.h"

#include <string>
#include <utility>
#include <vector>

#include "core/quoters/bellman_ford.h"
#include "core/quoters/build_quote.h"
#include "core/quoters/execute_route_plan.h"
#include "core/quoters/route_plan.h"
#include "core/quoters/walk.h"
#include "core/router_error.h"
#include "core/slippage/minimize_slippage.h"

namespace kestrom::core {

namespace {

// Shared by resolve_quote_type and route_by_partition_params, so both refusals read alike.
constexpr std::string_view EXACT_OUT_MAX_ACCOUNTS =
    "maxAccounts with swapMode ExactOut is not supported";

// The number of pools listed for (mint, other) when `other` is the only neighbour of `mint`.
std::optional<std::size_t> only_pair_pool_count(const TokenRouteSegments& segments,
                                                const Pubkey& mint, const Pubkey& other) {
  // Example: a mint whose only neighbour is `other`, through two pools, gives 2. A mint with two
  // neighbours, or with no entry, gives nothing.
  const TokenRouteSegments::Neighbours neighbours = segments.neighbours(mint);
  if (!neighbours || neighbours->size() != 1) return std::nullopt;
  const auto it = neighbours->find(other);
  if (it == neighbours->end()) return std::nullopt;
  return it->second.size();
}

}  // namespace

Result<void> check_tokens_tradable(const TokenRouteSegments& token_route_segments,
                                   const QuoteRequest& request) {
  // The input mint is tested first, so when both fail the error names the input.
  for (const Pubkey& mint : {request.input_mint, request.output_mint}) {
    const TokenRouteSegments::Neighbours neighbours = token_route_segments.neighbours(mint);
    // A mint with no entry and a mint with an empty neighbour set are both untradable.
    if (!neighbours || neighbours->empty()) {
      return fail(RouterError(RouterError::TokenNotTradable{mint}));
    }
  }
  return {};
}

Result<QuoteAlgorithm> resolve_quote_type(QuoteRequest& request,
                                          const std::optional<math::Decimal>& swap_usd_value,
                                          const TokenRouteSegments& token_route_segments) {
  // One of the mints trades only with the other, through a single pool: nothing but the direct
  // route exists on that side. A side with no entry ends the test without forcing anything.
  if (token_route_segments.neighbours(request.input_mint) &&
      token_route_segments.neighbours(request.output_mint)) {
    const auto a =
        only_pair_pool_count(token_route_segments, request.input_mint, request.output_mint);
    const auto b =
        only_pair_pool_count(token_route_segments, request.output_mint, request.input_mint);
    // Direct routes are forced when at least one side trades only with the other and each such
    // side has exactly one pool. So a = 1 with b absent forces it, but a = 2 does not. The flag is
    // only set here, never cleared.
    if ((a || b) && (!a || *a == 1) && (!b || *b == 1)) request.only_direct_routes = true;
  }

  if (!request.quote_type) {
    // An explicit quoteType skips this check; route_by_partition_params repeats it on the
    // route-by-partition path.
    if (request.swap_mode == SwapMode::ExactOut && request.max_accounts) {
      return fail(RouterError(RouterError::NotSupported{EXACT_OUT_MAX_ACCOUNTS}));
    }
    // Runs after the direct-route test above, so a pair forced to direct routes stays on
    // Bellman-Ford whatever its value. A missing dollar value also falls back to Bellman-Ford.
    if (swap_usd_value && *swap_usd_value >= ROUTE_BY_PARTITION_MIN_USD_VALUE &&
        !request.only_direct_routes) {
      return QuoteAlgorithm::RouteByPartition;
    }
    return QuoteAlgorithm::BellmanFord;
  }
  const std::string& type = *request.quote_type;
  // Names must match exactly; any other text fails.
  if (type == "bellman-ford") return QuoteAlgorithm::BellmanFord;
  if (type == "bfs") return QuoteAlgorithm::Walk;
  if (type == "rbp") return QuoteAlgorithm::RouteByPartition;
  return fail("Unknown quoteType");
}

// Adds labels to the request's exclude set, starting from an empty exclude set when there is no
// selection. An include selection is returned unchanged.
void exclude_labels(QuoteRequest& request, std::span<const std::string_view> labels) {
  if (!request.dexes_selection) {
    request.dexes_selection = DexesSelection<std::string>::exclude({});
  } else if (request.dexes_selection->kind() == DexesSelection<std::string>::Kind::Include) {
    return;
  }
  // Copied because keys() is read-only; labels already present collapse into one.
  LabelSet keys = request.dexes_selection->keys();
  for (const std::string_view label : labels) keys.emplace(label);
  request.dexes_selection = DexesSelection<std::string>::exclude(std::move(keys));
}

Result<QuoteResponse> dispatch_quote(const QuoteRequest& request, QuoteAlgorithm algorithm,
                                     const QuoteInputs& inputs) {
  // Walk returns before the minimize_slippage test, so that flag does not change a walk quote.
  if (algorithm == QuoteAlgorithm::Walk) {
    return quote_walk(request, *inputs.amm_key_to_amm_map, *inputs.token_route_segments,
                      *inputs.price_calculator);
  }
  if (request.minimize_slippage) {
    switch (algorithm) {
      case QuoteAlgorithm::BellmanFord:
        return minimize_slippage(MinimizeSlippageAlgorithm::BellmanFord, request, inputs);
      case QuoteAlgorithm::RouteByPartition:
        return minimize_slippage(MinimizeSlippageAlgorithm::RouteByPartition, request, inputs);
      default:
        return fail(RouterError(
            RouterError::NotSupported{"minimize slippage only supports bellman-ford and rbp"}));
    }
  }
  if (algorithm == QuoteAlgorithm::RouteByPartition) {
    // Top-level quotes ask for the request's number of quotes and record logs.
    return quote_route_by_partition(request, inputs, request.top_number_of_quotes(), true);
  }
  return quote_bellman_ford(request, algorithm, inputs, true);
}

AmmQuoteContext amm_quote_context(const QuoteRequest& request, const QuoteInputs& inputs,
                                  bool record_logs) {
  const MarketInformationStore* store = inputs.market_information_store;
  // The context points into the request's selection, so it must not outlive the request.
  return AmmQuoteContext{
      .dexes_selection = request.dexes_selection ? &*request.dexes_selection : nullptr,
      .market_information = store ? &store->market_information : nullptr,
      .amm_key_to_amm_map = inputs.amm_key_to_amm_map,
      .record_logs = record_logs,
      .exact_out = request.swap_mode == SwapMode::ExactOut,
      .use_incurred_slippage = inputs.use_incurred_slippage};
}

Result<RouteByPartitionParams> route_by_partition_params(const QuoteRequest& request,
                                                         const QuoteInputs& inputs,
                                                         std::uint64_t amount) {
  const RoutingConstraints constraints = parse_routing_constraints(request.routing_constraints);
  const bool exact_out = request.swap_mode == SwapMode::ExactOut;

  // The defaults are three hops and three splits. Direct routes cut both to one, and ExactOut cuts
  // both to two regardless of constraints. Otherwise maxsplit may only lower the split (5 keeps 3,
  // 2 gives 2), while maxhop is taken as given unless a legacy transaction forces two.
  std::uint64_t max_hops = 3;
  std::uint64_t max_split = 3;
  if (request.only_direct_routes) {
    max_hops = 1;
    max_split = 1;
  } else if (exact_out) {
    max_hops = 2;
    max_split = 2;
  } else {
    if (constraints.maxsplit && *constraints.maxsplit < 3) max_split = *constraints.maxsplit;
    max_hops = request.as_legacy_transaction ? 2 : constraints.maxhop.value_or(3);
  }

  // Also reached when quoteType names rbp explicitly, a case resolve_quote_type does not check.
  if (exact_out && request.max_accounts) {
    return fail(RouterError(RouterError::NotSupported{EXACT_OUT_MAX_ACCOUNTS}));
  }
  const std::uint64_t max_accounts =
      KESTROM_TRY(resolve_max_accounts(request.max_accounts, request.as_legacy_transaction));

  // ExactOut searches from the output mint back to the input mint, hence the swapped source and
  // destination.
  return RouteByPartitionParams{
      .budget = AccountBudget(max_hops, max_accounts),
      .amount = amount,
      .max_split = max_split,
      .bucket_size_percentage = effective_bucket_size_percentage(
          constraints.bucket_size_percentage.value_or(DEFAULT_BUCKET_SIZE_PERCENTAGE)),
      .token_route_segments = inputs.token_route_segments,
      .source_mint = exact_out ? request.output_mint : request.input_mint,
      .destination_mint = exact_out ? request.input_mint : request.output_mint,
      .restrict_intermediate_tokens = request.restricts_intermediate_tokens(),
      .intermediate_tokens = inputs.intermediate_tokens,
      .amm_key_to_amm_metadata_map = inputs.amm_key_to_amm_metadata_map,
      .restrict_intermediate_token_sequencing =
          constraints.restrict_intermediate_token_sequencing.value_or(true),
      .partition_algo = constraints.partition_algo.value_or(PartitionAlgo::GoldenSection),
      .use_piece_cache = true};
}

Result<QuoteResponse> quote_route_by_partition(const QuoteRequest& request,
                                               const QuoteInputs& inputs,
                                               std::uint64_t number_of_quotes, bool record_logs) {
  RouteByPartitionParams params =
      KESTROM_TRY(route_by_partition_params(request, inputs, request.amount));
  RouteByPartitionResult found = KESTROM_TRY(
      route_by_partition(amm_quote_context(request, inputs, record_logs), request.swap_mode,
                         number_of_quotes, request.is_canary_or_preprod, std::move(params)));

  const AmmMap& amms = *inputs.amm_key_to_amm_map;
  // The search's trades pass through trades_in_swap_direction before a plan is built; a failure
  // here fails the whole quote.
  RoutePlan route_plan = KESTROM_TRY(route_plan_from_trades(
      amms, trades_in_swap_direction(std::move(found.plan), request.swap_mode), request.swap_mode));

  std::optional<MostReliablePoolQuoteReport> report;
  // The report is built only when logs are recorded and a market-information store was given.
  if (record_logs && inputs.market_information_store) {
    report = build_most_reliable_report(
        route_plan, inputs.market_information_store->most_reliable_pool_map,
        found.most_reliable_market_logs, *inputs.amm_key_to_amm_metadata_map);
  }

  // The runner-ups, best first; one that cannot be turned into a plan drops them all.
  std::optional<std::vector<OtherRoute>> other_routes;
  // An absent or empty runner-up list leaves other_routes unset rather than empty.
  if (found.top_routes && !found.top_routes->empty()) {
    std::vector<OtherRoute> others;
    bool complete = true;
    for (RankedRoute& ranked : std::move(*found.top_routes).into_sorted_routes()) {
      Result<RoutePlan> plan = route_plan_from_trades(
          amms, trades_in_swap_direction(std::move(ranked.route.plan), request.swap_mode),
          request.swap_mode);
      if (!plan) {
        complete = false;
        break;
      }
      others.push_back(
          OtherRoute{.route_plan = std::move(*plan), .route_amount = ranked.route.route_amount});
    }
    if (complete) other_routes = std::move(others);
  }

  return build_quote(request, found.route_amount, std::move(route_plan), *inputs.price_calculator,
                     std::nullopt, std::move(report), std::move(other_routes));
}

// One step is never complex, and three or more always are. Two steps are complex unless the second
// spends what the first receives, so A→B then B→C is simple but two A→B legs are not.
bool is_complex_plan(const RoutePlan& route_plan) {
  if (route_plan.size() < 2) return false;
  if (route_plan.size() > 2) return true;
  return route_plan[0].swap_info.output_mint != route_plan[1].swap_info.input_mint;
}

}  // namespace kestrom::core
