/*
 * Checks both readers of routing constraints with table-driven cases. They cover the object and
 * array forms, the exact message of each fault with its line and column, and how
 * parse_routing_constraints drops faults and bounds maxhop. Each table is run in a loop, with the
 * input text attached to any failure.
 */
#include "core/quoters/routing_constraints.h"

#include <gtest/gtest.h>

namespace kestrom::core {
namespace {

// The constraints with the given fields; the rest absent.
RoutingConstraints constraints(std::optional<std::uint64_t> maxhop,
                               std::optional<std::uint64_t> maxsplit = {},
                               std::optional<std::uint64_t> bucket_size_percentage = {},
                               std::optional<bool> sequencing = {},
                               std::optional<PartitionAlgo> partition_algo = {}) {
  // The defaulted parameters let a case name only its leading fields. A later field such as
  // partition_algo needs every earlier one written out as {}.
  RoutingConstraints c;
  c.maxhop = maxhop;
  c.maxsplit = maxsplit;
  c.bucket_size_percentage = bucket_size_percentage;
  c.restrict_intermediate_token_sequencing = sequencing;
  c.partition_algo = partition_algo;
  return c;
}

// Compares field by field, so a failing case reports which field differs.
void expect_same(const RoutingConstraints& got, const RoutingConstraints& expected) {
  EXPECT_EQ(got.maxhop, expected.maxhop);
  EXPECT_EQ(got.maxsplit, expected.maxsplit);
  EXPECT_EQ(got.bucket_size_percentage, expected.bucket_size_percentage);
  EXPECT_EQ(got.restrict_intermediate_token_sequencing,
            expected.restrict_intermediate_token_sequencing);
  EXPECT_EQ(got.partition_algo, expected.partition_algo);
}

TEST(RoutingConstraintsFromJson, ReadsObjectAndArrayForms) {
  // The array form gives the five values by position: "[2,3,10,true,null]" sets maxhop 2, maxsplit
  // 3, bucket size 10 and sequencing true, and leaves partitionAlgo absent. In the object form,
  // null and unknown keys such as "other" also leave fields absent. A variant may be a bare string
  // or a one-key object with a null value.
  const std::pair<const char*, RoutingConstraints> cases[] = {
      {R"({"maxhop":2,"partitionAlgo":"GridSearch"})",
       constraints(2, {}, {}, {}, PartitionAlgo::GridSearch)},
      {R"({"partitionAlgo":{"GoldenSection":null}})",
       constraints({}, {}, {}, {}, PartitionAlgo::GoldenSection)},
      {R"({"maxhop":null,"other":{"x":[1]}})", constraints({})},
      {" {} \n", constraints({})},
      {"[2,3,10,true,null]", constraints(2, 3, 10, true)},
      // Read as given: the hop bound is the quoters' business.
      {R"({"maxhop":9})", constraints(9)},
  };
  for (const auto& [text, expected] : cases) {
    // Tags every failure inside this iteration with the input text, since the table rows otherwise
    // cannot be told apart in the output.
    SCOPED_TRACE(text);
    const Result<RoutingConstraints> got = routing_constraints_from_json(text);
    // ASSERT stops this case before the Result is dereferenced; the streamed message shows the
    // reader's own error.
    ASSERT_TRUE(got) << got.error().message();
    expect_same(*got, expected);
  }
}

TEST(RoutingConstraintsFromJson, FaultsAndTheirMessages) {
  // The column is that of the last character consumed before the fault. For {"maxhop":-1} that is
  // 12, the 1 of -1. For the duplicate key it is 24, the closing quote of the second "maxsplit".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"maxhop":-1})", "invalid value: integer `-1`, expected usize at line 1 column 12"},
      {R"({"maxhop":1.5})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 13"},
      {R"({"maxsplit":1,"maxsplit":2})", "duplicate field `maxsplit` at line 1 column 24"},
      {R"({"partitionAlgo":"goldenSection"})",
       "unknown variant `goldenSection`, expected `GridSearch` or `GoldenSection` at line 1 column "
       "32"},
      {R"({"partitionAlgo":{"GoldenSection":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 35"},
      {R"({"restrictIntermediateTokenSequencing":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 44"},
      {"[2,3]",
       "invalid length 2, expected struct RoutingConstraints with 5 elements at line 1 "
       "column 5"},
      {"7", "invalid type: integer `7`, expected struct RoutingConstraints at line 1 column 1"},
      {R"({"maxhop":2} x)", "trailing characters at line 1 column 14"},
      {"maxhop=2", "expected value at line 1 column 1"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<RoutingConstraints> got = routing_constraints_from_json(text);
    // ASSERT_FALSE ends the case before error() is read on a text that was wrongly accepted.
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), expected) << text;
  }
}

TEST(ParseRoutingConstraints, UnreadableTextMeansNoConstraints) {
  expect_same(parse_routing_constraints(std::nullopt), constraints({}));
  // maxhop 9 comes back as MAX_ROUTE_HOPS while maxsplit 2 passes through unchanged: only maxhop
  // is bounded.
  expect_same(parse_routing_constraints(R"({"maxhop":9,"maxsplit":2})"),
              constraints(MAX_ROUTE_HOPS, 2));
  // One bad key voids the whole text, the good keys included.
  expect_same(parse_routing_constraints(R"({"maxhop":2,"partitionAlgo":"gridsearch"})"),
              constraints({}));
  // An unterminated object is a syntax fault, and it too yields every field absent.
  expect_same(parse_routing_constraints(R"({"maxhop":2)"), constraints({}));
}

}  // namespace
}  // namespace kestrom::core
