/*
 * Checks the Borsh encoding of Swap against hand-written byte vectors and checks each of the 89
 * variants' tag and encoded length with default payloads. It also checks that encoding appends to
 * a writer's existing bytes and that Swap compares by variant and payload. The encode helper
 * records a failed serialize as a non-fatal expectation and still returns whatever bytes were
 * written.
 */
#include "aggregator/swap.h"

#include <array>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrom::aggregator {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(const Swap& swap) {
  solana::BorshWriter out;
  EXPECT_TRUE(serialize_swap(swap, out).has_value());
  return std::move(out).take();
}

TEST(SwapEncoding, KnownVectors) {
  struct Case {
    const char* what;
    Swap swap;
    Bytes expected;
  };
  // Each expected vector opens with the tag (0x4B is 75, 0x2F is 47), followed by the fields in
  // little-endian order. For the present optional list of variant 47, that gives 01 (the u8), 01
  // (present), 01 00 00 00 (one pair), then 02 03.
  const Case cases[] = {
      {"first variant", make_swap<0>(), {0x00}},
      {"last variant", make_swap<88>(), {0x58}},
      {"empty pair list", make_swap<75>(BytePairs{}), {0x4B, 0x00, 0x00, 0x00, 0x00}},
      {"two pairs", make_swap<75>(BytePairs{{1, 2}, {3, 4}}), {0x4B, 2, 0, 0, 0, 1, 2, 3, 4}},
      {"absent optional list", make_swap<47>(1, std::nullopt), {0x2F, 0x01, 0x00}},
      {"present optional list",
       make_swap<47>(1, BytePairs{{2, 3}}),
       {0x2F, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x03}},
      {"u8 u8 u32 u32",
       make_swap<43>(5, 6, 1, 2),
       {0x2B, 0x05, 0x06, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
      {"u64 then u8",
       make_swap<87>(1, 1),
       {0x57, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"two u64 in declaration order",
       make_swap<29>(0x0807060504030201ull, 0x1817161514131211ull),
       {0x1D, 1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}},
      {"u32", make_swap<41>(0xA1B2C3D4u), {0x29, 0xD4, 0xC3, 0xB2, 0xA1}},
      {"u8 u32", make_swap<44>(9, 0x01020304u), {0x2C, 0x09, 0x04, 0x03, 0x02, 0x01}},
      {"u8 u8 u8", make_swap<42>(1, 2, 3), {0x2A, 1, 2, 3}},
      {"u8 u8", make_swap<86>(1, 254), {0x56, 1, 254}},
      {"u8", make_swap<17>(true), {0x11, 0x01}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.swap), c.expected) << c.what;
  }
}

// Every variant's payload has the widths of the program's step enum: encode each variant with
// zero-valued fields and compare its length and tag.
TEST(SwapEncoding, EveryVariantHasItsPayloadWidth) {
  // Only variants with a payload are listed, and every other variant must encode to the tag byte
  // alone. A size is 1 plus the field widths: 43 is 1+1+1+4+4 = 11. An empty list counts its
  // four-byte count (75 gives 5), and an absent optional list counts one byte (47 gives 1+1+1 =
  // 3).
  const std::map<int, std::size_t> sizes_with_payload = {
      {8, 2},   {12, 2}, {15, 2}, {16, 2},  {17, 2}, {18, 2}, {21, 2},  {23, 2},
      {24, 2},  {27, 2}, {28, 2}, {29, 17}, {33, 5}, {39, 2}, {41, 5},  {42, 4},
      {43, 11}, {44, 6}, {45, 6}, {47, 3},  {58, 2}, {60, 2}, {61, 2},  {64, 2},
      {71, 3},  {75, 5}, {81, 9}, {82, 9},  {85, 2}, {86, 3}, {87, 10},
  };
  // Default-constructs every alternative by index, so integer fields are zero and list fields are
  // empty or absent.
  const auto all = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Swap, SWAP_VARIANT_COUNT>{Swap(std::in_place_index<I>)...};
  }
  (std::make_index_sequence<SWAP_VARIANT_COUNT>{});

  for (std::size_t variant = 0; variant < all.size(); ++variant) {
    const Bytes bytes = encode(all[variant]);
    const auto it = sizes_with_payload.find(static_cast<int>(variant));
    const std::size_t expected = it == sizes_with_payload.end() ? 1 : it->second;
    // Stops this test before bytes[0] is read if an encoding came back empty.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], variant);
    EXPECT_EQ(swap_variant(all[variant]), variant);
    EXPECT_EQ(bytes.size(), expected) << "variant " << variant;
  }
}

TEST(SwapEncoding, AppendsToExistingBuffer) {
  solana::BorshWriter out;
  out.u8(0xFF);
  ASSERT_TRUE(serialize_swap(make_swap<23>(0), out).has_value());
  ASSERT_TRUE(serialize_optional_byte_pairs(BytePairs{}, out).has_value());
  // The leading 0xFF stays in place. Then 0x17 0x00 are variant 23 with its zero field, and 01
  // followed by a zero u32 count is the present empty list.
  EXPECT_EQ(out.data(), (Bytes{0xFF, 0x17, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

TEST(SwapValue, ComparesVariantAndPayload) {
  EXPECT_EQ(make_swap<17>(1), make_swap<17>(1));
  EXPECT_NE(make_swap<17>(1), make_swap<17>(0));
  EXPECT_NE(make_swap<17>(1), make_swap<18>(1));
  EXPECT_NE(make_swap<47>(1, std::nullopt), make_swap<47>(1, BytePairs{}));
  EXPECT_EQ(std::get<1>(std::get<43>(make_swap<43>(5, 6, 1, 2)).fields), 6);
  EXPECT_EQ(swap_variant(Swap{}), 0);
}

}  // namespace
}  // namespace kestrom::aggregator
