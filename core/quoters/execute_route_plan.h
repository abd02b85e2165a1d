#pragma once
// Re-quoting a route plan for another amount.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/records.h"
// The quoters that re-quote plans also read the request's constraints.
#include "core/quoters/routing_constraints.h"

namespace kestrom::core {

struct ExecutedRoutePlan {
  // The plan's steps with their new amounts, in walking order (last step first in ExactOut).
  RoutePlan route_plan;
  // ExactIn: what reaches the last output token; ExactOut: what must be paid of the first
  // input token.
  std::uint64_t amount = 0;
};

// Walks the plan (first to last in ExactIn, last to first in ExactOut), hands each token's
// amount out to its steps by their percents (the step that completes 100 % takes the
// remainder) and quotes every step's pool. The context's swap mode must be `swap_mode`.
// Failures of the plan itself carry an ExecutePlanError.
Result<ExecutedRoutePlan> execute_route_plan(const AmmQuoteContext& context, const RoutePlan& plan,
                                             std::uint64_t amount, SwapMode swap_mode);

}  // namespace kestrom::core
