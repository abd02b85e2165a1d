/*
 * Checks the perpetuals decoders, decimal arithmetic and custody price reading against byte images
 * from perps_builder. The decoder tests start from one good image and change single bytes or
 * lengths to reach each error message. The math tests pin exact coefficients, rounding and
 * overflow failures. The price tests run a table of ages, exponents and modes against a fixed
 * clock through read_custody_price.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "base/log.h"
#include "pools/common/byte_image.h"
#include "pools/perps/accounts.h"
#include "pools/perps/errors.h"
#include "pools/perps/math.h"
#include "pools/perps/perps_builder.h"

namespace kestrom::pools::perps {
namespace {

using pools::testing::put_le;

Pubkey key(std::string_view name) {
  // Keys come from seed text, so the same name always gives the same key, and keys built in
  // separate calls compare equal.
  return Pubkey::from_seed_text(std::string("kestrom-test:perps:") + std::string(name));
}

std::vector<std::uint8_t> with_discriminator(const solana::Discriminator& d, std::size_t len) {
  std::vector<std::uint8_t> data(len);
  std::memcpy(data.data(), d.data(), d.size());
  return data;
}

// A custody of a 6-decimal token priced by key("price"), 60 s max age, everything enabled.
std::vector<std::uint8_t> custody_account(bool stable = false) {
  testing::CustodyFields f;
  f.mint = key("mint");
  f.price_account = key("price");
  f.decimals = 6;
  f.is_stable = stable;
  f.max_price_age_sec = 60;
  // Nonzero spread, target and balances let the decoding test see that each field lands at its
  // offset.
  f.swap_spread_bps = 25;
  f.target_ratio_bps = 5'000;
  f.owned = 1'000'000;
  f.locked = 400'000;
  return testing::custody_account(f);
}

// A price account whose first 8 bytes hold no discriminator.
std::vector<std::uint8_t> wrenlo_account(std::uint64_t price, std::int8_t expo,
                                         std::int64_t publish_time) {
  auto d = testing::wrenlo_account(price, expo, publish_time);
  // Filling the leading bytes with 0xee shows the price decoder ignores them.
  std::fill(d.begin(), d.begin() + 8, 0xee);
  return d;
}

bool is(const Result<OraclePrice>& r, PerpetualsErrorCode code) {
  // True only for a failure carrying this perpetuals code.
  return !r && is_perpetuals_error(r.error(), code);
}

TEST(PerpsAccounts, PoolWithAnEmptyNameHasItsFixedPartAtSixteen) {
  // With an empty name and no custodies the prefix is exactly 16 bytes, so the 170-byte fixed part
  // starts there.
  auto d = with_discriminator(*Pool::DISCRIMINATOR, 16 + 170);
  put_le<u128>(d, 16, 123);               // aum_usd
  put_le<std::uint64_t>(d, 16 + 80, 30);  // swap base fee
  put_le<std::uint64_t>(d, 16 + 104, 2);  // stable swap tax fee
  const auto pool = read_pool(d);
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ(pool->name, "");
  EXPECT_TRUE(pool->custodies.empty());
  EXPECT_TRUE(pool->aum_usd == 123);
  EXPECT_EQ(pool->swap_base_fee_bps, 30u);
  EXPECT_EQ(pool->stable_swap_tax_fee_bps, 2u);
  // One byte short of the fixed part must fail to decode.
  d.pop_back();
  EXPECT_FALSE(read_pool(d));
}

TEST(PerpsAccounts, CustodyDecodesItsFixedLayout) {
  const auto good = custody_account();
  const auto custody = read_custody(good);
  ASSERT_TRUE(custody) << custody.error().message();
  EXPECT_EQ(custody->mint, key("mint"));
  EXPECT_EQ(custody->decimals, 6);
  EXPECT_EQ(custody->oracle.max_price_age_sec, 60u);
  EXPECT_EQ(custody->swap_spread_bps, 25u);
  EXPECT_TRUE(custody->permissions.remove_liquidity_enabled);
  EXPECT_EQ(custody->target_ratio_bps, 5'000u);
  EXPECT_EQ(custody->assets.owned, 1'000'000u);
  EXPECT_EQ(custody->assets.locked, 400'000u);
  EXPECT_EQ(custody->wrenlo_price_account, key("price"));
  auto longer = good;
  // Trailing bytes past Custody::LEN, even 0xff, are accepted.
  longer.resize(1'000, 0xff);
  EXPECT_TRUE(read_custody(longer));

  auto stable_2 = good;
  stable_2[105] = 2;
  auto kind_3 = good;
  kind_3[138] = 3;
  auto nan = good;
  const float quiet_nan = std::nanf("");
  std::memcpy(nan.data() + 912, &quiet_nan, 4);
  auto wrong = good;
  wrong[0] ^= 1;
  // Each case breaks one thing: a bool byte of 2, a variant index byte of 3, a quiet NaN where a
  // float is read, a flipped discriminator bit and a 7-byte buffer. For the image short by one
  // byte only the failure is checked, not its text.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{good.begin(), good.end() - 1}, ""},
      {stable_2, "Invalid bool representation: 2"},
      {kind_3, "Unexpected variant index: 3"},
      {nan, "For portability reasons we do not allow to deserialize NaNs."},
      {wrong, "AccountDiscriminatorMismatch"},
      {{good.begin(), good.begin() + 7}, "Not enough data for discriminator"},
  };
  for (const auto& [data, message] : cases) {
    const auto bad = read_custody(data);
    ASSERT_FALSE(bad) << message;
    if (!message.empty()) {
      EXPECT_EQ(bad.error().message(), message);
    }
  }
}

TEST(PerpsAccounts, WrenloPriceSkipsItsFirstBytesAndWidensTheExponent) {
  auto d = wrenlo_account(15'000'000, 0, 1'700);
  // 0xf8 is -8 as a signed byte; the decoder has to widen it to -8, not 248.
  d[176] = 0xf8;
  const auto price = read_wrenlo_price(d);
  ASSERT_TRUE(price);
  EXPECT_EQ(price->price, 15'000'000u);
  EXPECT_EQ(price->expo, -8);
  EXPECT_EQ(price->publish_time, 1'700);
  EXPECT_FALSE(read_wrenlo_price(std::span(d).first(201)));
  EXPECT_FALSE(read_wrenlo_price(std::span(d).first(7)));
}

TEST(PerpsMath, DecimalProductsQuotientsAndConversions) {
  EXPECT_EQ(*decimal_mul(1, 0, 1, 0, 0), 1u);
  // A zero coefficient skips the exponent arithmetic that would overflow.
  EXPECT_EQ(*decimal_mul(0, INT32_MAX, 1, INT32_MAX, INT32_MIN), 0u);
  // INT32_MAX + 1 overflows the exponent sum, so a nonzero product fails.
  EXPECT_FALSE(decimal_mul(1, INT32_MAX, 1, 1, 0));
  const OraclePrice p{15'000'000, -8};  // 0.15 USD
  // 1.5 tokens at 0.15 USD is 0.225 USD, or 225,000 at six decimals.
  EXPECT_EQ(*token_to_usd(p, 1'500'000, 6), 225'000u);
  // One dollar buys 6.666666666 tokens of nine decimals; the remaining digits are truncated.
  EXPECT_EQ(*usd_to_token(p, 1'000'000, 9), 6'666'666'666u);
  EXPECT_EQ(*token_to_usd(p, 0, 6), 0u);
  // A zero price returns zero rather than failing.
  EXPECT_EQ(*usd_to_token({0, -8}, 5, 6), 0u);
  EXPECT_TRUE(
      is_perpetuals_error(decimal_div(1, 0, 0, 0, 0).error(), PerpetualsErrorCode::MathOverflow));
  EXPECT_EQ(*decimal_div(0, 0, 3, 0, 0), 0u);
  EXPECT_EQ(*decimal_div(10, 2, 3, 0, 0), 333u);  // 1,000 / 3
  EXPECT_EQ(*price_ratio({2, -8}, {4, -8}), (OraclePrice{500'000'000, -9}));
  EXPECT_FALSE(price_ratio({2, -8}, {0, -8}));
  EXPECT_EQ(*scale_to_exponent({123'456, -8}, -6), (OraclePrice{1'234, -6}));
  EXPECT_EQ(*scale_to_exponent({1'234, -6}, -8), (OraclePrice{123'400, -8}));
  // UINT64_MAX times 100 overflows 64 bits.
  EXPECT_FALSE(scale_to_exponent({UINT64_MAX, -6}, -8));
}

TEST(PerpsMath, NarrowingPastSixtyFourBitsFailsWithOneLogLine) {
  log::LogCapture capture;
  // UINT64_MAX itself narrows without logging, so the capture below holds only the 2^64 line.
  EXPECT_EQ(*checked_as_u64(UINT64_MAX), UINT64_MAX);
  const auto narrowed = checked_as_u64(u128{1} << 64);
  ASSERT_FALSE(narrowed);
  EXPECT_TRUE(is_perpetuals_error(narrowed.error(), PerpetualsErrorCode::MathOverflow));
  EXPECT_EQ(narrowed.error().message(),
            "Error Code: MathOverflow. Error Number: 6000. Error Message: Overflow in arithmetic "
            "operation.");
  EXPECT_EQ(capture.messages("pools::perps"),
            (std::vector<std::string>{"Error: Overflow in 18446744073709551616 as u64"}));
}

TEST(PerpsMath, CustodyPricesAgeAndStableClamps) {
  const auto custody = *read_custody(custody_account());
  const auto stable = *read_custody(custody_account(true));
  const Pubkey price_key = key("price");
  struct Case {
    std::string name;
    const Custody* custody;
    std::uint64_t price;
    std::int8_t expo;
    std::int64_t age;
    std::uint8_t mode;
    std::optional<OraclePrice> expected;
    // The default error is read only for cases with no expected price.
    PerpetualsErrorCode error = PerpetualsErrorCode::MathOverflow;
  };
  const std::vector<Case> cases = {
      {"stable above 1, min", &stable, 101, -2, 0, 0, OraclePrice{100, -2}},
      {"stable above 1, max", &stable, 101, -2, 0, 1, OraclePrice{101, -2}},
      {"stable below 1, min", &stable, 99, -2, 0, 0, OraclePrice{99, -2}},
      {"stable below 1, max", &stable, 99, -2, 0, 1, OraclePrice{100, -2}},
      {"stable aged 179 s", &stable, 100, -2, 179, 0, OraclePrice{100, -2}},
      {"stable aged 180 s", &stable, 100, -2, 180, 0, std::nullopt,
       PerpetualsErrorCode::StaleOraclePrice},
      {"stable, positive exponent", &stable, 1, 1, 0, 0, std::nullopt,
       PerpetualsErrorCode::InvalidOraclePrice},
      {"stable, mode 2", &stable, 100, -2, 0, 2, std::nullopt,
       PerpetualsErrorCode::InvalidPriceCalcMode},
      {"token aged 59 s", &custody, 15'000'000, -8, 59, 0, OraclePrice{15'000'000, -8}},
      {"token aged 60 s", &custody, 15'000'000, -8, 60, 0, std::nullopt,
       PerpetualsErrorCode::StaleOraclePrice},
      {"token from the future, mode 7", &custody, 7, -8, -30, 7, OraclePrice{7, -8}},
  };
  constexpr std::int64_t NOW = 10'000;
  for (const auto& c : cases) {
    // The publish time is NOW minus the age, so a negative age puts the price in the future.
    const auto data = wrenlo_account(c.price, c.expo, NOW - c.age);
    const auto price = read_custody_price(*c.custody, price_key, data, NOW, c.mode);
    if (c.expected) {
      ASSERT_TRUE(price) << c.name << ": " << price.error().message();
      EXPECT_EQ(*price, *c.expected) << c.name;
    } else {
      EXPECT_TRUE(is(price, c.error)) << c.name;
    }
  }
  const auto data = wrenlo_account(1, -8, NOW);
  EXPECT_TRUE(is(read_custody_price(custody, key("other"), data, NOW, 0),
                 PerpetualsErrorCode::InvalidOracleAccount));
  // now = INT64_MIN makes now minus the publish time overflow, so MathOverflow comes before any
  // staleness check.
  EXPECT_TRUE(is(read_custody_price(custody, price_key, data, INT64_MIN, 0),
                 PerpetualsErrorCode::MathOverflow));
}

}  // namespace
}  // namespace kestrom::pools::perps
