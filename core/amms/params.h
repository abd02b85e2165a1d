#pragma once
// The common market parameters carried in a market record's `params`.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "solana/pubkey.h"

namespace kestrom::core {

// How a market takes part in routing. Only Simple has a behaviour of its own in the search.
enum class RoutingGroup : std::uint8_t { NotUsed = 0, Simple = 1, Full = 2, FullLiquidIntermediate = 3 };

std::string_view to_string(RoutingGroup group);
// 1, 2 and 3 select those groups; every other value selects NotUsed.
RoutingGroup routing_group_from_i64(std::int64_t value);

struct Params {
  std::optional<solana::Pubkey> address_lookup_table_address;
  RoutingGroup routing_group = RoutingGroup::NotUsed;
};

// Reads an object by field names (in ascending key order, so a fault in
// `addressLookupTableAddress` is reported before one in `routingGroup`) or an array by position;
// any other value fails with the invalid-type error expecting "struct Params". Errors carry no
// position.
Result<Params> read_params(const json::Value& value);

}  // namespace kestrom::core
