/*
 * Tests read_price_account in two ways. Hand-built headers each break one check, and vector lines
 * decoded by the Pyth client are compared field by field, with the lines counted.
 */
#include "pools/pyth/price_account.h"

#include <gtest/gtest.h>

#include <string>

#include "pools/common/byte_image.h"
#include "pools/common/vectors_testing.h"

namespace kestrom::pools::pyth {
namespace {

using testing::put_le;

// Builds the smallest account that passes every header check: full length, magic, version 2 and
// type 3, with every other byte zero.
std::vector<std::uint8_t> price_account() {
  std::vector<std::uint8_t> d(PRICE_ACCOUNT_LEN);
  put_le<std::uint32_t>(d, 0, PYTH_MAGIC);
  put_le<std::uint32_t>(d, 4, 2);
  put_le<std::uint32_t>(d, 8, 3);
  return d;
}

TEST(PythPriceAccount, RefusesWhatIsNotAVersionTwoPriceAccount) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t at;
    std::uint32_t value;
    PriceAccountFault fault;
  };
  // Each case overwrites one header word and then sets the length. The short case rewrites the
  // magic with itself, so only its length is wrong.
  const Case cases[] = {
      {"one byte short", PRICE_ACCOUNT_LEN - 1, 0, PYTH_MAGIC, PriceAccountFault::TooShort},
      {"byte-swapped magic", PRICE_ACCOUNT_LEN, 0, 0xd4c3b2a1, PriceAccountFault::BadMagic},
      {"version 1", PRICE_ACCOUNT_LEN, 4, 1, PriceAccountFault::BadVersion},
      {"product account", PRICE_ACCOUNT_LEN, 8, 2, PriceAccountFault::NotPriceAccount},
  };
  for (const auto& c : cases) {
    auto d = price_account();
    // The write happens before the resize, so it always lands inside the full-length buffer.
    put_le(d, c.at, c.value);
    d.resize(c.length);
    const auto read = read_price_account(d);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.fault) << c.name;
  }
  // The same bytes are taken as the magic only when all four are present, which shows the word is
  // read little-endian.
  EXPECT_FALSE(has_pyth_magic(std::vector<std::uint8_t>{0xd4, 0xc3, 0xb2}));
  EXPECT_TRUE(has_pyth_magic(std::vector<std::uint8_t>{0xd4, 0xc3, 0xb2, 0xa1}));
}

// Random accounts decoded by Pyth's own client (testdata/gen): extreme prices, confidences,
// exponents, slots and statuses, and accounts the client does not take as price accounts.
TEST(PythPriceAccount, MatchesThePythClient) {
  const auto path = testing::source_root() / "pools/pyth/testdata/sdk_vectors.txt";
  std::size_t prices = 0;
  for (const auto& f : testing::load_vector_lines(path, "price")) {
    ASSERT_EQ(f.size(), 15u);
    auto data = testing::from_hex(f[1]);
    // The first field gives the account length; resize pads the decoded hex with zero bytes, or
    // cuts it, to that length.
    data.resize(std::stoul(f[0]));
    const auto a = read_price_account(data);
    ASSERT_TRUE(a) << f[1];
    EXPECT_EQ(a->magic, std::stoul(f[2]));
    EXPECT_EQ(a->version, std::stoul(f[3]));
    EXPECT_EQ(a->account_type, std::stoul(f[4]));
    EXPECT_EQ(a->exponent, std::stol(f[5]));
    EXPECT_EQ(a->timestamp, std::stoll(f[6]));
    EXPECT_EQ(a->prev_slot, std::stoull(f[7]));
    EXPECT_EQ(a->prev_price, std::stoll(f[8]));
    EXPECT_EQ(a->prev_conf, std::stoull(f[9]));
    EXPECT_EQ(a->prev_timestamp, std::stoll(f[10]));
    EXPECT_EQ(a->agg.price, std::stoll(f[11]));
    EXPECT_EQ(a->agg.conf, std::stoull(f[12]));
    EXPECT_EQ(a->agg.status, std::stoul(f[13]));
    EXPECT_EQ(a->agg.pub_slot, std::stoull(f[14]));
    // trading() must agree with the status field being exactly 1.
    EXPECT_EQ(a->trading(), f[13] == "1");
    ++prices;
  }
  std::size_t refused = 0;
  for (const auto& f : testing::load_vector_lines(path, "base")) {
    auto data = testing::from_hex(f[1]);
    data.resize(std::stoul(f[0]));
    EXPECT_FALSE(read_price_account(data)) << f[1];
    ++refused;
  }
  // Exact counts make a missing or truncated vector file fail instead of comparing nothing.
  EXPECT_EQ(prices, 250u);
  EXPECT_EQ(refused, 150u);
}

}  // namespace
}  // namespace kestrom::pools::pyth
