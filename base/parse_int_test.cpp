/*
 * Checks parse_unsigned against a table of 64-bit inputs and their expected outcomes, then the
 * overflow edges of 16- and 8-bit types and two display texts. Each outcome is folded into one
 * string, so successes and failures compare in the same column.
 */
#include "base/parse_int.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrom {
namespace {

// Gives the decimal number on success and the failure kind's debug text otherwise, so a single
// expected string covers both.
template <class T>
std::string outcome(std::string_view text) {
  const auto r = parse_unsigned<T>(text);
  return r ? std::to_string(*r) : std::string(int_error_debug(r.error()));
}

TEST(ParseUnsigned, FollowsRustsFromStrRules) {
  // Input first, expected outcome second. 18446744073709551615 is the uint64 maximum, so the next
  // value up must overflow.
  const std::pair<const char*, const char*> u64_cases[] = {
      {"0", "0"},
      {"007", "7"},
      {"+1000", "1000"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "ParseIntError { kind: PosOverflow }"},
      // The overflowing digit ends the reading before a later bad character is seen.
      {"99999999999999999999x", "ParseIntError { kind: PosOverflow }"},
      {"", "ParseIntError { kind: Empty }"},
      {"+", "ParseIntError { kind: InvalidDigit }"},
      {"-", "ParseIntError { kind: InvalidDigit }"},
      {"-1", "ParseIntError { kind: InvalidDigit }"},
      {"-0", "ParseIntError { kind: InvalidDigit }"},
      {"++1", "ParseIntError { kind: InvalidDigit }"},
      {"1e6", "ParseIntError { kind: InvalidDigit }"},
      {"1000.5", "ParseIntError { kind: InvalidDigit }"},
      {" 1", "ParseIntError { kind: InvalidDigit }"},
      {"1_000", "ParseIntError { kind: InvalidDigit }"},
  };
  for (const auto& [text, expected] : u64_cases) {
    // Streaming the input into the failure message shows which row failed.
    EXPECT_EQ(outcome<std::uint64_t>(text), expected) << text;
  }
  EXPECT_EQ(outcome<std::uint16_t>("65535"), "65535");
  EXPECT_EQ(outcome<std::uint16_t>("65536"), "ParseIntError { kind: PosOverflow }");
  EXPECT_EQ(outcome<std::uint8_t>("255"), "255");
  EXPECT_EQ(outcome<std::uint8_t>("256"), "ParseIntError { kind: PosOverflow }");
  // Leading zeros never overflow, because each zero keeps the value at 0. Only the final 255 is
  // tested against the 8-bit limit.
  EXPECT_EQ(outcome<std::uint8_t>("0000000000000000000255"), "255");
  EXPECT_EQ(int_error_display(IntErrorKind::InvalidDigit), "invalid digit found in string");
  EXPECT_EQ(int_error_display(IntErrorKind::PosOverflow), "number too large to fit in target type");
}

}  // namespace
}  // namespace kestrom
