#pragma once
// How a market takes part in routing, as the market source delivers it. Only Simple has a
// behaviour of its own in the route search; a pool without a group counts as Simple.

#include <cstdint>
#include <string_view>

namespace kestrom::core {

enum class RoutingGroup : std::uint8_t { NotUsed = 0, Simple = 1, Full = 2, FullLiquidIntermediate = 3 };

constexpr std::string_view to_string(RoutingGroup group) {
  switch (group) {
    case RoutingGroup::Simple:
      return "Simple";
    case RoutingGroup::Full:
      return "Full";
    case RoutingGroup::FullLiquidIntermediate:
      return "FullLiquidIntermediate";
    case RoutingGroup::NotUsed:
      break;
  }
  return "NotUsed";
}

// 1, 2 and 3 select those groups; every other value selects NotUsed.
constexpr RoutingGroup routing_group_from_i64(std::int64_t value) {
  return value >= 1 && value <= 3 ? static_cast<RoutingGroup>(value) : RoutingGroup::NotUsed;
}

}  // namespace kestrom::core
