#include "core/amms/params.h"

#include <limits>

#include "json/error.h"

namespace kestrom::core {
namespace {

constexpr std::string_view kAddressLookupTableAddress = "addressLookupTableAddress";
constexpr std::string_view kRoutingGroup = "routingGroup";

Result<std::optional<solana::Pubkey>> read_lookup_table(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return fail(json::invalid_type(json::unexpected(value), "a string"));
  return KESTROM_TRY(solana::Pubkey::parse(value.string()));
}

Result<RoutingGroup> read_routing_group(const json::Value& value) {
  const bool integer = value.is_number() && !value.number().is_double();
  if (!integer) return fail(json::invalid_type(json::unexpected(value), "i32"));
  const auto& n = value.number();
  std::int64_t v;
  if (n.is_u64()) {
    if (n.u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return fail(json::invalid_value(json::unexpected(value), "i32"));
    v = static_cast<std::int64_t>(n.u64());
  } else {
    v = n.i64();
    if (v < std::numeric_limits<std::int32_t>::min())
      return fail(json::invalid_value(json::unexpected(value), "i32"));
  }
  return routing_group_from_i64(v);
}

// serde_json's map keeps the last of repeated keys.
const json::Value* last_member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const auto& member : object.members())
    if (member.key == key) found = &member.value;
  return found;
}

}  // namespace

Result<Params> read_params(const json::Value& value) {
  Params params;
  if (value.is_object()) {
    if (const auto* alt = last_member(value, kAddressLookupTableAddress))
      params.address_lookup_table_address = KESTROM_TRY(read_lookup_table(*alt));
    const auto* group = last_member(value, kRoutingGroup);
    if (group == nullptr) return fail(json::missing_field(kRoutingGroup));
    params.routing_group = KESTROM_TRY(read_routing_group(*group));
    return params;
  }
  if (value.is_array()) {
    const auto& elements = value.elements();
    if (elements.size() < 2)
      return fail(json::invalid_length(elements.size(), "struct Params with 2 elements"));
    params.address_lookup_table_address = KESTROM_TRY(read_lookup_table(elements[0]));
    params.routing_group = KESTROM_TRY(read_routing_group(elements[1]));
    if (elements.size() > 2)
      return fail(json::invalid_length(elements.size(), "fewer elements in array"));
    return params;
  }
  return fail(json::invalid_type(json::unexpected(value), "struct Params"));
}

}  // namespace kestrom::core
