/*
 * Tests the record-reading layer against serde's wording and places: how found values are named,
 * the error builders, placing and dropping positions, the single-value conversions, ObjectReader
 * with both sources, nested paths, the array form, unmatched members, read_text's choice between a
 * record fault and a syntax fault, unit variants and partial parses. parsed fails the test on bad
 * input but returns an empty Value so the test can go on. read_params is a two-field reader shared
 * by several tables, and outcome prints either its fields or the error message.
 */
#include "json/read.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/parse.h"

namespace kestrom::json {
namespace {

Value parsed(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().message());
  return v ? *std::move(v) : Value();
}

// Templated so one helper serves Result<void> and Result<Params>; "<ok>" marks an unexpected
// success.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "<ok>" : r.error().message();
}

TEST(Unexpected, NamesFoundValuesAsSerdeDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"-0", "floating point `-0.0`"},
      {"1e21", "floating point `1e21`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {R"("abc")", R"(string "abc")"},
      {R"("q\"b\\n\n\t\u0001\u007f\u0085é'")", R"(string "q\"b\\n\n\t\u{1}\u{7f}\u{85}é'")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(unexpected(parsed(text)), name) << text;
}

// unknown_variant and unknown_field join the expected names differently for zero, one, two and
// more names.
TEST(Unexpected, ErrorBuildersUseSerdeWording) {
  EXPECT_EQ(invalid_type("integer `5`", "a string").message(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(invalid_value("integer `4294967296`", "i32").message(),
            "invalid value: integer `4294967296`, expected i32");
  EXPECT_EQ(invalid_length(2, "struct Market with 3 elements").message(),
            "invalid length 2, expected struct Market with 3 elements");
  EXPECT_EQ(missing_field("pubkey").message(), "missing field `pubkey`");
  EXPECT_EQ(duplicate_field("params").message(), "duplicate field `params`");
  EXPECT_EQ(unknown_variant("x", {"jito"}).message(), "unknown variant `x`, expected `jito`");
  EXPECT_EQ(unknown_variant("x", {"jito", "computeBudget"}).message(),
            "unknown variant `x`, expected `jito` or `computeBudget`");
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}).message(),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", {}).message(), "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_field("foo", {"age", "name"}).message(),
            "unknown field `foo`, expected `age` or `name`");
  EXPECT_EQ(unknown_field("foo", {}).message(), "unknown field `foo`, there are no fields");
}

// Because a second at changes nothing, ObjectReader can place a field's error after its value
// without moving a deeper value's place. without_position strips the place from the text kept in
// ErrorInfo as well.
TEST(Unexpected, PositionIsAddedOnceAndCanBeDropped) {
  Error e = at(missing_field("a"), Position{2, 7});
  EXPECT_EQ(e.message(), "missing field `a` at line 2 column 7");
  // The innermost place wins.
  EXPECT_EQ(at(e, Position{3, 1}).message(), "missing field `a` at line 2 column 7");
  EXPECT_EQ(without_position(e).message(), "missing field `a`");
  EXPECT_EQ(error_info(without_position(e))->text, "missing field `a`");
  // Errors made elsewhere become data errors at the place.
  Error plain = at(Error("Parse error: WrongSize"), Position{1, 9});
  EXPECT_EQ(plain.message(), "Parse error: WrongSize at line 1 column 9");
  EXPECT_EQ(error_info(plain)->category, Category::data);
}

// A scalar's error is placed at the column of its last byte: 4294967296 spans columns 15 to 24,
// and -1 ends at 12.
TEST(Convert, WrongKindsAndRangesFailWithThePlace) {
  const Value doc = parsed(R"({"v": [5, -1, 4294967296, 1.5, 2.0, "7", null, true, [1], {}]})");
  const auto& v = doc.find("v")->elements();
  EXPECT_EQ(*as_i32(v[0]), 5);
  EXPECT_EQ(*as_i32(v[1]), -1);
  EXPECT_EQ(*as_i64(v[2]), 4294967296);
  EXPECT_EQ(error_of(as_i32(v[2])),
            "invalid value: integer `4294967296`, expected i32 at line 1 column 24");
  EXPECT_EQ(error_of(as_u64(v[1])),
            "invalid value: integer `-1`, expected u64 at line 1 column 12");
  EXPECT_EQ(error_of(as_integer<std::uint8_t>(parsed("256"))),
            "invalid value: integer `256`, expected u8 at line 1 column 3");
  // -32769 is one below i16's minimum and fails in the signed branch, while -32768 passes.
  EXPECT_EQ(error_of(as_integer<std::int16_t>(parsed("-32769"))),
            "invalid value: integer `-32769`, expected i16 at line 1 column 6");
  EXPECT_EQ(*as_integer<std::int16_t>(parsed("-32768")), -32768);
  // 9223372036854775808 is held as u64 and exceeds i64's maximum, so it is the wrong value, not
  // the wrong type.
  EXPECT_EQ(error_of(as_i64(parsed("9223372036854775808"))),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(error_of(as_i32(v[3])),
            "invalid type: floating point `1.5`, expected i32 at line 1 column 29");
  EXPECT_EQ(error_of(as_i32(v[4])),
            "invalid type: floating point `2.0`, expected i32 at line 1 column 34");
  EXPECT_EQ(error_of(as_u64(v[5])), "invalid type: string \"7\", expected u64 at line 1 column 39");
  EXPECT_EQ(error_of(as_bool(v[6])), "invalid type: null, expected a boolean at line 1 column 45");
  EXPECT_EQ(*as_bool(v[7]), true);
  EXPECT_EQ(error_of(as_str(v[7])),
            "invalid type: boolean `true`, expected a string at line 1 column 51");
  // Arrays and objects are refused just before their opening bracket.
  EXPECT_EQ(error_of(as_str(v[8])),
            "invalid type: sequence, expected a string at line 1 column 53");
  EXPECT_EQ(error_of(as_f64(v[9])), "invalid type: map, expected f64 at line 1 column 58");
  EXPECT_EQ(*as_f64(v[0]), 5.0);
  EXPECT_EQ(*as_str(parsed(R"("abc")")), "abc");
  // Values built in memory have no place to report.
  EXPECT_EQ(error_of(as_str(Value(Number::from_u64(5)))),
            "invalid type: integer `5`, expected a string");
}

// A small record in the shape of the market params: an optional text and a required
// signed 32-bit integer.
struct Params {
  std::optional<std::string> table;
  std::int32_t group = 0;
};

// The lambdas capture p by reference and fill it while read runs. KESTROM_TRY returns the reader's
// error from read_params, so p is returned only when every field function and every record check
// passed.
Result<Params> read_params(const Value& v, Source source) {
  Params p;
  KESTROM_TRY(ObjectReader("struct Params")
                  .optional("addressLookupTableAddress",
                            [&](const Value& x) -> Result<void> {
                              p.table = std::string(KESTROM_TRY(as_str(x)));
                              return {};
                            })
                  .required("routingGroup",
                            [&](const Value& x) -> Result<void> {
                              p.group = KESTROM_TRY(as_i32(x));
                              return {};
                            })
                  .read(v, source));
  return p;
}

struct ParamsCase {
  const char* text;
  std::string from_text;   // outcome when read from text
  std::string from_value;  // outcome when read from an in-memory value
};

// "none" stands for an absent table, so one string compares both fields.
std::string outcome(const Result<Params>& r) {
  if (!r) return r.error().message();
  return fmt::format("{}/{}", r->table.value_or("none"), r->group);
}

// The ordering row shows the two sources. Text reads routingGroup first and fails on its string;
// sorted keys put addressLookupTableAddress first, so its integer fails instead. With "bad" then 2
// under one key, text fails on "bad" before meeting the repeat, while a value keeps only 2.
TEST(ObjectReader, ReadsARecordWithSerdeRules) {
  const ParamsCase cases[] = {
      {R"({"routingGroup": 2})", "none/2", "none/2"},
      {R"({"addressLookupTableAddress": null, "routingGroup": -1, "x": [1]})", "none/-1",
       "none/-1"},
      {R"({"addressLookupTableAddress": "T", "routingGroup": 3})", "T/3", "T/3"},
      {"{}", "missing field `routingGroup` at line 1 column 2", "missing field `routingGroup`"},
      {R"({"addressLookupTableAddress": "T"})", "missing field `routingGroup` at line 1 column 34",
       "missing field `routingGroup`"},
      {R"({"routingGroup": 4294967296})",
       "invalid value: integer `4294967296`, expected i32 at line 1 column 27",
       "invalid value: integer `4294967296`, expected i32"},
      {R"({"routingGroup": 1.5})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 20",
       "invalid type: floating point `1.5`, expected i32"},
      // Text is read in document order; an in-memory map in ascending key order.
      {R"({"routingGroup": "1", "addressLookupTableAddress": 5})",
       "invalid type: string \"1\", expected i32 at line 1 column 20",
       "invalid type: integer `5`, expected a string"},
      // A repeated key fails in text (even with an equal value); a map keeps the last.
      {R"({"routingGroup": 1, "routingGroup": 1})",
       "duplicate field `routingGroup` at line 1 column 34", "none/1"},
      {R"({"routingGroup": "bad", "routingGroup": 2})",
       "invalid type: string \"bad\", expected i32 at line 1 column 22", "none/2"},
      {R"({"addressLookupTableAddress": null, "addressLookupTableAddress": null, "routingGroup": 1})",
       "duplicate field `addressLookupTableAddress` at line 1 column 63", "none/1"},
      // The array form holds every field's value, optional ones included.
      {R"([null, 3])", "none/3", "none/3"},
      {R"(["T"])", "invalid length 1, expected struct Params with 2 elements at line 1 column 5",
       "invalid length 1, expected struct Params with 2 elements"},
      {R"([null, 3, 4])", "trailing characters at line 1 column 11",
       "invalid length 3, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Params at line 1 column 3",
       "invalid type: string \"x\", expected struct Params"},
  };
  for (const auto& c : cases) {
    const Value v = parsed(c.text);
    EXPECT_EQ(outcome(read_params(v, Source::text)), c.from_text) << c.text;
    EXPECT_EQ(outcome(read_params(v, Source::value)), c.from_value) << c.text;
  }
}

// Inner places survive the outer reader. A missing a is placed at the inner object's closing
// brace, column 18, and 256 in the inner array form is placed at its own last digit, column 14.
TEST(ObjectReader, NestedFaultsKeepTheirInnermostPlace) {
  // inner: {a: required u8}; outer: {id: required string that must be 3 long, inner}
  auto read_inner = [](const Value& v) -> Result<void> {
    return ObjectReader("struct Inner")
        .required("a",
                  [](const Value& x) -> Result<void> {
                    KESTROM_TRY(as_integer<std::uint8_t>(x));
                    return {};
                  })
        .read(v);
  };
  auto read_outer = [&](const Value& v) {
    return ObjectReader("struct Outer")
        .required("id",
                  [](const Value& x) -> Result<void> {
                    if (KESTROM_TRY(as_str(x)).size() != 3) return fail("Parse error: WrongSize");
                    return {};
                  })
        .required("inner", read_inner)
        .read(v);
  };
  EXPECT_TRUE(read_outer(parsed(R"({"id": "abc", "inner": {"a": 1}})")));
  EXPECT_EQ(error_of(read_outer(parsed(R"({"inner": {"b": 1}, "id": "abc"})"))),
            "missing field `a` at line 1 column 18");
  EXPECT_EQ(error_of(read_outer(parsed(R"({"inner": [256]})"))),
            "invalid value: integer `256`, expected u8 at line 1 column 14");
  EXPECT_EQ(error_of(read_outer(parsed(R"({"inner": 7})"))),
            "invalid type: integer `7`, expected struct Inner at line 1 column 11");
  // An error of the field function's own is placed just after the value.
  EXPECT_EQ(error_of(read_outer(parsed("{\"id\":\n  \"abcd\"}"))),
            "Parse error: WrongSize at line 2 column 8");
}

// Each reader level adds one path step, dots before keys and brackets around indices.
// message_with_path prefixes the path, which message alone leaves out.
TEST(ObjectReader, FaultsCarryThePathOfTheFailingValue) {
  // outer {quote: {plan: [{percent: u8}]}}, also in array forms.
  auto read_step = [](const Value& v) -> Result<void> {
    return ObjectReader("struct Step")
        .required("percent",
                  [](const Value& x) -> Result<void> {
                    KESTROM_TRY(as_integer<std::uint8_t>(x));
                    return {};
                  })
        .read(v);
  };
  // for_each_element adds the element index. A place already set deeper stays, since at keeps the
  // first.
  auto read_quote = [&](const Value& v) -> Result<void> {
    return ObjectReader("struct Quote")
        .required("plan", [&](const Value& x) { return for_each_element(x, read_step); })
        .read(v);
  };
  auto read_outer = [&](const Value& v) -> Result<void> {
    return ObjectReader("struct Outer").required("quote", read_quote).read(v);
  };
  // quote[0][0][0] comes from array forms at each level: quote is read by Quote's array form, its
  // first element is the plan sequence, and that sequence's first element is read by Step's array
  // form.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"quote": {"plan": [{"percent": 1}, {"percent": 256}]}})",
       "quote.plan[1].percent: invalid value: integer `256`, expected u8 at line 1 column 51"},
      {R"({"quote": [[[300]]]})",
       "quote[0][0][0]: invalid value: integer `300`, expected u8 at line 1 column 16"},
      {R"({"quote": {"plan": 5}})",
       "quote.plan: invalid type: integer `5`, expected a sequence at line 1 column 20"},
      // Missing and repeated keys belong to the record that lacks or repeats them.
      {R"({"quote": {"plan": [{}]}})",
       "quote.plan[0]: missing field `percent` at line 1 column 22"},
      {R"({"quote": {"plan": []}, "quote": 1})", "duplicate field `quote` at line 1 column 31"},
      {R"(7)", "invalid type: integer `7`, expected struct Outer at line 1 column 1"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<void> r = read_outer(parsed(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(message_with_path(r.error()), expected) << text;
  }
  // The path survives dropping the position.
  const Result<void> r = read_outer(parsed(R"({"quote": {"plan": [{"percent": -1}]}})"));
  ASSERT_FALSE(r);
  const Error bare = without_position(r.error());
  EXPECT_EQ(bare.message(), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(error_path(bare), "quote.plan[0].percent");
}

TEST(ObjectReader, DefaultedFieldsMayEndTheArrayForm) {
  // b starts at -1 so the test can tell whether its function ran.
  int a = 0, b = -1, c = 0;
  // Each returned function writes to the int it was made for; the ints outlive reader because both
  // live in the test body.
  auto set = [](int& target) {
    return [&target](const Value& x) -> Result<void> {
      target = KESTROM_TRY(as_i32(x));
      return {};
    };
  };
  const ObjectReader reader =
      ObjectReader("struct T").required("a", set(a)).defaulted("b", set(b)).required("c", set(c));
  // A shorter array names the position of the first required member it lacks.
  EXPECT_EQ(error_of(reader.read(parsed("[1]"))),
            "invalid length 2, expected struct T with 3 elements at line 1 column 3");
  EXPECT_TRUE(reader.read(parsed("[1, 2, 3]")));
  EXPECT_EQ(b, 2);
  b = -1;
  // In the object form b is absent, so its function is not called and b keeps -1.
  EXPECT_TRUE(reader.read(parsed(R"({"c": 3, "a": 1})")));
  EXPECT_EQ(b, -1);
  // Null is a value for a defaulted member, not an absence.
  EXPECT_EQ(error_of(reader.read(parsed(R"({"a": 1, "b": null, "c": 3})"))),
            "invalid type: null, expected i32 at line 1 column 18");
  // With one field the message says "element", with no plural s.
  EXPECT_EQ(error_of(ObjectReader("struct One").required("x", set(a)).read(parsed("[]"))),
            "invalid length 0, expected struct One with 1 element at line 1 column 2");
}

// other receives unmatched members in document order, repeats included, because duplicates are
// tracked only for declared fields. objects_only makes an array the wrong type, placed like any
// other container.
TEST(ObjectReader, OtherMembersAndObjectsOnly) {
  std::vector<std::string> held;
  std::string pubkey;
  const ObjectReader reader = ObjectReader("struct KeyedUiAccount")
                                  .required("pubkey",
                                            [&](const Value& x) -> Result<void> {
                                              pubkey = std::string(KESTROM_TRY(as_str(x)));
                                              return {};
                                            })
                                  .other([&](const Member& m) -> Result<void> {
                                    held.push_back(m.key);
                                    return {};
                                  })
                                  .objects_only();
  EXPECT_TRUE(reader.read(parsed(R"({"lamports": 1, "pubkey": "k", "data": [], "lamports": 2})")));
  EXPECT_EQ(pubkey, "k");
  EXPECT_EQ(held, (std::vector<std::string>{"lamports", "data", "lamports"}));
  EXPECT_EQ(error_of(reader.read(parsed(R"(["k"])"))),
            "invalid type: sequence, expected struct KeyedUiAccount at line 1 column 0");
}

// read_text reads whatever partial value was parsed and keeps the record's fault only when it lies
// at or before the syntax fault. A missing field is placed at the object's end, which is unknown
// while the object is open, so in the missing-key rows the syntax fault wins.
TEST(ReadText, ReportsTheFirstFaultInTheText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"routingGroup": 7})", "none/7"},
      // The record's fault comes before the syntax fault.
      {R"({"routingGroup": "1", "x": })",
       "invalid type: string \"1\", expected i32 at line 1 column 20"},
      {R"({"routingGroup": [1, 2)", "invalid type: sequence, expected i32 at line 1 column 17"},
      {R"({"routingGroup": 1.5)",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 20"},
      {R"({"routingGroup": 1, "routingGroup": 2, ])",
       "duplicate field `routingGroup` at line 1 column 34"},
      {R"([null, 3, 4)", "trailing characters at line 1 column 11"},
      {R"({"routingGroup": "x"} z)",
       "invalid type: string \"x\", expected i32 at line 1 column 20"},
      // The syntax fault comes first, or the record is fine up to it.
      {R"({"x": tru, "routingGroup": "1"})", "expected ident at line 1 column 10"},
      {R"({"routingGroup": 1, "x": })", "expected value at line 1 column 26"},
      {R"({"routingGroup": 1)", "EOF while parsing an object at line 1 column 18"},
      // A required key not yet met is no fault before the text ends.
      {R"({"addressLookupTableAddress": "T")", "EOF while parsing an object at line 1 column 33"},
      {R"({"routingGroup": 1} z)", "trailing characters at line 1 column 21"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome(read_text(text, [](const Value& v) { return read_params(v, Source::text); })),
              expected)
        << text;
  }
}

// Text after the first complete value is not examined, but a value that never closes still fails.
TEST(ReadText, IgnoringTrailingTextReadsTheLeadingValue) {
  auto read = [](const Value& v) { return read_params(v, Source::text); };
  EXPECT_EQ(outcome(read_text(R"({"routingGroup": 7} z {)", read, Trailing::ignore)), "none/7");
  EXPECT_EQ(outcome(read_text(R"({"routingGroup": 7} z {)", read)),
            "trailing characters at line 1 column 21");
  EXPECT_EQ(outcome(read_text(R"({"routingGroup": 7)", read, Trailing::ignore)),
            "EOF while parsing an object at line 1 column 18");
}

// An unknown name is placed after the key, and a value that is not unit is placed at that value:
// {} after GridSearch fails at column 15 unless empty_object_unit is set.
TEST(UnitVariant, NameOrOneKeyObject) {
  static constexpr std::string_view names[] = {"GridSearch", "GoldenSection"};
  EXPECT_EQ(*as_unit_variant(parsed(R"("GoldenSection")"), names), 1u);
  EXPECT_EQ(*as_unit_variant(parsed(R"({"GridSearch": null})"), names), 0u);
  EXPECT_EQ(error_of(as_unit_variant(parsed(R"({"GridSearch": {}})"), names)),
            "invalid type: map, expected unit at line 1 column 15");
  EXPECT_EQ(*as_unit_variant(parsed(R"({"GridSearch": {}})"), names, true), 0u);
  EXPECT_EQ(error_of(as_unit_variant(parsed(R"("gridSearch")"), names)),
            "unknown variant `gridSearch`, expected `GridSearch` or `GoldenSection` at line 1 "
            "column 12");
  EXPECT_EQ(error_of(as_unit_variant(parsed(R"({"x": null})"), names)),
            "unknown variant `x`, expected `GridSearch` or `GoldenSection` at line 1 column 4");
  EXPECT_EQ(error_of(as_unit_variant(parsed("{}"), names)),
            "invalid value: map, expected map with a single key at line 1 column 2");
  EXPECT_EQ(error_of(as_unit_variant(parsed("[]"), names)),
            "invalid type: sequence, expected string or map at line 1 column 0");
}

// parse_partial keeps what it built before the fault. Open containers keep their finished entries,
// a key with no value yet is dropped, and values still open have no end position while finished
// ones do.
TEST(ReadText, PartialValuesKeepOpenContainers) {
  Partial p = parse_partial(R"({"a": [1, {"b": 2, "c": tru)");
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->message(), "EOF while parsing a value at line 1 column 27");
  const Value* a = p.value.find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->elements().size(), 2u);
  const Value& inner = a->elements()[1];
  ASSERT_EQ(inner.members().size(), 1u);  // "c" never got its value
  EXPECT_EQ(inner.members()[0].key, "b");
  EXPECT_FALSE(inner.position_after().known());
  EXPECT_FALSE(p.value.position_after().known());
  EXPECT_TRUE(a->elements()[0].position_after().known());
}

}  // namespace
}  // namespace kestrom::json
