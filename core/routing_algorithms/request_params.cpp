/*
 * Turns a quote request and its inputs into the settings of one search. amm_quote_context carries
 * the request's dex selection, market information and mode into the context that prices legs.
 * route_by_partition_params picks hop and split limits by mode, resolves the account limit and
 * reverses source and destination for ExactOut.
 */
#include "core/routing_algorithms/request_params.h"

#include "core/quoters/execute_route_plan.h"
#include "core/router_error.h"
#include "core/routing_algorithms/bellman_ford.h"

namespace kestrom::core {

AmmQuoteContext amm_quote_context(const QuoteRequest& request, const QuoteInputs& inputs,
                                  bool record_logs) {
  // Without a store, the context gets no market information.
  const MarketInformationStore* store = inputs.market_information_store;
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

  // Direct-only requests get one hop and one route, and ExactOut gets two of each whatever the
  // constraints say. In ExactIn a maxsplit only lowers the limit of 3 (5 keeps 3, 2 gives 2), and
  // legacy transactions cap hops at 2.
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

  // Checked before the account limit is resolved, so ExactOut with any max_accounts fails with
  // NotSupported, even when the limit is out of range.
  if (exact_out && request.max_accounts) {
    return fail(RouterError(RouterError::NotSupported{EXACT_OUT_MAX_ACCOUNTS}));
  }
  const std::uint64_t max_accounts =
      KESTROM_TRY(resolve_max_accounts(request.max_accounts, request.as_legacy_transaction));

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

}  // namespace kestrom::core
