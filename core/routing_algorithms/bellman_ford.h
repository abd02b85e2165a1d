#pragma once
// The Bellman-Ford quoter: the best route without splits within a hop limit and a transaction
// account budget, turned into a quote.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/amm_metadata.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/dexes_selection.h"
#include "core/quoters/quote_inputs.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/records.h"
#include "core/route/market_information.h"
#include "core/route/token_route_segments.h"

namespace kestrom::core {

// The most accounts a request may ask a route to use, and the defaults without a request.
inline constexpr std::uint64_t MAX_ACCOUNTS = 64;
inline constexpr std::uint64_t LEGACY_TRANSACTION_MAX_ACCOUNTS = 20;

// The account limit of a request: `max_accounts` when given (above MAX_ACCOUNTS fails with the
// route error MaxAccountGreaterThanMax), else 20 for a legacy transaction and 64 otherwise.
Result<std::uint64_t> resolve_max_accounts(std::optional<std::uint64_t> max_accounts,
                                           bool as_legacy_transaction);

// What one search reads; everything is borrowed for the call. The segments and both maps are
// required.
struct BellmanFordParams {
  const TokenRouteSegments* token_route_segments = nullptr;
  const AmmMap* amm_key_to_amm_map = nullptr;
  const AmmMetadataMap* amm_key_to_amm_metadata_map = nullptr;
  const DexesSelection<std::string>* dexes_selection = nullptr;  // optional
  std::uint64_t amount = 0;
  SwapMode swap_mode = SwapMode::ExactIn;
  Pubkey input_mint{};
  Pubkey output_mint{};
  bool as_legacy_transaction = false;
  std::optional<std::uint64_t> max_accounts{};
  std::uint64_t max_hops = 3;
  bool restrict_intermediate_tokens = true;
  const PubkeySet* intermediate_tokens = nullptr;                    // null counts as empty
  const MarketInformationStore* market_information_store = nullptr;  // optional
  bool restrict_intermediate_token_sequencing = true;
  bool record_logs = false;
  bool use_incurred_slippage = false;
};

struct BellmanFordResult {
  RoutePlan route_plan;
  // The output in ExactIn, the input in ExactOut.
  std::uint64_t route_amount = 0;
  // Absent only without a market information store.
  std::optional<MostReliablePoolQuoteReport> most_reliable_report;
};

// Runs the search from the input mint to the output mint (ExactIn) or back from the output mint
// (ExactOut) and builds the route plan of the best route, in swap direction. Fails with
// NoRoutesFound when the search's source cannot reach its target within the hop limit, and with
// CouldNotFindAnyRoute when no pool route reaches it.
Result<BellmanFordResult> bellman_ford_for_route_graph(const BellmanFordParams& params);

// The quote of the best single route: one hop with `only_direct_routes`; otherwise `maxhop` of
// the routing constraints, else 3 for BellmanFord and 2 for SimpleBellmanFord.
Result<QuoteResponse> quote_bellman_ford(const QuoteRequest& request, QuoteAlgorithm algorithm,
                                         const QuoteInputs& inputs, bool record_logs);

}  // namespace kestrom::core
