#pragma once
// The background task that keeps the router's market information current: every 300 s it asks
// the real-time slippage service's `GetPoolInfo` for its per-pool statistics and folds the
// answer into the router's MarketInformationStore.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/route/market_information.h"

namespace qwex {
class GetPoolInfoResponse;
}  // namespace qwex

namespace kestrom::core {

inline constexpr std::string_view MARKET_INFORMATION_LOG_TARGET =
    "kestrom_core::route::market_information";

struct MarketInformationSettings {
  std::chrono::milliseconds interval{300'000};
  // The deadline of one `GetPoolInfo` call.
  std::chrono::milliseconds deadline{5'000};
};

// Folds one answer into the store in the order received, later entries replacing earlier ones:
// each pool whose address parses gets its record; a parsed base mint whose pool says it is the
// most reliable one links to that pool. An unparsable pool address is logged and skipped; an
// unparsable base mint is logged and the pool is stored without a link.
void build_market_information(const qwex::GetPoolInfoResponse& answer,
                              MarketInformationStore& store);

// One refresh: a new connection to the service, `GetPoolInfo` within the deadline, the answer
// folded into the store. A bad URL or a failed connection ends the refresh without a log line; a
// failed call is logged and leaves the store as it is. Blocks for at most the connect time and
// the deadline.
void refresh_market_information(std::string_view qwex_url, MarketInformationStore& store,
                                const MarketInformationSettings& settings = {});

// Refreshes at once and then every interval, for ever. Each refresh runs on a thread of its own,
// so the executor is never blocked by the service.
boost::asio::awaitable<void> get_market_information(std::string qwex_url,
                                                    std::shared_ptr<MarketInformationStore> store,
                                                    MarketInformationSettings settings = {});

// Starts get_market_information on `executor`, detached, when a service URL is configured;
// returns whether it did.
bool spawn_market_information(const boost::asio::any_io_executor& executor,
                              const std::optional<std::string>& qwex_url,
                              std::shared_ptr<MarketInformationStore> store,
                              MarketInformationSettings settings = {});

}  // namespace kestrom::core
