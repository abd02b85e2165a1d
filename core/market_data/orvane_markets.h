#pragma once
// The whole market list of the market-data service, read once at start-up.

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/amms/market.h"
#include "core/market_data/orvane_settings.h"
#include "core/market_data/service_market.h"

namespace kestrom::core {

struct OrvaneMarkets {
  // The converted markets in reply order (those that do not convert are logged and left out).
  std::vector<Market> markets;
  // The latest routing-update time of the reply; none when no market carries one.
  std::optional<ServiceTimestamp> latest_routing_updated_at;
};

// Connects to the service at `url` and asks for every market. A bad URL, a failed connection, an
// error status or an undecodable reply fails. Blocks until the reply or the time limits.
Result<OrvaneMarkets> fetch_markets_from_orvane(std::string_view url,
                                                const OrvaneChannelLimits& limits = {});

}  // namespace kestrom::core
