/*
 * Checks the codec against the "b58" reference vectors, and that leading zero bytes map to leading
 * '1's both ways, including empty input. It checks the error text for characters outside the
 * alphabet, and that base58_decode_into reports when its fixed output buffer is too small.
 */
#include "solana/base58.h"

#include <gtest/gtest.h>

#include "solana/test_vectors.h"

namespace kestrom::solana {
namespace {

TEST(Base58, MatchesReferenceEncodings) {
  testing::expect_codec_matches_reference(
      "b58", 70, [](const auto& bytes) { return base58_encode(bytes); },
      [](std::string_view text) { return base58_decode(text); });
}

TEST(Base58, LeadingZeroBytesAreLeadingOnes) {
  const std::vector<std::uint8_t> bytes = {0, 0, 0, 1, 0};
  // After the three zero bytes, which become "111", the rest is 0x0100 = 256 = 4*58 + 24, giving
  // digits 4 and 24, written '5' and 'R'.
  EXPECT_EQ(base58_encode(bytes), "1115R");
  EXPECT_EQ(*base58_decode("1115R"), bytes);
  // All-'1' text has no value digits, only leading zeros, so it decodes to that many zero bytes.
  EXPECT_EQ(*base58_decode("111"), std::vector<std::uint8_t>(3, 0));
  EXPECT_EQ(base58_encode(std::vector<std::uint8_t>{}), "");
  EXPECT_TRUE(base58_decode("")->empty());
}

// Printable ASCII is quoted in the message; any other byte is shown as two hex digits with its
// offset.
TEST(Base58, RejectsCharactersOutsideTheAlphabet) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"0", "Invalid base58 character '0' at offset 0"},
      {"abcO", "Invalid base58 character 'O' at offset 3"},
      {"1I1", "Invalid base58 character 'I' at offset 1"},
      {"zl", "Invalid base58 character 'l' at offset 1"},
      {"2 3", "Invalid base58 character ' ' at offset 1"},
      {"11+", "Invalid base58 character '+' at offset 2"},
      {"\xc3\xa9", "Invalid base58 byte 0xc3 at offset 0"},
      {std::string_view("a\0b", 3), "Invalid base58 byte 0x00 at offset 1"},
  };
  for (const auto& c : cases) {
    const auto decoded = base58_decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

TEST(Base58, DecodeIntoReportsAShortBuffer) {
  std::array<std::uint8_t, 2> out{};
  // L, U and v are digits 19, 27 and 53, and 19*3364 + 27*58 + 53 = 65535, which fits two bytes
  // exactly.
  EXPECT_EQ(base58_decode_into("LUv", out).status, Base58Status::Ok);  // 0xffff
  EXPECT_EQ(base58_decode_into("LUv", out).length, 2u);
  EXPECT_EQ(base58_decode_into("LUw", out).status, Base58Status::BufferTooSmall);  // 0x10000
  // Three leading '1's need three zero bytes, one more than the buffer holds.
  EXPECT_EQ(base58_decode_into("111", out).status, Base58Status::BufferTooSmall);
}

}  // namespace
}  // namespace kestrom::solana
