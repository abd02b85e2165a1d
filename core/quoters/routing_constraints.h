#pragma once
// Reading a request's routing constraints: the JSON text of its `routingConstraints` parameter.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/quoters/records.h"

namespace kestrom::core {

// Reads the constraints from a JSON text: an object of the five optional keys (`maxhop`,
// `maxsplit`, `bucketSizePercentage`, `restrictIntermediateTokenSequencing`, `partitionAlgo`),
// or an array of the five values in that order. Only white space may follow the value.
Result<RoutingConstraints> routing_constraints_from_json(std::string_view text);

// The constraints the quoters apply: absent text, or text that does not read, gives every field
// absent (the error is dropped). `maxhop` is bounded by MAX_ROUTE_HOPS.
RoutingConstraints parse_routing_constraints(const std::optional<std::string>& text);

}  // namespace kestrom::core
