/*
 * Formats service timestamps as debug text. Seconds and nanos print exactly as stored.
 */
#include "core/market_data/service_market.h"

#include <fmt/format.h>

namespace kestrom::core {

std::string to_debug_string(const ServiceTimestamp& timestamp) {
  // Doubled braces print as literal braces in fmt.
  return fmt::format("Timestamp {{ seconds: {}, nanos: {} }}", timestamp.seconds, timestamp.nanos);
}

// An empty optional prints "None". A set one is wrapped as "Some(...)".
std::string to_debug_string(const std::optional<ServiceTimestamp>& timestamp) {
  return timestamp ? fmt::format("Some({})", to_debug_string(*timestamp)) : std::string("None");
}

}  // namespace kestrom::core
