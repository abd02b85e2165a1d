/*
 * Writes oracle blocks with BorshWriter, optionally between filler bytes. It checks that decoding
 * returns the same fields and leaves the reader 45 bytes further. It checks that short data fails
 * with the fixed message at the expected position, and that oracle kinds from 3 up are refused.
 */
#include "program-interfaces/custody_oracle.h"

#include <gtest/gtest.h>

namespace kestrom::program_interfaces {
namespace {

using solana::BorshReader;
using solana::BorshWriter;

OracleParams sample(std::uint8_t kind = 2) {
  solana::Pubkey::Bytes bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  // Distinct values in every field, with key bytes 1 to 32, make a swapped or shifted field fail
  // the equality check.
  return {solana::Pubkey(bytes), kind, 0x1122334455667788ULL, 0xA1B2C3D4u};
}

// `before` bytes of surrounding custody data, the block, then `after` more bytes.
std::vector<std::uint8_t> custody(const OracleParams& p, std::size_t before, std::size_t after) {
  BorshWriter w;
  // Filler on both sides checks that the decoder starts at the reader's position and leaves the
  // trailing bytes unread.
  for (std::size_t i = 0; i < before; ++i) w.u8(0xEE);
  w.pubkey(p.oracle_account).u8(p.oracle_kind).u64(p.buffer).u32(p.max_price_age_sec);
  for (std::size_t i = 0; i < after; ++i) w.u8(0xDD);
  return std::move(w).take();
}

TEST(CustodyOracleTest, DecodesTheBlockAndLeavesTheReaderAfterIt) {
  for (std::uint8_t kind : {0, 1, 2}) {
    const auto p = sample(kind);
    const auto data = custody(p, 106, 10);
    BorshReader reader(data);
    ASSERT_TRUE(reader.skip(106));
    const auto got = decode_custody_oracle_params(reader);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, p);
    // 106 + 45 = 151: the reader must move exactly one block, no further.
    EXPECT_EQ(reader.position(), 106 + OracleParams::LEN);
  }
}

TEST(CustodyOracleTest, ShortDataFailsAtTheFieldItEndsIn) {
  struct Case {
    std::size_t available;
    std::size_t stops_at;  // the reader stands after the last complete field
  };
  // Each case ends inside one field. 31 bytes cut the key (reader stays at 0); 32 leave no kind
  // byte (32); 40 leave 7 of the u64's 8 bytes (33); 44 leave 3 of the u32's 4 (41).
  const Case cases[] = {{0, 0}, {31, 0}, {32, 32}, {40, 33}, {44, 41}};
  const auto data = custody(sample(), 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available);
    BorshReader reader{std::span(data).first(c.available)};
    const auto got = decode_custody_oracle_params(reader);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "failed to fill whole buffer");
    EXPECT_EQ(reader.position(), c.stops_at);
  }
}

TEST(CustodyOracleTest, OracleKindAboveTwoIsRefused) {
  // 3 is the first value past the three variants; 200 is far past them.
  for (std::uint8_t kind : {3, 200}) {
    const auto data = custody(sample(kind), 0, 0);
    BorshReader reader(data);
    const auto got = decode_custody_oracle_params(reader);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), fmt::format("Unexpected variant index: {}", kind));
  }
}

}  // namespace
}  // namespace kestrom::program_interfaces
