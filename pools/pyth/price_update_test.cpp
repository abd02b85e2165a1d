/*
 * Tests PriceUpdateV2 decoding at both verification levels, the Anchor error numbers for refused
 * data, and the order and bounds of the guards in price_no_older_than. A final test checks
 * agreement with images encoded by the receiver client.
 */
#include "pools/pyth/price_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "pools/common/byte_image.h"
#include "pools/common/vectors_testing.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::pyth {
namespace {

using testing::put_le;

FeedId feed(std::uint8_t fill) {
  FeedId id;
  id.fill(fill);
  return id;
}

// A fully verified update (133 bytes), or a partial one with `signatures` (134 bytes).
std::vector<std::uint8_t> update_image(bool full, std::int64_t publish_time,
                                       std::uint8_t signatures = 0) {
  // Layout: an 8-byte discriminator, a 32-byte write authority from byte 8 and the verification
  // tag at 40. A partial update then has one signature byte, so the feed starts at m = 41 or 42.
  std::vector<std::uint8_t> d(full ? 133 : 134);
  for (std::size_t i = 0; i < 8; ++i) d[i] = PriceUpdateV2::DISCRIMINATOR[i];
  d[8] = 0x77;  // write authority
  d[40] = full ? 1 : 0;
  std::size_t m = 41;
  if (!full) d[m++] = signatures;
  // Offsets from m: feed 0, price 32, confidence 40, exponent 48 (4 bytes), publish time 52,
  // previous publish time 60, EMA price 68, EMA confidence 76 and posted slot 84. The image ends
  // at m + 92, which is 133 or 134 bytes.
  for (std::size_t i = 0; i < 32; ++i) d[m + i] = 0xaa;
  put_le<std::int64_t>(d, m + 32, -12345);
  put_le<std::uint64_t>(d, m + 40, 67);
  put_le<std::int32_t>(d, m + 48, -8);
  put_le<std::int64_t>(d, m + 52, publish_time);
  // The previous publish time is one less than the publish time, so a read that mixes up the two
  // fields shows.
  put_le<std::int64_t>(d, m + 60, publish_time - 1);
  put_le<std::int64_t>(d, m + 68, 999);
  put_le<std::uint64_t>(d, m + 76, 5);
  put_le<std::uint64_t>(d, m + 84, 321);
  return d;
}

std::uint32_t anchor_number(const Error& e) {
  const auto* a = program_interfaces::anchor_error(e);
  // Returns 0 for an error with no Anchor number; no case expects 0, so an error of another kind
  // fails the comparison.
  return a ? a->number : 0;
}

TEST(PriceUpdateV2, DecodesBothVerificationLevels) {
  const auto full = decode_price_update_v2(update_image(true, 1'700'000'000));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_TRUE(full->fully_verified);
  EXPECT_EQ(full->feed_id, feed(0xaa));
  EXPECT_EQ(full->price, -12345);
  EXPECT_EQ(full->confidence, 67u);
  EXPECT_EQ(full->exponent, -8);
  EXPECT_EQ(full->publish_time, 1'700'000'000);
  EXPECT_EQ(full->previous_publish_time, 1'699'999'999);
  EXPECT_EQ(full->ema_price, 999);
  EXPECT_EQ(full->ema_confidence, 5u);
  EXPECT_EQ(full->posted_slot, 321u);

  const auto partial = decode_price_update_v2(update_image(false, 1'700'000'000, 9));
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->fully_verified);
  EXPECT_EQ(partial->signature_count, 9);
  EXPECT_EQ(partial->posted_slot, 321u);
  EXPECT_EQ(partial->feed_id, feed(0xaa));

  // Bytes after the posted slot are ignored, so a 200-byte image still decodes.
  auto longer = update_image(true, 1);
  longer.resize(200, 0xff);
  EXPECT_TRUE(decode_price_update_v2(longer));
}

TEST(PriceUpdateV2, RefusesWhatDoesNotDecode) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint32_t number;
  };
  auto short_by_one = update_image(true, 1);
  // At 132 bytes, a full update loses the last byte of its posted slot.
  short_by_one.resize(132);
  auto tag_two = update_image(true, 1);
  tag_two[40] = 2;
  auto foreign = update_image(true, 1);
  foreign[0] ^= 1;
  auto partial_short = update_image(false, 1);
  // A partial update needs 134 bytes, so 133 is one short for it.
  partial_short.resize(133);
  const Case cases[] = {
      {"7 bytes", std::vector<std::uint8_t>(7), 3001},
      {"foreign discriminator", foreign, 3002},
      {"posted slot one byte short", short_by_one, 3003},
      {"partial update one byte short", partial_short, 3003},
      {"verification tag 2", tag_two, 3003},
  };
  for (const auto& c : cases) {
    const auto r = decode_price_update_v2(c.data);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(anchor_number(r.error()), c.number) << c.name << ": " << r.error().message();
  }
  // The variant index of a bad tag appears only in full_message, while the discriminator error
  // names the account type in message.
  EXPECT_NE(
      decode_price_update_v2(tag_two).error().full_message().find("Unexpected variant index: 2"),
      std::string::npos);
  EXPECT_NE(decode_price_update_v2(foreign).error().message().find("PriceUpdateV2"),
            std::string::npos);
}

TEST(PriceUpdateV2, GuardsLevelFeedAndAge) {
  constexpr std::int64_t T = 1'700'000'000;
  const auto full = *decode_price_update_v2(update_image(true, T));
  const auto partial = *decode_price_update_v2(update_image(false, T, 19));
  constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
  // U63 is 2^63 - 1, the largest max_age accepted; one more gives MaxAgeOutOfRange before any
  // addition takes place.
  constexpr auto U63 = static_cast<std::uint64_t>(I64_MAX);
  using F = PriceUpdateFault;
  struct Case {
    const char* name;
    const PriceUpdateV2* update;
    std::int64_t now;
    std::uint64_t max_age;
    FeedId id;
    std::optional<F> fault;
  };
  // Traced cases: now T + 60 with age 60 meets the deadline exactly and passes, while T + 61 is
  // past it. Now T - 5 with age 0 passes because only an upper bound is kept. T + U63 overflows,
  // saturates to I64_MAX and is not below a now of I64_MAX.
  const Case cases[] = {
      {"fresh, right feed", &full, T + 60, 60, feed(0xaa), std::nullopt},
      {"one second too old", &full, T + 61, 60, feed(0xaa), F::PriceTooOld},
      {"fresh but another feed", &full, T, 60, feed(0xab), F::MismatchedFeedId},
      // The level is tested before the feed and the age.
      {"partial, right feed and age", &partial, T, 60, feed(0xaa),
       F::InsufficientVerificationLevel},
      {"partial, other feed", &partial, T, 60, feed(0), F::InsufficientVerificationLevel},
      {"published in the future", &full, T - 5, 0, feed(0xaa), std::nullopt},
      {"largest age saturates", &full, I64_MAX, U63, feed(0xaa), std::nullopt},
      {"age beyond signed range", &full, T, U63 + 1, feed(0xaa), F::MaxAgeOutOfRange},
  };
  for (const auto& c : cases) {
    const auto r = price_no_older_than(*c.update, c.now, c.max_age, c.id);
    if (c.fault) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.fault) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name;
      // Each success returns the image's price, confidence and exponent unchanged, with publish
      // time T.
      EXPECT_EQ(*r, (PythPrice{-12345, 67, -8, T})) << c.name;
    }
  }
  // The codes must keep the receiver's numbers, so their values are checked directly.
  EXPECT_EQ(static_cast<std::uint32_t>(F::PriceTooOld), 10000u);
  EXPECT_EQ(static_cast<std::uint32_t>(F::MismatchedFeedId), 10001u);
  EXPECT_EQ(static_cast<std::uint32_t>(F::InsufficientVerificationLevel), 10002u);
}

// Accounts encoded by the account coder of Pyth's receiver client (testdata/price_update_gen):
// both verification levels, extreme prices, exponents, times and slots.
TEST(PriceUpdateV2, MatchesTheReceiverClient) {
  const auto path = testing::source_root() / "pools/pyth/testdata/price_update_vectors.txt";
  std::size_t compared = 0;
  for (const auto& f : testing::load_vector_lines(path, "update")) {
    // Each line has 13 fields: the hex image, write authority, level, signature count and feed id,
    // then eight numeric fields in struct order.
    ASSERT_EQ(f.size(), 13u);
    const auto data = testing::from_hex(f[0]);
    const auto u = decode_price_update_v2(data);
    ASSERT_TRUE(u) << f[0] << ": " << u.error().message();
    EXPECT_EQ(u->write_authority, *solana::Pubkey::from_bytes(testing::from_hex(f[1])));
    EXPECT_EQ(u->fully_verified, f[2] == "full");
    // A full update never reads a signature count and leaves it at 0, so full lines must carry 0
    // here.
    EXPECT_EQ(u->signature_count, std::stoul(f[3]));
    const auto id = testing::from_hex(f[4]);
    EXPECT_TRUE(std::equal(id.begin(), id.end(), u->feed_id.begin()));
    EXPECT_EQ(u->price, std::stoll(f[5]));
    EXPECT_EQ(u->confidence, std::stoull(f[6]));
    EXPECT_EQ(u->exponent, std::stol(f[7]));
    EXPECT_EQ(u->publish_time, std::stoll(f[8]));
    EXPECT_EQ(u->previous_publish_time, std::stoll(f[9]));
    EXPECT_EQ(u->ema_price, std::stoll(f[10]));
    EXPECT_EQ(u->ema_confidence, std::stoull(f[11]));
    EXPECT_EQ(u->posted_slot, std::stoull(f[12]));
    // Ties the image length to the level: 133 bytes for full, 134 for partial.
    EXPECT_EQ(data.size(),
              u->fully_verified ? PriceUpdateV2::FULL_LEN : PriceUpdateV2::FULL_LEN + 1);
    ++compared;
  }
  // An exact count makes a missing or short vector file fail instead of comparing nothing.
  EXPECT_EQ(compared, 200u);
}

}  // namespace
}  // namespace kestrom::pools::pyth
