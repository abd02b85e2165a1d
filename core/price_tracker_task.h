#pragma once
// The background task that keeps the price tracker's prices fresh.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/amm_metadata.h"
#include "core/batched_accounts.h"
#include "core/price_tracker.h"
#include "core/quoters/amm_quoter.h"
#include "core/route/token_route_segments.h"
#include "core/slippage/dynamic_slippage_range_picker.h"

namespace kestrom::core {

struct PriceTrackerTaskHandles {
  std::shared_ptr<PriceTracker> price_tracker;
  std::shared_ptr<const AmmMap> amm_key_to_amm_map;
  std::shared_ptr<const AmmMetadataMap> amm_key_to_amm_metadata_map;
  std::shared_ptr<const TokenRouteSegments> token_route_segments;
  // Its intermediate tokens restrict the first of the two searches.
  std::shared_ptr<const DynamicSlippageRangePicker> dynamic_slippage_range_picker;
  std::shared_ptr<BatchedAccountFetcher> rpc_client;
};

// Fetches the mint accounts of `mints` and adds the decimals of those that are token mints; a
// failed fetch is logged and adds nothing.
boost::asio::awaitable<void> load_more_mints(PriceTracker& tracker,
                                             BatchedAccountFetcher& rpc_client, PubkeySet mints);

// Runs for ever on an interval of `period` whose first tick completes at once. Every tick copies
// the intermediate tokens, runs compute_max_output on `blocking_executor` (so that the task's own
// executor is not held for two graph-wide searches), updates the prices and loads the decimals of
// the mints that had none, which get their prices at the next tick. No failure ends the task.
boost::asio::awaitable<void> price_tracker_task(PriceTrackerTaskHandles handles,
                                                std::chrono::steady_clock::duration period,
                                                boost::asio::any_io_executor blocking_executor);

}  // namespace kestrom::core
