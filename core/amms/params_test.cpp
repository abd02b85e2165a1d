/*
 * Checks read_params against a table of JSON texts, each expecting either a routing group and
 * lookup table or an exact error message. The cases cover objects with and without the optional
 * field, the positional array form, integers outside i32, floats, strings and non-container
 * values.
 */
#include "core/amms/params.h"

#include <gtest/gtest.h>

#include "json/parse.h"

namespace kestrom::core {
namespace {

TEST(Params, ReadsObjectsArraysAndRefusesOtherValues) {
  const std::string table = "9tKE7Mbmj4mxDjWatikzGAtkoWosiiZX9y6J4Hfm2R8H";
  struct Case {
    std::string json;
    std::optional<RoutingGroup> group;  // absent: an error is expected
    std::string error_or_table;         // the error text, or the lookup table ("" for none)
  };
  // Extra fields such as "other" are ignored, a null lookup table counts as absent, and the array
  // form takes the table first and the group second.
  const std::vector<Case> cases = {
      {R"({"routingGroup": 2})", RoutingGroup::Full, ""},
      {R"({"routingGroup": 1, "other": true})", RoutingGroup::Simple, ""},
      {R"({"routingGroup": 7})", RoutingGroup::NotUsed, ""},
      {R"({"routingGroup": -1})", RoutingGroup::NotUsed, ""},
      {R"({"routingGroup": 3, "addressLookupTableAddress": ")" + table + R"("})",
       RoutingGroup::FullLiquidIntermediate, table},
      {R"({"routingGroup": 2, "addressLookupTableAddress": null})", RoutingGroup::Full, ""},
      {R"([")" + table + R"(", 1])", RoutingGroup::Simple, table},
      {R"([null, 0])", RoutingGroup::NotUsed, ""},
      {R"({})", std::nullopt, "missing field `routingGroup`"},
      {R"({"addressLookupTableAddress": null})", std::nullopt, "missing field `routingGroup`"},
      {R"({"routingGroup": 4294967296})", std::nullopt,
       "invalid value: integer `4294967296`, expected i32"},
      {R"({"routingGroup": -2147483649})", std::nullopt,
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"routingGroup": 1.5})", std::nullopt, "invalid type: floating point `1.5`, expected i32"},
      {R"({"routingGroup": 2.0})", std::nullopt, "invalid type: floating point `2.0`, expected i32"},
      {R"({"routingGroup": "2"})", std::nullopt, "invalid type: string \"2\", expected i32"},
      // The lookup table is read first, so its fault wins over a bad group.
      {R"({"routingGroup": "x", "addressLookupTableAddress": 5})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {R"({"routingGroup": 1, "addressLookupTableAddress": "0OIl"})", std::nullopt,
       "Parse error: Invalid"},
      {R"([null])", std::nullopt, "invalid length 1, expected struct Params with 2 elements"},
      {R"("abc")", std::nullopt, "invalid type: string \"abc\", expected struct Params"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct Params"},
  };
  // Each text must parse as JSON first, so a failure here points at the case itself rather than at
  // read_params.
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value) << c.json;
    auto params = read_params(*value);
    // No expected group means the case expects a failure with exactly this message.
    if (!c.group) {
      ASSERT_FALSE(params) << c.json;
      EXPECT_EQ(params.error().message(), c.error_or_table) << c.json;
      continue;
    }
    ASSERT_TRUE(params) << c.json << ": " << params.error().message();
    EXPECT_EQ(params->routing_group, *c.group) << c.json;
    // The empty text stands for no lookup table, so the optional must be unset.
    if (c.error_or_table.empty()) {
      EXPECT_FALSE(params->address_lookup_table_address) << c.json;
    } else {
      EXPECT_EQ(params->address_lookup_table_address->to_base58(), c.error_or_table);
    }
  }
}

}  // namespace
}  // namespace kestrom::core
