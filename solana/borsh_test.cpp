/*
 * Tests BorshReader and BorshWriter together: integers of every width written and read back
 * little-endian, bool and enum range checks, short reads at each width, vectors and strings, UTF-8
 * validation, element counts larger than the data, fixed arrays, options and readers that stop
 * early. Most cases build bytes with the writer and read them with a fresh reader over the same
 * buffer, so both classes must agree on the layout.
 */
#include "solana/borsh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kestrom::solana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// The bytes of the writer and a reader over them.
struct Fixture {
  Bytes bytes;
  // The reader only borrows a span of bytes, so the Fixture must outlive every reader it returns.
  BorshReader reader() const { return BorshReader(bytes); }
};

TEST(Borsh, IntegersRoundTripLittleEndian) {
  // The high half is 0x0102030405060708 and the low half 0x090a0b0c0d0e0f10, so the lowest byte is
  // 0x10.
  const u128 big = (u128{0x0102030405060708ULL} << 64) | 0x090a0b0c0d0e0f10ULL;
  const i128 negative = -(i128{1} << 100) - 7;
  BorshWriter w;
  w.u8(0xfe).u16(0x0102).u32(0x01020304).u64(0x0102030405060708ULL).u128_(big);
  w.i8(-2).i16(-300).i32(std::numeric_limits<std::int32_t>::min()).i64(-1).i128_(negative);
  const Bytes bytes = std::move(w).take();
  // Unsigned widths 1 + 2 + 4 + 8 + 16 = 31 bytes, then the same signed widths: 62 bytes.
  ASSERT_EQ(bytes.size(), 1u + 2 + 4 + 8 + 16 + 1 + 2 + 4 + 8 + 16);

  // Least significant byte first.
  EXPECT_EQ((Bytes{bytes.begin() + 1, bytes.begin() + 3}), (Bytes{0x02, 0x01}));
  // The u128 starts after 1 + 2 + 4 + 8 = 15 bytes and spans 16, so 0x10 comes first and 0x01
  // last.
  EXPECT_EQ((Bytes{bytes.begin() + 15, bytes.begin() + 31}),
            (Bytes{0x10, 0x0f, 0x0e, 0x0d, 0x0c, 0x0b, 0x0a, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04,
                   0x03, 0x02, 0x01}));

  BorshReader r(bytes);
  EXPECT_EQ(r.u8().value(), 0xfe);
  EXPECT_EQ(r.u16().value(), 0x0102);
  EXPECT_EQ(r.u32().value(), 0x01020304u);
  EXPECT_EQ(r.u64().value(), 0x0102030405060708ULL);
  EXPECT_TRUE(r.u128_().value() == big);
  EXPECT_EQ(r.i8().value(), -2);
  EXPECT_EQ(r.i16().value(), -300);
  EXPECT_EQ(r.i32().value(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(r.i64().value(), -1);
  EXPECT_TRUE(r.i128_().value() == negative);
  // The reads consumed exactly the 62 bytes written.
  EXPECT_TRUE(r.at_end());
}

TEST(Borsh, BoolAndEnumIndexAreRangeChecked) {
  // Bytes 0 and 1 are the valid bools, 2 is an invalid bool, and 3 and 4 are then read as enum
  // indices.
  const Bytes bytes{0, 1, 2, 3, 4};
  BorshReader r(bytes);
  EXPECT_EQ(r.boolean().value(), false);
  EXPECT_EQ(r.boolean().value(), true);
  // The failed read still consumed the byte 2, so the next read starts at 3.
  auto bad = r.boolean();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Invalid bool representation: 2");

  EXPECT_EQ(r.enum_index(4).value(), 3);  // below the count
  auto at_count = r.enum_index(4);        // equal to the count
  ASSERT_FALSE(at_count);
  EXPECT_EQ(at_count.error().message(), "Unexpected variant index: 4");
}

// Every reader fails cleanly, at every width, when one byte is missing; the position stays
// where the read began so nothing past the end is touched.
TEST(Borsh, ShortReadsFailAtEveryWidth) {
  // Each case pairs a reader call with the number of bytes it needs.
  struct Case {
    const char* name;
    std::size_t width;
    std::function<bool(BorshReader&)> read;
  };
  const std::vector<Case> cases = {
      {"u8", 1, [](BorshReader& r) { return r.u8().has_value(); }},
      {"u16", 2, [](BorshReader& r) { return r.u16().has_value(); }},
      {"u32", 4, [](BorshReader& r) { return r.u32().has_value(); }},
      {"u64", 8, [](BorshReader& r) { return r.u64().has_value(); }},
      {"u128", 16, [](BorshReader& r) { return r.u128_().has_value(); }},
      {"i16", 2, [](BorshReader& r) { return r.i16().has_value(); }},
      {"i64", 8, [](BorshReader& r) { return r.i64().has_value(); }},
      {"i128", 16, [](BorshReader& r) { return r.i128_().has_value(); }},
      {"bool", 1, [](BorshReader& r) { return r.boolean().has_value(); }},
      {"pubkey", 32, [](BorshReader& r) { return r.pubkey().has_value(); }},
      {"fixed_bytes<5>", 5, [](BorshReader& r) { return r.fixed_bytes<5>().has_value(); }},
      {"skip(7)", 7, [](BorshReader& r) { return r.skip(7).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size heap buffer so that AddressSanitizer sees any read past it.
    const Bytes full(c.width, 0x01);
    BorshReader ok(full);
    // With exactly `width` bytes the read succeeds and uses them all.
    EXPECT_TRUE(c.read(ok));
    EXPECT_TRUE(ok.at_end());

    // One byte short; for u8 and bool this is an empty buffer.
    const Bytes short_by_one(c.width - 1, 0x01);
    BorshReader r(short_by_one);
    EXPECT_FALSE(c.read(r));
    // Position 0 shows the failed read did not move the reader.
    EXPECT_EQ(r.position(), 0u);
  }
  const Bytes three{1, 2, 3};
  BorshReader r(three);
  // Three bytes for a four-byte read.
  auto e = r.u32();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().full_message(),
            "failed to fill whole buffer: wanted 4 bytes at offset 0, 3 left");
}

TEST(Borsh, VectorsAndStrings) {
  BorshWriter w;
  // A u32 count of 3 and three u16 values form a vector; then a string, an empty vector (count 0)
  // and an empty string.
  w.u32(3).u16(10).u16(20).u16(30).string("héllo").u32(0).string("");
  const Fixture f{std::move(w).take()};
  BorshReader r = f.reader();
  // vec takes the element type from the lambda's Result, here std::uint16_t.
  auto v = r.vec([](BorshReader& rr) { return rr.u16(); });
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, (std::vector<std::uint16_t>{10, 20, 30}));
  EXPECT_EQ(r.string().value(), "héllo");
  EXPECT_TRUE(r.vec([](BorshReader& rr) { return rr.u64(); }).value().empty());
  EXPECT_EQ(r.string().value(), "");
  EXPECT_TRUE(r.at_end());
}

TEST(Borsh, HugeCountsFailWithoutTrustingTheCount) {
  // A vector claiming 2^32-1 eight-byte elements over 12 bytes of data, and a string claiming
  // 2^32-1 bytes over 3: both fail at the data's end.
  BorshWriter w;
  // Count 0xffffffff, then 8 bytes and 4 bytes: 16 in all. The first element reads 8 bytes at
  // offset 4; the second wants 8 at offset 12 where 4 remain.
  w.u32(0xffffffffu).u64(1).u32(7);
  const Fixture vec{std::move(w).take()};
  BorshReader r = vec.reader();
  auto v = r.vec([](BorshReader& rr) { return rr.u64(); });
  ASSERT_FALSE(v);
  EXPECT_THAT(v.error().full_message(),
              HasSubstr("failed to fill whole buffer: wanted 8 bytes at offset 12"));

  // A length prefix of 4294967295 over 3 bytes fails in bytes() against remaining() before any
  // string is built.
  const Bytes str{0xff, 0xff, 0xff, 0xff, 'a', 'b', 'c'};
  BorshReader rs(str);
  auto s = rs.string();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().full_message(),
            "failed to fill whole buffer: wanted 4294967295 bytes at offset 4, 3 left");
}

TEST(Borsh, StringsMustBeValidUtf8) {
  struct Case {
    const char* name;
    Bytes text;
    bool valid;
  };
  // Valid cases cover each encoded length up to the highest code point; invalid ones cover
  // overlong forms, surrogates, values past the limit, truncation and bad lead or continuation
  // bytes.
  const std::vector<Case> cases = {
      {"ascii", {'o', 'k'}, true},
      {"two-byte", {0xc3, 0xa9}, true},
      {"three-byte", {0xe2, 0x82, 0xac}, true},
      {"four-byte max", {0xf4, 0x8f, 0xbf, 0xbf}, true},
      {"overlong two-byte NUL", {0xc0, 0x80}, false},
      {"overlong three-byte", {0xe0, 0x80, 0xaf}, false},
      {"overlong four-byte", {0xf0, 0x82, 0x82, 0xac}, false},
      {"surrogate D800", {0xed, 0xa0, 0x80}, false},
      {"surrogate DFFF", {0xed, 0xbf, 0xbf}, false},
      {"above U+10FFFF", {0xf4, 0x90, 0x80, 0x80}, false},
      {"truncated three-byte", {'a', 0xe2, 0x82}, false},
      {"lone continuation", {0x80}, false},
      {"bad continuation", {0xc3, 0x28}, false},
      {"invalid lead F8", {0xf8, 0x88, 0x80, 0x80, 0x80}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BorshWriter w;
    // Each text follows its own u32 length, so it starts at offset 4 and every invalid case names
    // offset 4.
    w.u32(static_cast<std::uint32_t>(c.text.size())).bytes(c.text);
    const Bytes bytes = std::move(w).take();
    BorshReader r(bytes);
    auto s = r.string();
    EXPECT_EQ(s.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(s.error().message(), "Invalid UTF-8 string at offset 4");
    }
  }
}

TEST(Borsh, FixedArraysOptionsAndTrailingBytes) {
  BorshWriter w;
  w.u32(1).u32(2).u32(3);  // [u32; 3]
  w.u8(0);                 // None
  w.u8(1).u64(99);         // Some(99)
  w.u8(2);                 // an option tag that is neither
  const Fixture f{std::move(w).take()};
  BorshReader r = f.reader();
  auto arr = r.array<3>([](BorshReader& rr) { return rr.u32(); });
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (std::array<std::uint32_t, 3>{1, 2, 3}));
  // Tag 0 yields nullopt without reading a value.
  EXPECT_EQ(r.option([](BorshReader& rr) { return rr.u64(); }).value(), std::nullopt);
  EXPECT_EQ(r.option([](BorshReader& rr) { return rr.u64(); }).value(),
            std::optional<std::uint64_t>(99));
  // Tag 2 fails because option reads its tag with boolean().
  EXPECT_FALSE(r.option([](BorshReader& rr) { return rr.u64(); }));

  // A short fixed array fails; a reader that stops early leaves the rest for the caller.
  const Bytes five{1, 0, 0, 0, 2};
  BorshReader short_arr(five);
  // Two u32 values need 8 bytes but only 5 exist, so the second element fails and so does the
  // whole array.
  EXPECT_FALSE(short_arr.array<2>([](BorshReader& rr) { return rr.u32(); }));
  BorshReader partial(five);
  EXPECT_EQ(partial.u32().value(), 1u);
  EXPECT_FALSE(partial.at_end());
  EXPECT_EQ(partial.remaining(), 1u);
  // The view points into `five`, valid only while `five` lives.
  auto view = partial.bytes(1);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)[0], 2);
  EXPECT_TRUE(partial.at_end());
}

}  // namespace
}  // namespace kestrom::solana
