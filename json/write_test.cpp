/*
 * Tests the JSON writer's numbers, strings and structure against exact expected text. Most cases
 * also parse the written text back and check that it gives the same double or an equal value.
 * format_float and format_float_plain cover numbers. write_string covers escaping. Writer adds
 * commas and colons itself as values, keys and containers are appended in order, and to_string
 * writes a parsed value back.
 */
#include "json/write.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/parse.h"

namespace kestrom::json {
namespace {

// Neighbouring rows pin where the form changes. 1e15 is written out in full with ".0", but 1e16
// becomes "1e16". Likewise 1e-5 is written as "0.00001", but 1e-6 becomes "1e-6".
TEST(Write, FloatsInShortestRoundTripForm) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {3.1, "3.1"},
      {-1.5, "-1.5"},
      {0.5, "0.5"},
      {100.0, "100.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1.234e-5, "0.00001234"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::lowest(), "-1.7976931348623157e308"},
      {std::numeric_limits<double>::epsilon(), "2.220446049250313e-16"},
      {5e-324, "5e-324"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      // Vectors of the ryu library's own tests.
      {0.3, "0.3"},
      {1234000000000000.0, "1234000000000000.0"},
      {1.234e16, "1.234e16"},
      {1.1e-64, "1.1e-64"},
      {2.718281828459045, "2.718281828459045"},
      {2.9802322387695312e-8, "2.9802322387695312e-8"},
      {-2.109808898695963e16, "-2.109808898695963e16"},
      {4.940656e-318, "4.940656e-318"},
      {9060801153433600.0, "9060801153433600.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1.8014398509481984e16, "1.8014398509481984e16"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(format_float(v), text) << v;
    // The text reads back as the same double.
    auto parsed = parse(text);
    // ASSERT ends the test at the first text that fails to parse, because the next line
    // dereferences parsed.
    ASSERT_TRUE(parsed) << text;
    // The comparison is exact, not within a tolerance. Because == cannot tell -0.0 from 0.0, the
    // sign of zero is checked only by the text comparison above.
    EXPECT_EQ(parsed->number().to_double(), v) << text;
  }
}

// The plain form drops the ".0" on integers and expands every exponent into zero-padded digits.
// Only the shortest significant digits survive, so 2^64 comes out ending in "2000". Infinity is
// written as "inf", not as null.
TEST(Write, PlainFloatTextHasTheShortestDigitsAndNoExponent) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {2e3, "2000"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},
      {1.234e-30, "0.000000000000000000000000000001234"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_float_plain(v), text) << v;
}

// JSON has no token for NaN or infinity, so Writer emits null for each of them and the array stays
// well formed.
TEST(Write, NonFiniteDoublesAreWrittenAsNull) {
  std::string out;
  // Each Writer call returns the writer, so the calls chain on a temporary that appends into out.
  Writer(out)
      .begin_array()
      .value(std::nan(""))
      .value(std::numeric_limits<double>::infinity())
      .value(-std::numeric_limits<double>::infinity())
      .end_array();
  EXPECT_EQ(out, "[null,null,null]");
}

TEST(Write, StringsEscapedAsSerdeJsonDoes) {
  std::string out;
  write_string(out, "q\" b\\ / \b\f\n\r\t \x01\x0b\x1f\x7f \xc3\xa9");
  EXPECT_EQ(out, "\"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001\\u000b\\u001f\x7f \xc3\xa9\"");
  out.clear();
  write_string(out, std::string_view("a\0b", 3));
  EXPECT_EQ(out, "\"a\\u0000b\"");
}

// member(k, v) and key(k) followed by a value produce the same output. The empty nested containers
// show that no comma follows an opening bracket.
TEST(Write, WriterPlacesCommasAndColons) {
  std::string out;
  Writer w(out);
  w.begin_object()
      .member("u", std::uint64_t{18446744073709551615u})
      .member("i", std::int64_t{INT64_MIN})
      .member("small", 7)
      .member("b", false)
      .member("s", "x")
      .key("n")
      .null()
      .key("list")
      .begin_array()
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .value(0.25)
      .end_array()
      .end_object();
  // The 64-bit integer extremes are written exactly, digit for digit.
  EXPECT_EQ(out, R"({"u":18446744073709551615,"i":-9223372036854775808,"small":7,"b":false,)"
                 R"("s":"x","n":null,"list":[{},[],0.25]})");
}

TEST(Write, ParsedDocumentsWriteBackCompactly) {
  const std::pair<const char*, const char*> cases[] = {
      {R"( { "b" : [ 1 , -2 , 1.50 , 1E2 ] , "a" : { } , "b" : null } )",
       R"({"b":[1,-2,1.5,100.0],"a":{},"b":null})"},
      {R"(["\u00e9\/\u001F", true, false, -0, 18446744073709551616])",
       "[\"\xc3\xa9/\\u001f\",true,false,-0.0,1.8446744073709552e19]"},
      {"[]", "[]"},
      {R"("")", R"("")"},
  };
  for (const auto& [text, compact] : cases) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    const std::string written = to_string(*v);
    EXPECT_EQ(written, compact);
    // Writing is a fixed point: the output parses to an equal value.
    auto again = parse(written);
    ASSERT_TRUE(again) << written;
    // Parsing the written text again must give a value equal to the first parse, so writing loses
    // nothing that parse keeps.
    EXPECT_EQ(*again, *v);
  }
}

}  // namespace
}  // namespace kestrom::json
