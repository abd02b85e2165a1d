/*
 * Tests the Base64 codec against shared reference vectors, the padding produced for one-, two- and
 * three-byte inputs and for empty input, and a table of malformed inputs whose exact error
 * messages must match.
 */
#include "solana/base64.h"

#include <gtest/gtest.h>

#include "solana/test_vectors.h"

namespace kestrom::solana {
namespace {

TEST(Base64, MatchesReferenceEncodings) {
  // Encode and decode are passed as separate lambdas to the shared helper from test_vectors.h.
  testing::expect_codec_matches_reference(
      "b64", 20, [](const auto& bytes) { return base64_encode(bytes); },
      [](std::string_view text) { return base64_decode(text); });
}

TEST(Base64, PadsToWholeGroups) {
  const std::uint8_t bytes[] = {'f', 'o', 'o'};
  // One and two input bytes end in two and one "=", so every output length is a multiple of four.
  EXPECT_EQ(base64_encode(std::span(bytes, 1)), "Zg==");
  EXPECT_EQ(base64_encode(std::span(bytes, 2)), "Zm8=");
  EXPECT_EQ(base64_encode(std::span(bytes, 3)), "Zm9v");
  EXPECT_EQ(base64_encode(std::span(bytes, 0)), "");
  // Empty text decodes to an empty vector, not an error.
  EXPECT_TRUE(base64_decode("")->empty());
}

TEST(Base64, RejectsNonCanonicalOrMalformedText) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      // missing or excess padding
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vZg", "Invalid padding"},
      // unused bits of the last symbol set
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      // one symbol too many
      {"Zm9vY", "Invalid input length: 5"},
      // bytes outside the alphabet, whitespace and the URL-safe symbols included
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm9v\xff\xff\xff\xff", "Invalid symbol 255, offset 4."},
      // padding anywhere but at the end of the last group
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"=Zg=", "Invalid symbol 61, offset 0."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zm9v====", "Invalid symbol 61, offset 4."},
  };
  // Messages and offsets must match exactly, so any change to the decoder's error wording or
  // offsets must be mirrored in this table.
  for (const auto& c : cases) {
    const auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace kestrom::solana
