#pragma once
// What the market-data client needs to know of its service.

#include <chrono>
#include <optional>
#include <string>

#include "core/market_data/service_market.h"

namespace kestrom::core {

struct OrvaneChannelLimits {
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds request_timeout{360'000};
};

struct OrvaneClientSettings {
  // The service's address, "http://host:port" or "https://host:port".
  std::string url;
  // The newest routing-update time among the markets loaded at start-up: the first poll asks
  // for markets changed after it.
  std::optional<ServiceTimestamp> routing_updated_after;
  OrvaneChannelLimits limits;
};

}  // namespace kestrom::core
