#pragma once
// Conversions of the market-data service's market message into the market records of the
// engine. A wrong-length key fails with "could not convert slice to array"; nothing is partly
// returned.

#include <optional>

#include "base/error.h"
#include "core/amms/market.h"
#include "core/market_data/service_market.h"

namespace orvane {
class GetMarketsResponse;
class Market;
}  // namespace orvane

namespace kestrom::core {

// The buffered form: params parsed as any JSON value (absent stays absent, the parser's own
// error on bad text); a routing group outside 0..3, negative ones included, becomes NotUsed.
Result<ServiceMarket> market_from_proto(orvane::Market&& market);

// The loader's record: params always present (an empty object when absent). When params is an
// object, "routingGroup" is set to the message's group as it stands (unmapped) and, when the
// message names a lookup table, "addressLookupTableAddress" to its base58 text; any other kind
// of params passes unchanged and the lookup table is not looked at. Bad params text fails with
// "Error deserializing params for <address>: <parser error>".
Result<Market> cache_market_from_proto(orvane::Market&& market);

// The latest routing-update time among the reply's markets (seconds, then nanoseconds; on equal
// times the first one met); none when no market carries one.
std::optional<ServiceTimestamp> latest_routing_update(const orvane::GetMarketsResponse& reply);

}  // namespace kestrom::core
