#pragma once
// A market as the market-data service delivers it, in the form the market-data client buffers
// and hands to the router.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "core/routing_group.h"
#include "json/value.h"
#include "solana/pubkey.h"

namespace kestrom::core {

// A point in time as the service sends it: seconds since the Unix epoch and nanoseconds, both
// as received (not normalised). Ordered by seconds, then nanoseconds.
struct ServiceTimestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;

  friend auto operator<=>(const ServiceTimestamp&, const ServiceTimestamp&) = default;
};

// "Timestamp { seconds: 5, nanos: 7 }"
std::string to_debug_string(const ServiceTimestamp& timestamp);
// "Some(Timestamp { seconds: 5, nanos: 7 })" or "None".
std::string to_debug_string(const std::optional<ServiceTimestamp>& timestamp);

struct ServiceMarket {
  std::optional<ServiceTimestamp> routing_updated_at;
  solana::Pubkey pubkey;
  solana::Pubkey owner;
  // The service's params text parsed as JSON, whatever kind of value it holds.
  std::optional<json::Value> params;
  std::optional<solana::Pubkey> address_lookup_table;
  RoutingGroup routing_group = RoutingGroup::NotUsed;

  friend bool operator==(const ServiceMarket&, const ServiceMarket&) = default;
};

}  // namespace kestrom::core
