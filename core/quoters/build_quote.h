#pragma once
// Quote assembly: the platform fee and the other-amount threshold (the worst amount the user
// accepts once slippage is allowed for) of a found route, the quote answer built from them, and
// the report of what happened to the most reliable pools of the route's mints.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/amm_metadata.h"
#include "core/price_tracker.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/records.h"
#include "core/route/market_information.h"
#include "math/decimal.h"

namespace kestrom::core {

struct QuoteAmounts {
  std::optional<PlatformFee> platform_fee{};  // present exactly when a fee rate was given
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  std::uint64_t other_amount_threshold = 0;
  math::Decimal price_impact{};
  bool operator==(const QuoteAmounts&) const = default;
};

// The platform fee taken from an ExactIn output: route_amount * fee_bps / 10000, rounded down.
std::uint64_t exact_in_platform_fee(std::uint64_t route_amount, std::uint8_t fee_bps);

// The least output of an ExactIn quote: out * (10000 - s) / 10000 rounded down, 0 for s = 10000
// or out = 0; none when s is above 10000 and out is not 0.
std::optional<std::uint64_t> exact_in_other_amount_threshold(std::uint64_t out,
                                                             std::uint16_t slippage_bps);

// The amounts of a quote whose route yields `route_amount` (the output in ExactIn, the input it
// needs in ExactOut) for the request's `amount`. ExactIn takes the fee from the output and the
// threshold is a minimum output; ExactOut adds the fee to the input and the threshold is a
// maximum input. The price impact uses the amounts before the fee.
Result<QuoteAmounts> compute_other_amount_threshold(const PairPriceImpactCalculator& calculator,
                                                    std::uint64_t amount, SwapMode swap_mode,
                                                    std::uint64_t route_amount,
                                                    std::uint16_t slippage_bps,
                                                    std::optional<std::uint8_t> platform_fee_bps);

// A further route of a quote: its plan and the amount it yields.
struct OtherRoute {
  RoutePlan route_plan{};
  std::uint64_t route_amount = 0;
};

// The quote answer of a found route. Other routes whose amounts cannot be computed are left
// out; the timing fields and the swap value are left for the quote handler.
Result<QuoteResponse> build_quote(const QuoteRequest& request, std::uint64_t route_amount,
                                  RoutePlan route_plan, const PairPriceImpactCalculator& calculator,
                                  std::optional<bool> uses_quote_minimizing_slippage,
                                  std::optional<MostReliablePoolQuoteReport> most_reliable_report,
                                  std::optional<std::vector<OtherRoute>> other_routes);

using MostReliableMarketLogs = std::unordered_map<Pubkey, std::string>;

// For each mint of the plan (the first step's input, then every step's output): the mint's
// most reliable pool with what the search recorded for it ("Not used" when it has metadata but
// no record, "Not found" otherwise), or the mint itself with "No MRP".
MostReliablePoolQuoteReport build_most_reliable_report(
    const RoutePlan& route_plan, const MostReliablePoolMap& most_reliable_pool_map,
    const std::optional<MostReliableMarketLogs>& most_reliable_market_logs,
    const AmmMetadataMap& amm_key_to_amm_metadata_map);

}  // namespace kestrom::core
