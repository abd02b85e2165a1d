#pragma once
// The entry of the quoting engine: whether a pair can be traded, which algorithm answers a
// request, the labels a quote task forces out, and the dispatch of a request to its quoter,
// including the route-by-partition quoter.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/quote_inputs.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/records.h"
#include "core/route/token_route_segments.h"
#include "core/routing_algorithms/route_by_partition.h"
#include "math/decimal.h"

namespace kestrom::core {

// From this swap value in dollars up, a request without a quote type is split-routed.
inline constexpr math::Decimal ROUTE_BY_PARTITION_MIN_USD_VALUE = math::Decimal::ONE_THOUSAND;

// Fails with TokenNotTradable for the input mint, then the output mint, when it has no
// outgoing segment.
Result<void> check_tokens_tradable(const TokenRouteSegments& token_route_segments,
                                   const QuoteRequest& request);

// The algorithm of a request: its `quote_type` ("bellman-ford", "bfs" or "rbp"), or without one
// route by partition from ROUTE_BY_PARTITION_MIN_USD_VALUE up and Bellman-Ford below it. Sets
// `only_direct_routes` when one of the mints trades only with the other, through one pool.
Result<QuoteAlgorithm> resolve_quote_type(QuoteRequest& request,
                                          const std::optional<math::Decimal>& swap_usd_value,
                                          const TokenRouteSegments& token_route_segments);

// Adds `labels` to an exclude selection (creating one when there is none); an include selection
// is left as it is.
void exclude_labels(QuoteRequest& request, std::span<const std::string_view> labels);

// Runs the quoter of `algorithm` (or minimise slippage when the request asks for it).
Result<QuoteResponse> dispatch_quote(const QuoteRequest& request, QuoteAlgorithm algorithm,
                                     const QuoteInputs& inputs);

// The quote of route by partition with up to `number_of_quotes` (1 to 3) route plans.
Result<QuoteResponse> quote_route_by_partition(const QuoteRequest& request,
                                               const QuoteInputs& inputs,
                                               std::uint64_t number_of_quotes, bool record_logs);

// More than two steps, or two that do not follow each other (a split).
bool is_complex_plan(const RoutePlan& route_plan);

}  // namespace kestrom::core
