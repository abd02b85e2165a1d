#pragma once
// Search settings derived from a quote request, shared by the dispatcher and minimise slippage.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/quote_inputs.h"
#include "core/quoters/records.h"
#include "core/routing_algorithms/route_by_partition.h"

namespace kestrom::core {

inline constexpr std::string_view EXACT_OUT_MAX_ACCOUNTS =
    "maxAccounts with swapMode ExactOut is not supported";

// The leg context of a request's quote.
AmmQuoteContext amm_quote_context(const QuoteRequest& request, const QuoteInputs& inputs,
                                  bool record_logs);

// The search settings route by partition runs with for `request` and `amount`: the hop and split
// limits of the request's mode and constraints, its account limit (ExactOut with `max_accounts`
// fails with NotSupported, a limit above MAX_ACCOUNTS with MaxAccountGreaterThanMax), and the
// search from the output mint back to the input mint in ExactOut.
Result<RouteByPartitionParams> route_by_partition_params(const QuoteRequest& request,
                                                         const QuoteInputs& inputs,
                                                         std::uint64_t amount);

}  // namespace kestrom::core
