#pragma once
// The common market parameters carried in a market record's `params`.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "core/routing_group.h"
#include "json/value.h"
#include "solana/pubkey.h"

namespace kestrom::core {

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
