/*
 * Exercises the Lifinity account readers against byte images from the test builders. V2 pools must
 * decode from exactly their first 911 bytes, whatever follows them or sits in the first eight.
 * Every malformed pool image must fail with one fixed message and a single cause. V1 pools and
 * configs are checked for their key field and for refusing truncated data. Both Pyth price feed
 * readers are checked for the price, confidence and time they pick by status, and for the message
 * each malformed header yields.
 */
#include "pools/lifinity/accounts.h"

#include <gtest/gtest.h>

#include "pools/lifinity/lifinity_builder.h"

namespace kestrom::pools::lifinity {
namespace {

using testing::pyth_account;
using testing::PythFields;

// The same name always yields the same key, so the assertions can rebuild an expected key with
// key("vault-b") and compare it to what was decoded.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:lifinity:") + std::string(name));
}

// Config word k holds 1,000 + k, so each accessor's word can be read off its result:
// reference_price() gives 1,001 (word 1), target_amount() 1,007 (word 7) and rebalance_threshold()
// 1,020 (word 20).
LifinityV2Pool v2_fields() {
  LifinityV2Pool p;
  p.head.initialized = true;
  p.head.trade_frozen = 1;
  p.head.price_scale_decimals = 6;
  p.token_a_vault = key("vault-a");
  p.token_b_vault = key("vault-b");
  p.token_a_mint = key("mint-a");
  p.token_b_mint = key("mint-b");
  p.oracle_main = key("main");
  p.oracle_sub = key("sub");
  p.oracle_pc = key("pc");
  p.fees = {25, 10'000, 5, 10'000, {}};
  p.curve = {1, 77};
  for (std::size_t k = 0; k < p.config.size(); ++k) p.config[k] = 1'000 + k;
  // Word 18 holds -30 in two's complement, that is 2^64 - 30, which price_offset_a() must read
  // back as signed.
  p.config[18] = static_cast<std::uint64_t>(std::int64_t{-30});
  return p;
}

TEST(LifinityAccounts, ReadsTheV2PoolFromItsFirst911Bytes) {
  const auto image = testing::v2_pool_account(v2_fields());
  ASSERT_EQ(image.size(), 911u);
  // There are two variants that must decode identically to the plain image. One is padded with
  // 0xab out to 2,000 bytes, and one has its first eight bytes set to 0x11 through 0x88. So the
  // reader must neither reject longer data nor check those eight bytes.
  auto longer = image;
  longer.resize(2'000, 0xab);
  auto other_discriminator = image;
  for (int i = 0; i < 8; ++i) other_discriminator[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
  for (const auto& data : {image, longer, other_discriminator}) {
    const auto pool = read_lifinity_v2_pool(data);
    ASSERT_TRUE(pool) << pool.error().full_message();
    EXPECT_EQ(pool->head.trade_frozen, 1);
    EXPECT_EQ(pool->head.price_scale_decimals, 6);
    EXPECT_EQ(pool->token_b_vault, key("vault-b"));
    EXPECT_EQ(pool->token_a_mint, key("mint-a"));
    EXPECT_EQ(pool->oracle_sub, key("sub"));
    EXPECT_EQ(pool->oracle_pc, key("pc"));
    EXPECT_EQ(pool->fees.owner_trade_fee_numerator, 5u);
    EXPECT_EQ(pool->curve.curve_code, 1);
    EXPECT_EQ(pool->curve.curve_parameter, 77u);
    EXPECT_EQ(pool->reference_price(), 1'001u);
    EXPECT_EQ(pool->target_amount(), 1'007u);
    EXPECT_EQ(pool->rebalance_threshold(), 1'020u);
    EXPECT_EQ(pool->price_offset_a(), -30);
  }
}

TEST(LifinityAccounts, RefusesPoolsThatDoNotDecode) {
  auto v2 = testing::v2_pool_account(v2_fields());
  LifinityV1Pool v1_fields;
  v1_fields.config_account = key("config");
  auto v1 = testing::v1_pool_account(v1_fields);
  auto bad_flag = v2;
  // Byte 120 holds the initialized flag, as put_head writes it. The value 2 is neither 0 nor 1, so
  // decoding must fail even though the length is right.
  bad_flag[120] = 2;
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> v2_cases = {
      {"910 bytes", {v2.begin(), v2.end() - 1}},
      {"initialized 2", bad_flag},
      {"7 bytes", {v2.begin(), v2.begin() + 7}},
      {"empty", {}},
  };
  for (const auto& [name, data] : v2_cases) {
    const auto pool = read_lifinity_v2_pool(data);
    ASSERT_FALSE(pool) << name;
    EXPECT_EQ(pool.error().message(), "AmmAccountDidNotDeserialize") << name;
    EXPECT_EQ(pool.error().causes().size(), 1u) << name;
  }
  ASSERT_TRUE(read_lifinity_v1_pool(v1));
  EXPECT_EQ(read_lifinity_v1_pool(v1)->config_account, key("config"));
  // Cut to 614 bytes, the V1 image no longer holds all of its curve parameter, which the builder
  // writes from byte 607, so the read must fail.
  const auto short_v1 = read_lifinity_v1_pool(std::span(v1).first(614));
  ASSERT_FALSE(short_v1);
  EXPECT_EQ(short_v1.error().message(), "AmmAccountDidNotDeserialize");

  LifinityV1Config config;
  // direction_lock() reads config word 13, which the builder places at byte 8 + 8 x 13 = 112.
  config.words[13] = 2;
  const auto config_image = testing::v1_config_account(config);
  ASSERT_TRUE(read_lifinity_v1_config(config_image));
  EXPECT_EQ(read_lifinity_v1_config(config_image)->direction_lock(), 2u);
  // The config reader fails truncated data with its own message, distinct from the one the pool
  // readers use.
  const auto short_config = read_lifinity_v1_config(std::span(config_image).first(135));
  ASSERT_FALSE(short_config);
  EXPECT_EQ(short_config.error().message(), "ConfigAccountDidNotDeserialize");
}

TEST(LifinityAccounts, PriceFeedsTakeThePreviousPriceWhenNotTrading) {
  PythFields f{.exponent = -8,
               .price = 150,
               .confidence = 3,
               .status = 1,
               .pub_slot = 900,
               .timestamp = 1'700,
               .prev_price = 140,
               .prev_confidence = 2,
               .prev_timestamp = 1'600};
  // With status 1, both readers take the aggregate price. The V2 feed stamps it with the publish
  // time, while the V1 feed uses the publish slot.
  const auto trading = pyth_account(f);
  const auto v2 = read_price_feed_v2(trading);
  const auto v1 = read_price_feed_v1(trading);
  ASSERT_TRUE(v2 && v1);
  EXPECT_EQ(v2->price, 150);
  EXPECT_EQ(v2->confidence, 3u);
  EXPECT_EQ(v2->time, 1'700u);
  EXPECT_EQ(v2->exponent, -8);
  EXPECT_EQ(v1->time, 900u);

  // Status 2 switches both readers to the previous price. V2 also takes the previous confidence
  // and time, and it keeps the status.
  f.status = 2;
  const auto halted = pyth_account(f);
  const auto v2_halted = read_price_feed_v2(halted);
  const auto v1_halted = read_price_feed_v1(halted);
  ASSERT_TRUE(v2_halted && v1_halted);
  EXPECT_EQ(v2_halted->price, 140);
  EXPECT_EQ(v2_halted->confidence, 2u);
  EXPECT_EQ(v2_halted->time, 1'600u);
  EXPECT_EQ(v2_halted->status, 2);
  EXPECT_EQ(v1_halted->price, 140);
  EXPECT_EQ(v1_halted->time, 900u);  // still the aggregate's slot
}

TEST(LifinityAccounts, RefusesWhatIsNotAPythPriceAccount) {
  // Each case spoils one part of an otherwise valid image: the length, the magic at byte 0, the
  // version at byte 4 or the account type at byte 8. A short image and a wrong magic share one
  // message.
  const auto good = pyth_account({});
  auto bad_magic = good;
  bad_magic[0] ^= 1;
  auto bad_version = good;
  bad_version[4] = 1;
  auto bad_type = good;
  bad_type[8] = 2;
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{good.begin(), good.end() - 1}, "Failed to convert account into a Pyth account"},
      {bad_magic, "Failed to convert account into a Pyth account"},
      {bad_version, "Incorrect version number for Pyth account"},
      {bad_type, "Incorrect account type"},
  };
  for (const auto& [data, message] : cases) {
    // Both readers run through the same cases and must report the same message.
    for (const auto& read : {&read_price_feed_v1, &read_price_feed_v2}) {
      const auto feed = read(data);
      ASSERT_FALSE(feed) << message;
      EXPECT_EQ(feed.error().message(), message);
    }
  }
}

}  // namespace
}  // namespace kestrom::pools::lifinity
