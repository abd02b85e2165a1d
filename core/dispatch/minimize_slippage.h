#pragma once
// Quotes that hold their price under size: the route is searched for the amount enlarged by
// what 1,000 dollars buy of the traded token, then executed with the real amount. It wins when
// its price with the real amount is at least its price with the enlarged one; otherwise the
// ordinary route of the real amount is quoted.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/price_tracker.h"
#include "core/quoters/quote_inputs.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/records.h"
#include "math/decimal.h"

namespace kestrom::core {

inline constexpr std::string_view MINIMIZE_SLIPPAGE_LOG_TARGET =
    "kestrom_core::slippage::minimize_slippage";

// The dollar value whose amount enlarges the searched amount.
inline constexpr math::Decimal COLLISION_VALUE = math::Decimal::ONE_THOUSAND;

enum class MinimizeSlippageAlgorithm : std::uint8_t { RouteByPartition, BellmanFord };

// The base units of the input mint (ExactIn) or the output mint (ExactOut) worth `value`
// dollars, rounded down; none without a price or when the arithmetic overflows.
std::optional<std::uint64_t> collision_amount(const PairPriceImpactCalculator& calculator,
                                              const math::Decimal& value, bool is_exact_in);

struct QuotedRoutePlan {
  RoutePlan route_plan;
  // The output (ExactIn) or the input (ExactOut) of the route.
  std::uint64_t other_amount = 0;
};

// The best route plan for `amount` with the request's settings, without assembling a quote.
Result<QuotedRoutePlan> quote_route_plan_at_amount(MinimizeSlippageAlgorithm algorithm,
                                                   const QuoteRequest& request,
                                                   const QuoteInputs& inputs, std::uint64_t amount);

// `error`'s message followed by " caused by plan: " and the legs.
Error error_caused_by_plan(const Error& error, const std::vector<Trade>& legs);

// The quote, with `uses_quote_minimizing_slippage` telling which route won.
Result<QuoteResponse> minimize_slippage(MinimizeSlippageAlgorithm algorithm,
                                        const QuoteRequest& request, const QuoteInputs& inputs);

}  // namespace kestrom::core
