/*
 * Turns the market-data service's market message into two records. ServiceMarket keeps the fields
 * as sent. Market folds the routing group and lookup table into an always-present params value.
 * Every key goes through key_from_bytes, and KESTROM_TRY returns the first error at once.
 * latest_routing_update scans a reply for the newest routing timestamp.
 */
#include "core/market_data/conversions.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/parse.h"
#include "protos/orvane.pb.h"

namespace kestrom::core {
namespace {

Result<solana::Pubkey> key_from_bytes(std::string_view bytes) {
  // Only exactly kBytes bytes are accepted; any other length, shorter or longer, fails.
  if (bytes.size() != solana::Pubkey::kBytes) return fail("could not convert slice to array");
  return solana::Pubkey::from_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Sets `key` to `value`, replacing the first member of that name and dropping any repeats, so
// the object holds the key once.
void set_member(json::Value& object, std::string_view key, json::Value value) {
  auto& members = object.members();
  bool set = false;
  // Example: members routingGroup:"x", k:1, routingGroup:3 with key routingGroup. The first is
  // replaced in place, the second is erased, and the result is routingGroup, k with the original
  // order kept.
  for (auto it = members.begin(); it != members.end();) {
    if (it->key != key) {
      ++it;
    } else if (!set) {
      it->value = std::move(value);
      set = true;
      ++it;
    } else {
      it = members.erase(it);
    }
  }
  // A key that is absent is added after the existing members.
  if (!set) object.insert(std::string(key), std::move(value));
}

}  // namespace

Result<ServiceMarket> market_from_proto(orvane::Market&& market) {
  ServiceMarket out;
  out.pubkey = KESTROM_TRY(key_from_bytes(market.address()));
  out.owner = KESTROM_TRY(key_from_bytes(market.owner()));
  if (market.has_params()) out.params = KESTROM_TRY(json::parse(market.params()));
  if (market.has_address_lookup_table()) {
    out.address_lookup_table = KESTROM_TRY(key_from_bytes(market.address_lookup_table()));
  }
  // routing_group_from_i64 maps the integer into the enum; the test shows values outside 1..3
  // giving NotUsed.
  out.routing_group = routing_group_from_i64(market.routing_group());
  if (market.has_routing_updated_at()) {
    out.routing_updated_at = ServiceTimestamp{market.routing_updated_at().seconds(),
                                              market.routing_updated_at().nanos()};
  }
  return out;
}

Result<Market> cache_market_from_proto(orvane::Market&& market) {
  Market out;
  out.pubkey = KESTROM_TRY(key_from_bytes(market.address()));
  out.owner = KESTROM_TRY(key_from_bytes(market.owner()));
  json::Value params = json::Value::object();
  if (market.has_params()) {
    auto parsed = json::parse(market.params());
    if (!parsed) {
      return failf("Error deserializing params for {}: {}", out.pubkey.to_base58(),
                   parsed.error().full_message());
    }
    params = *std::move(parsed);
  }
  if (params.is_object()) {
    // The group is written as the raw integer, so -1 stays -1 and 9 stays 9.
    set_member(params, "routingGroup", json::Value(json::Number::from_i64(market.routing_group())));
    if (market.has_address_lookup_table()) {
      // The table is read only when params is an object, so array params with a bad table still
      // convert.
      const auto table = KESTROM_TRY(key_from_bytes(market.address_lookup_table()));
      set_member(params, "addressLookupTableAddress", json::Value(table.to_base58()));
    }
  }
  out.params = std::move(params);
  return out;
}

std::optional<ServiceTimestamp> latest_routing_update(const orvane::GetMarketsResponse& reply) {
  std::optional<ServiceTimestamp> latest;
  for (const auto& market : reply.markets()) {
    if (!market.has_routing_updated_at()) continue;
    const ServiceTimestamp time{market.routing_updated_at().seconds(),
                                market.routing_updated_at().nanos()};
    // The strict > keeps the earlier market when two times are equal.
    if (!latest || time > *latest) latest = time;
  }
  return latest;
}

}  // namespace kestrom::core
