/*
 * Turns the JSON text of a request's routing constraints into a RoutingConstraints record.
 * routing_constraints_from_json reads the text strictly and reports the first fault it meets.
 * parse_routing_constraints is the forgiving entry the quoters call: any fault becomes an
 * all-absent record, and it bounds maxhop.
 */
#include "core/quoters/routing_constraints.h"

#include <array>

#include "json/parse.h"
#include "json/read.h"

namespace kestrom::core {

Result<RoutingConstraints> routing_constraints_from_json(std::string_view text) {
  return json::read_text(text, [](const json::Value& value) -> Result<RoutingConstraints> {
    RoutingConstraints constraints;
    // Builds a reader for one optional integer field. The value must read as usize, so a negative
    // or fractional number fails the whole read, not just this field.
    auto count = [](std::optional<std::uint64_t>& field) {
      return [&field](const json::Value& v) -> Result<void> {
        field = KESTROM_TRY(json::as_usize(v));
        return {};
      };
    };
    // The cast below turns a name's position in this array into a PartitionAlgo, so the names must
    // stand in the order of the enumerators. Matching is exact, so "goldenSection" is rejected.
    static constexpr std::array<std::string_view, 2> kAlgos = {"GridSearch", "GoldenSection"};
    KESTROM_TRY(json::ObjectReader("struct RoutingConstraints")
                    .optional("maxhop", count(constraints.maxhop))
                    .optional("maxsplit", count(constraints.maxsplit))
                    .optional("bucketSizePercentage", count(constraints.bucket_size_percentage))
                    .optional("restrictIntermediateTokenSequencing",
                              [&](const json::Value& v) -> Result<void> {
                                constraints.restrict_intermediate_token_sequencing =
                                    KESTROM_TRY(json::as_bool(v));
                                return {};
                              })
                    .optional("partitionAlgo",
                              [&](const json::Value& v) -> Result<void> {
                                const std::size_t i = KESTROM_TRY(json::as_unit_variant(v, kAlgos));
                                constraints.partition_algo = static_cast<PartitionAlgo>(i);
                                return {};
                              })
                    .read(value));
    return constraints;
  });
}

RoutingConstraints parse_routing_constraints(const std::optional<std::string>& text) {
  if (!text) return {};
  Result<RoutingConstraints> constraints = routing_constraints_from_json(*text);
  if (!constraints) return {};
  // Clamping happens only here. A raw read of {"maxhop":9} keeps 9, while this path gives
  // MAX_ROUTE_HOPS.
  if (constraints->maxhop) constraints->maxhop = clamp_max_hops(*constraints->maxhop);
  return *std::move(constraints);
}

}  // namespace kestrom::core
