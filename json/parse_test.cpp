/*
 * Tests the JSON parser by what it returns: the exact message and place of each syntax fault, the
 * category and position kept with a failure, the nesting limit, the kind each number keeps, how
 * escapes decode, member order and duplicates, recorded value positions and container capacities.
 * error_of reduces a parse to its message text, so tables of text and message pairs can be checked
 * in loops. The last two tests share one document. Every prefix of it must end in an EOF error.
 * Every single-byte mutation of it must either fail with a sane position or survive a write and
 * reparse unchanged.
 */
#include "json/parse.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "json/error.h"
#include "json/write.h"

namespace kestrom::json {

// gtest finds PrintTo in the type's namespace and uses it to show a Position when a comparison of
// positions fails.
void PrintTo(const Position& p, std::ostream* os) {
  *os << "line " << p.line << " column " << p.column;
}

namespace {

// A text that parses yields the sentinel "<parsed>", so an input that should fail shows up as a
// mismatch instead of dereferencing a missing error.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  return r ? "<parsed>" : r.error().message();
}

struct SyntaxCase {
  std::string text;
  std::string message;
};

// Columns count the bytes consumed on the current line. An EOF fault reports the whole length, so
// "   " gives column 3. A fault at a byte reports that byte's 1-based column, so "[1 2]" fails at
// the `2`, column 4.
TEST(Parse, SyntaxErrorsNameTheFaultAndItsPlace) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"1a", "trailing characters at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"truz", "expected ident at line 1 column 4"},
      {"nulla", "trailing characters at line 1 column 5"},
      // Strings.
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u00", "EOF while parsing a string at line 1 column 5"},
      {"\"\\udc01\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud83c\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud83c\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\n\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"a\xff b\"", "invalid unicode code point at line 1 column 6"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // encoded surrogate
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},      // overlong '/'
      // Numbers.
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1.e1", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ea", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"1" + std::string(309, '0'), "number out of range at line 1 column 310"},
      // Lines count from 1, columns restart after each newline.
      {"{\n  \"foo\":\n \"bar\"", "EOF while parsing an object at line 3 column 6"},
      {"[\"a\",\n  tru]", "expected ident at line 2 column 6"},
  };
  // The input is streamed after the check, so a failing row names its own text.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// error_info recovers the structured error: its category tells running out of text apart from
// malformed text, and its text is the message without the trailing place.
TEST(Parse, ErrorsCarryCategoryAndPlace) {
  // "[1," ends right after the comma, so the parser is waiting for a value at column 3.
  auto eof = parse("[1,");
  ASSERT_FALSE(eof);
  const ErrorInfo* info = error_info(eof.error());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->category, Category::eof);
  EXPECT_EQ(info->text, "EOF while parsing a value");
  EXPECT_EQ(info->position, (Position{1, 3}));

  // A mismatched closer is malformed text, not an early end.
  auto syntax = parse("[1}");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(error_info(syntax.error())->category, Category::syntax);
}

// 127 nested arrays parse, and the 128th opening bracket fails at its own column, so at most 127
// levels are accepted however long the input is.
TEST(Parse, NestingStopsAtTheRecursionLimit) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
  EXPECT_EQ(error_of(std::string(129, '[')), "recursion limit exceeded at line 1 column 128");

  // Each "{\"a\":" adds five bytes and one level, so the 128th opening brace sits at 127*5+1 =
  // 636. Objects and arrays count toward the same limit.
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
  // Hostile depth fails fast instead of exhausting the stack.
  EXPECT_EQ(error_of(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

struct NumberCase {
  std::string text;
  Number expected;
};

// An integer that fits u64 stays unsigned, and a negative one that fits i64 stays signed. An
// integer outside both becomes a double built with from_double(..., true). Any fraction or
// exponent gives a double even for a whole value ("2.0", "1E2"). Underflow yields zero instead of
// failing, unlike the overflow rows above.
TEST(Parse, NumbersKeepTheirKind) {
  const NumberCase cases[] = {
      {"0", Number::from_u64(0)},
      {"18446744073709551615", Number::from_u64(UINT64_MAX)},
      {"-1", Number::from_i64(-1)},
      {"-9223372036854775808", Number::from_i64(INT64_MIN)},
      // Beyond 64 bits an integer reads as a double.
      {"18446744073709551616", Number::from_double(18446744073709551616.0, true)},
      {"-9223372036854775809", Number::from_double(-9223372036854775809.0, true)},
      {"1.5", Number::from_double(1.5)},
      {"2.0", Number::from_double(2.0)},
      {"1E2", Number::from_double(100.0)},
      {"0.1", Number::from_double(0.1)},
      {"2.638344616030823e-256", Number::from_double(2.638344616030823e-256)},
      {"1.7976931348623157e308", Number::from_double(1.7976931348623157e308)},
      {"5e-324", Number::from_double(5e-324)},
      {"1e-400", Number::from_double(0.0)},
      {"0e99999999999", Number::from_double(0.0)},
      {"1e-99999999999", Number::from_double(0.0)},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    ASSERT_TRUE(v->is_number()) << c.text;
    EXPECT_EQ(v->number(), c.expected) << c.text;
    EXPECT_EQ(v->number().integer_text(), c.expected.integer_text()) << c.text;
  }
}

// A minus sign with a zero value never becomes the integer 0. Every spelling, underflow included,
// gives a double with its sign bit set.
TEST(Parse, NegativeZeroIsANegativeDouble) {
  for (const char* text : {"-0", "-0.0", "-0e5", "-1e-400", "-1e-99999999999"}) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    ASSERT_TRUE(v->number().is_double()) << text;
    EXPECT_TRUE(std::signbit(v->number().f64())) << text;
  }
}

TEST(Parse, StringsDecodeEscapes) {
  auto v = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d", "\uD83C\uDF95", "ü raw", "\u0000"])");
  ASSERT_TRUE(v) << v.error().message();
  const auto& e = v->elements();
  EXPECT_EQ(e[0].string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(e[1].string(), "\xc3\xa9\xe4\xb8\xad");
  EXPECT_EQ(e[2].string(), "\xf0\x9f\x8e\x95");
  EXPECT_EQ(e[3].string(), "\xc3\xbc raw");
  // std::string(1, '\0') is needed because constructing from the literal "\0" would stop at the
  // NUL and give an empty string.
  EXPECT_EQ(e[4].string(), std::string(1, '\0'));
}

// Parsing drops no member: members() lists every entry in document order, find returns the first
// match and count counts the repeats.
TEST(Parse, ObjectsKeepDocumentOrderAndDuplicates) {
  auto v = parse(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(v);
  const auto& m = v->members();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key, "b");
  EXPECT_EQ(m[1].key, "a");
  EXPECT_EQ(m[2].key, "b");
  EXPECT_EQ(m[2].value.number().u64(), 3u);
  EXPECT_EQ(v->find("b")->number().u64(), 1u);
  EXPECT_EQ(v->count("b"), 2u);
  EXPECT_EQ(v->find("c"), nullptr);
}

// keep_last_of_repeated_keys rewrites the tree in place, nested objects included. Each key stays
// where it first appeared but takes its last value, so b comes first holding 5. The inner x takes
// {"y": 1, "y": 2}, which itself collapses to {"y": 2}.
TEST(Parse, RepeatedKeysCollapseToTheLastValueInTheFirstPlace) {
  auto v = parse(R"({"b": 1, "a": [{"x": 1, "x": {"y": 1, "y": 2}}], "b": 3, "c": 4, "b": 5})");
  ASSERT_TRUE(v);
  keep_last_of_repeated_keys(*v);
  EXPECT_EQ(*v, *parse(R"({"b": 5, "a": [{"x": {"y": 2}}], "c": 4})"));
  EXPECT_EQ(v->find("b")->number().u64(), 5u);
  EXPECT_EQ(v->count("b"), 1u);
}

// position_before is the number of bytes read on the line before a value's first byte, and
// position_after is the column of its last byte. The array starts after 6 bytes and its `]` is
// byte 15. after_key follows the key's closing quote, so "a" gives column 4.
TEST(Parse, ValuesRecordWhereTheyStand) {
  auto v = parse("{\"a\": [1, true],\n \"bb\" : \"x\"}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->position_before(), (Position{1, 0}));
  EXPECT_EQ(v->position_after(), (Position{2, 12}));
  const Member& a = v->members()[0];
  EXPECT_EQ(a.after_key, (Position{1, 4}));
  EXPECT_EQ(a.value.position_before(), (Position{1, 6}));
  EXPECT_EQ(a.value.position_after(), (Position{1, 15}));
  EXPECT_EQ(a.value.elements()[1].position_after(), (Position{1, 14}));
  const Member& bb = v->members()[1];
  EXPECT_EQ(bb.after_key, (Position{2, 6}));  // after the key and the blank behind it
  EXPECT_EQ(bb.value.position_after(), (Position{2, 11}));
}

// Every array and object holds room for its entries and no more, and a string with escapes
// is given its room once: none grows while it is read.
void expect_sized_to_fit(const Value& v) {
  // Capacity must equal size. With the 1000-element array, growth by doubling would have ended at
  // capacity 1024.
  if (v.is_array()) {
    EXPECT_EQ(v.elements().capacity(), v.elements().size());
    for (const Value& e : v.elements()) expect_sized_to_fit(e);
  } else if (v.is_object()) {
    EXPECT_EQ(v.members().capacity(), v.members().size());
    for (const Member& m : v.members()) {
      // A key of at most 15 bytes is expected to have capacity 15. A longer key is expected to
      // have capacity 30 or its size, whichever is larger: 30 for a 20-byte key, 40 for a 40-byte
      // key.
      EXPECT_EQ(m.key.capacity(), std::max<std::size_t>(m.key.size(), m.key.size() > 15 ? 30 : 15));
      expect_sized_to_fit(m.value);
    }
  } else if (v.is_string()) {
    const std::string& s = v.string();
    EXPECT_EQ(s.capacity(), std::max<std::size_t>(s.size(), s.size() > 15 ? 30 : 15)) << s;
  }
}

// The inputs cover a long flat array, nested empty and filled containers with a repeated key, and
// strings whose escapes make their decoded length differ from their text, on both sides of 15
// bytes.
TEST(Parse, ValuesAreSizedToFit) {
  std::string zeros = "[";
  for (int i = 0; i < 1000; ++i) zeros += i == 0 ? "0" : ",0";
  zeros += "]";
  for (const std::string& text : {
           zeros,
           std::string(R"({"a": [1, 2, 3], "b": {"c": [[], {}, [[1], [2, 3]]]}, "d": 4, "a": 5})"),
           std::string(R"(["\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 and more", "\n\n\n",
               "\uD83C\uDF95\uD83C\uDF95\uD83C\uDF95\uD83C\uDF95\uD83C\uDF95",
               {"a key of \"some\" length": "plain, and longer than thirty bytes"}])"),
       }) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    expect_sized_to_fit(*v);
  }
}

// The document holds each kind of value, escapes including a surrogate pair, a newline between
// members and an integer past u64.
constexpr std::string_view kDocument =
    R"({"a": [1, -2.5e-3, true, false, null], "s": "x\u00e9\ud83c\udf95\n\"", )"
    "\n"
    R"( "o": {"k": {}}, "e": [], "n": 18446744073709551616})";

// A cut anywhere short of the end, even inside a string, escape, literal or number, must count as
// running out of text and not as malformed text.
TEST(Parse, EveryPrefixOfADocumentEndsInAnEofError) {
  ASSERT_TRUE(parse(kDocument));
  for (std::size_t n = 0; n < kDocument.size(); ++n) {
    auto r = parse(kDocument.substr(0, n));
    ASSERT_FALSE(r) << n;
    const ErrorInfo* info = error_info(r.error());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, Category::eof)
        << kDocument.substr(0, n) << " -> " << r.error().message();
  }
}

// Each byte is replaced in turn by each of 18 characters. A failure must carry ErrorInfo with a
// line of at least 1 and a column within the text's length. A success must write out with
// to_string and reparse to an equal value.
TEST(Parse, MutatedDocumentsFailCleanlyOrRoundTrip) {
  const char replacements[] = {'\0', '"', '\\', '[', ']', '{', '}',  ',',    ':',
                               'x',  '0', '-',  'e', '.', ' ', '\n', '\x80', '\xff'};
  for (std::size_t i = 0; i < kDocument.size(); ++i) {
    for (const char c : replacements) {
      std::string text(kDocument);
      text[i] = c;
      auto r = parse(text);
      if (!r) {
        const ErrorInfo* info = error_info(r.error());
        ASSERT_NE(info, nullptr);
        EXPECT_GE(info->position.line, 1u) << text;
        EXPECT_LE(info->position.column, text.size()) << text;
        continue;
      }
      auto again = parse(to_string(*r));
      ASSERT_TRUE(again) << text;
      EXPECT_EQ(*again, *r) << text;
    }
  }
}

}  // namespace
}  // namespace kestrom::json
