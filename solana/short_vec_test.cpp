/*
 * Tests the short-vec length codec. A table of lengths is encoded, checked byte for byte and
 * decoded back. Encoding 65,536 must fail and leave the output empty. Malformed prefixes must fail
 * with exact messages. A byte list whose prefix exceeds its data must be refused.
 */
#include "solana/short_vec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrom::solana {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ShortVec, EncodesEachLengthInItsShortestForm) {
  const struct {
    std::size_t len;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7f}},
      {128, {0x80, 0x01}},
      {255, {0xff, 0x01}},
      {16383, {0xff, 0x7f}},
      {16384, {0x80, 0x80, 0x01}},
      {65535, {0xff, 0xff, 0x03}},
  };
  // Each case also decodes its own bytes and requires the reader to be at the end, so the decoder
  // consumes exactly what the encoder wrote.
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(short_vec_encode_len(c.len, out));
    EXPECT_EQ(out, c.bytes) << c.len;
    BorshReader in(out);
    EXPECT_EQ(short_vec_decode_len(in), c.len);
    EXPECT_TRUE(in.at_end());
  }
  Bytes out;
  EXPECT_EQ(short_vec_encode_len(65536, out).error().message(), "length larger than u16");
  EXPECT_TRUE(out.empty());
}

// {0x80, 0x00} is 0 spelled in two bytes, and {0xff, 0x80, 0x00} is 127 spelled in three, so both
// are aliases. {0x80} promises another byte that never comes.
TEST(ShortVec, RefusesShortLongAndAliasedForms) {
  const struct {
    Bytes bytes;
    const char* error;
  } cases[] = {
      {{}, "invalid length 0, expected more bytes"},
      {{0x80}, "invalid length 0, expected more bytes"},
      {{0x80, 0x00}, "invalid value: alias encoding, expected strict form encoding"},
      {{0xff, 0x80, 0x00}, "invalid value: alias encoding, expected strict form encoding"},
      {{0xff, 0xff, 0x04},
       "invalid value: integer `81919`, expected a value in the range [0, 65535]"},
      {{0x80, 0x80, 0x80},
       "invalid value: continue signal on byte-three, expected a terminal signal on or before "
       "byte-three"},
  };
  for (const auto& c : cases) {
    BorshReader in(c.bytes);
    const auto len = short_vec_decode_len(in);
    ASSERT_FALSE(len.has_value());
    EXPECT_EQ(len.error().message(), c.error);
  }
}

TEST(ShortVec, ByteListsMustFitTheData) {
  const Bytes data = {0x03, 0xaa, 0xbb};  // says three bytes, holds two
  BorshReader in(data);
  EXPECT_FALSE(short_vec_decode_bytes(in).has_value());
}

}  // namespace
}  // namespace kestrom::solana
