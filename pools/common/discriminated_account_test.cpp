/*
 * Exercises deserialize_account_data with three local record types and the Raydium CP pool state:
 * a compared fixed-layout record, a second fixed record with a different discriminator, and a
 * Borsh record. The account helper puts a discriminator before a body, and error_of reduces each
 * outcome to "ok" or the error text, so the tests compare strings. Cases cover the order of the
 * length, discriminator and body checks, little-endian reads that ignore trailing bytes, an
 * uncompared discriminator, and Borsh reader errors passed on unchanged.
 */
#include "pools/common/discriminated_account.h"

#include <gtest/gtest.h>

#include <vector>

#include "pools/raydium_cp/state.h"
#include "solana/borsh.h"

namespace kestrom::pools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only the difference between the two constants matters in these tests.
constexpr solana::Discriminator kTickDisc = {0x45, 0x61, 0xbd, 0xbe, 0x6e, 0x07, 0x42, 0xbb};
constexpr solana::Discriminator kOracleDisc = {0x8b, 0xc2, 0x83, 0xb3, 0x8c, 0xb3, 0xe5, 0xf4};

// A compared, fixed-layout record of 12 bytes: a u64 and a u32.
struct Fixed {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR = kTickDisc;
  static constexpr std::size_t BODY_SIZE = 12;
  std::uint64_t a = 0;
  std::uint32_t b = 0;
  static Fixed from_body(std::span<const std::uint8_t, BODY_SIZE> body) {
    // The fields sit at offsets 0 and 8; read_le's static_assert checks at compile time that each
    // lies inside the 12-byte body.
    return {read_le<std::uint64_t, 0>(body), read_le<std::uint32_t, 8>(body)};
  }
};

// Another type of the same program, to receive the first one's discriminator.
struct OtherFixed {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR = kOracleDisc;
  static constexpr std::size_t BODY_SIZE = 4;
  // The tests never reach this body, since the discriminator check fails first, so it returns an
  // empty record.
  static OtherFixed from_body(std::span<const std::uint8_t, BODY_SIZE>) { return {}; }
};

// A Borsh record: a bool, a three-variant enum and a u64.
struct Borsh {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR = kOracleDisc;
  bool flag = false;
  std::uint8_t kind = 0;
  std::uint64_t value = 0;
  static Result<Borsh> deserialize(solana::BorshReader& r) {
    Borsh out;
    out.flag = KESTROM_TRY(r.boolean());
    // enum_index(3) accepts bytes 0 to 2 only.
    out.kind = KESTROM_TRY(r.enum_index(3));
    out.value = KESTROM_TRY(r.u64());
    return out;
  }
};

Bytes account(const solana::Discriminator& disc, Bytes body) {
  Bytes out(disc.begin(), disc.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

template <class T>
std::string error_of(const Bytes& data) {
  auto r = deserialize_account_data<T>(data);
  // Success maps to "ok" so that passing and failing cases share one string comparison.
  return r ? "ok" : r.error().message();
}

TEST(DiscriminatedAccount, ChecksLengthThenDiscriminatorThenBody) {
  const Bytes seven(7, 0);
  EXPECT_EQ(error_of<Fixed>(seven), "Not enough data for discriminator");
  EXPECT_EQ(error_of<Borsh>(seven), "Not enough data for discriminator");
  EXPECT_EQ(error_of<raydium_cp::PoolState>(seven), "Not enough data for discriminator");

  // Another type's discriminator is refused before the body length is looked at.
  EXPECT_EQ(error_of<OtherFixed>(account(kTickDisc, Bytes(100, 0))),
            "AccountDiscriminatorMismatch");
  // With the discriminator matching, an empty body or an 11-byte body fails the 12-byte size
  // check.
  EXPECT_EQ(error_of<Fixed>(account(kTickDisc, {})), "Not enough data");
  EXPECT_EQ(error_of<Fixed>(account(kTickDisc, Bytes(11, 0))), "Not enough data");
}

TEST(DiscriminatedAccount, FixedLayoutReadsItsSizeAndIgnoresTheRest) {
  Bytes body = {1, 2, 0, 0, 0, 0, 0, 0x80, 7, 0, 0, 1};
  const Bytes tail = {0xff, 0xee};
  body.insert(body.end(), tail.begin(), tail.end());
  const auto r = deserialize_account_data<Fixed>(account(kTickDisc, body));
  ASSERT_TRUE(r) << r.error().message();
  // The low byte comes first: bytes 01 02 00 … 80 give 0x8000000000000201, and bytes 07 00 00 01
  // give 0x01000007; the two tail bytes are not read.
  EXPECT_EQ(r->a, 0x8000000000000201ull);
  EXPECT_EQ(r->b, 0x01000007u);
}

TEST(DiscriminatedAccount, UncomparedDiscriminatorAcceptsAnyLeadingBytes) {
  // The Raydium CP pool: any 8 leading bytes, then at least 629 bytes of body.
  Bytes data(637, 0);
  // The leading bytes match no known discriminator; the test expects them to be accepted.
  for (std::size_t i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(0xa0 + i);
  data[8] = 0x11;  // first byte of the configuration key
  data[8 + 629 - 1] = 0x99;
  // One byte short of the 629 body bytes fails the size check.
  EXPECT_EQ(error_of<raydium_cp::PoolState>(Bytes(data.begin(), data.end() - 1)),
            "Not enough data");
  const auto r = deserialize_account_data<raydium_cp::PoolState>(data);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->amm_config.bytes()[0], 0x11);
  // Bytes past the body are ignored.
  data.resize(700, 0x55);
  EXPECT_TRUE(deserialize_account_data<raydium_cp::PoolState>(data));
}

TEST(DiscriminatedAccount, BorshBodyPassesTheReadersErrorsOn) {
  struct Case {
    Bytes body;
    std::string want;
  };
  // Bodies hold a bool, an enum byte and a u64 in order. A bool byte of 2 or an enum byte of 3
  // fails at that field, and a u64 cut to three bytes, or an empty body, runs out of input.
  const Case cases[] = {
      {{1, 2, 5, 0, 0, 0, 0, 0, 0, 0}, "ok"},
      {{1, 2, 5, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9}, "ok"},  // trailing bytes are ignored
      {{2, 0}, "Invalid bool representation: 2"},
      {{0, 3}, "Unexpected variant index: 3"},
      {{0, 1, 5, 0, 0}, "failed to fill whole buffer"},
      {{}, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Borsh>(account(kOracleDisc, c.body)), c.want) << c.want;
  }
  const auto r = deserialize_account_data<Borsh>(account(kOracleDisc, cases[0].body));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->kind, 2);
  EXPECT_EQ(r->value, 5u);
}

}  // namespace
}  // namespace kestrom::pools
