#include "pools/zerofi/quote_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pools/common/byte_image.h"
#include "pools/zerofi/test_fixtures.h"

namespace kestrom::pools::zerofi {
namespace {

using solana::Pubkey;

const Pubkey X = Pubkey::from_seed_text("kestrom-test:zerofi:x");
const Pubkey Y = Pubkey::from_seed_text("kestrom-test:zerofi:y");
constexpr std::uint64_t BIG = 1'000'000'000'000;

ZerofiMarket market() {
  return testing::quotable_market(X, Y);
}

// Vaults of 10^6 each, limits far above them.
ZerofiVaults vaults() {
  return {.info_x = {BIG, BIG, 0},
          .info_y = {BIG, BIG, 0},
          .amount_x = 1'000'000,
          .amount_y = 1'000'000};
}

// One level's output as the levels price it: the skew and spread shift in units of 10^-7.
std::uint64_t level_out(std::uint64_t take, std::int64_t shift, double base_price) {
  return static_cast<std::uint64_t>(static_cast<double>(take) *
                                    ((static_cast<double>(shift) * 1e-7 + 1.0) * base_price));
}

TEST(ZerofiAccounts, ReadTheFieldsAtTheirOffsets) {
  // Written by hand rather than by the fixture, so that the offsets are checked independently.
  std::vector<std::uint8_t> d(ZEROFI_MARKET_LEN, 0);
  const auto put = [&](std::size_t at, auto v) { pools::testing::put_le(d, at, v); };
  pools::testing::put_pubkey(d, 72, X);
  pools::testing::put_pubkey(d, 232, Y);
  put(272 + 56 * 9 + 8, std::uint32_t{7});
  put(272 + 56 * 9 + 12, std::uint32_t{8});
  put(272 + 56 * 9 + 16, std::uint32_t{9});
  put(836, std::int32_t{-3});
  put(880, std::uint64_t{11});
  d[1861] = 1;
  put(2920, 0.25);
  put(2972, std::int32_t{-4});
  put(4000 + 64 * 9 + 8, std::uint64_t{12});
  put(4640 + 8, std::uint64_t{13});
  put(5308, std::int32_t{-5});
  const auto m = zerofi_pool_from_bytes(d);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mint_x, X);
  EXPECT_EQ(m->vault_info_y, Y);
  EXPECT_EQ(m->mint_y, Pubkey());
  EXPECT_EQ(m->level_params[9].age_start, 7u);
  EXPECT_EQ(m->level_params[9].age_end, 8u);
  EXPECT_EQ(m->level_params[9].spread_units, 9u);
  EXPECT_EQ(m->skew_lower, -3);
  EXPECT_EQ(m->spread_scale, 11u);
  EXPECT_EQ(m->second_limit_flag, 1);
  EXPECT_EQ(m->trading_enabled, 0);
  EXPECT_EQ(m->price_y_to_x, 0.25);
  EXPECT_EQ(m->skew_offset, -4);
  EXPECT_EQ(m->sizes_x_to_y[9], 12u);
  EXPECT_EQ(m->sizes_y_to_x[0], 13u);
  EXPECT_EQ(m->skew_upper_y_to_x, -5);
  d.pop_back();
  EXPECT_EQ(zerofi_pool_from_bytes(d).error().message(), "invalid market size");

  std::vector<std::uint8_t> v(ZEROFI_VAULT_INFO_LEN, 0);
  pools::testing::put_le(v, 472, std::uint64_t{1});
  pools::testing::put_le(v, 480, std::uint64_t{2});
  pools::testing::put_le(v, 816, std::int32_t{-3});
  const auto info = zerofi_vault_info_from_bytes(v);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->limit_a, 1u);
  EXPECT_EQ(info->limit_b, 2u);
  EXPECT_EQ(info->skew_units, -3);
  v.push_back(0);
  EXPECT_EQ(zerofi_vault_info_from_bytes(v).error().message(), "invalid vault size");
}

TEST(ZerofiQuoteLevels, WalksTheLevelsOfEachDirection) {
  const ZerofiMarket m = market();
  // 100 at the first level, 150 of the second.
  EXPECT_EQ(zerofi_quote_levels(m, 250, true, 1'000, vaults()), (ZerofiFill{250, 500}));
  EXPECT_EQ(zerofi_quote_levels(m, 250, false, 1'000, vaults()), (ZerofiFill{250, 125}));
  // The empty third level is skipped; beyond the last level the rest stays unused.
  EXPECT_EQ(zerofi_quote_levels(m, 550, true, 1'000, vaults()), (ZerofiFill{550, 1'100}));
  EXPECT_EQ(zerofi_quote_levels(m, 9'999, true, 1'000, vaults()), (ZerofiFill{600, 1'200}));
  EXPECT_EQ(zerofi_quote_levels(m, 0, true, 1'000, vaults()), (ZerofiFill{0, 0}));
}

TEST(ZerofiQuoteLevels, ThePriceExpiresAtItsTimeToLive) {
  const ZerofiMarket m = market();
  EXPECT_EQ(zerofi_quote_levels(m, 100, true, 1'059, vaults()), (ZerofiFill{100, 200}));
  EXPECT_EQ(zerofi_quote_levels(m, 100, true, 1'060, vaults()), (ZerofiFill{0, 0}));
  EXPECT_EQ(zerofi_quote_levels(m, 100, true, 0, vaults()), (ZerofiFill{100, 200}));
}

TEST(ZerofiQuoteLevels, SpreadsGrowWithThePricesAge) {
  ZerofiMarket m = market();
  m.sizes_x_to_y = {1'000'000};
  m.spread_base = 10'000;  // P: 10,000 x N x 1,000 / 10^6 = 10 N
  m.spread_scale = 1'000;
  m.age_rate_1 = 100;
  m.age_rate_2 = 10;
  const struct {
    std::uint32_t age_start, age_end;
    std::int64_t now;
    std::int64_t n;
  } cases[] = {
      {10, 20, 1'000, 1'000},               // now at the price time
      {10, 20, 1'010, 1'000},               // elapsed not above age_start
      {10, 20, 1'015, 1'500},               // 5 s at rate 1
      {10, 20, 1'030, 2'100},               // 10 s at rate 1, 10 s at rate 2
      {20, 10, 1'030, 1'100},               // the later bound is age_start: rate 2 from 20 s
      {10, ZEROFI_AGE_NONE, 1'030, 3'000},  // rate 1 without end, no rate 2
      {ZEROFI_AGE_NONE, 20, 1'030, 1'000},  // age growth off
  };
  const auto vault = ZerofiVaults{
      .info_x = {BIG, BIG, 0}, .info_y = {BIG, BIG, 0}, .amount_x = 0, .amount_y = BIG};
  for (const auto& c : cases) {
    m.level_params[0] = {c.age_start, c.age_end, 0};
    EXPECT_EQ(zerofi_quote_levels(m, 1'000'000, true, c.now, vault).out_amount,
              level_out(1'000'000, -10 * c.n, 2.0))
        << c.age_start << " " << c.age_end << " " << c.now;
  }
  // The slope term: 7 units x slope 3 / 2 = 10 more in P.
  m.level_params[0] = {ZEROFI_AGE_NONE, 0, 7};
  m.spread_slope = 3;
  EXPECT_EQ(zerofi_quote_levels(m, 1'000'000, true, 1'000, vault).out_amount,
            level_out(1'000'000, -10'010, 2.0));
  // A spread product beyond 64 bits is the largest level spread: the price turns negative.
  m.spread_slope = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(zerofi_quote_levels(m, 1'000'000, true, 1'000, vault), (ZerofiFill{0, 0}));
}

TEST(ZerofiQuoteLevels, SkewMovesThePriceWithinItsBounds) {
  ZerofiMarket m = market();
  m.sizes_x_to_y = {1'000'000};
  m.sizes_y_to_x = {1'000'000};
  m.skew_lower = 3;
  m.skew_upper_x_to_y = 2;
  m.skew_upper_y_to_x = 10;
  m.skew_offset = 1;
  ZerofiVaults v = vaults();
  v.info_x.skew_units = 5;
  v.info_y.skew_units = 1;  // t = 5 - 1 + 1 = 5
  // x to y: 5 capped at 2; y to x: -5 capped at -3; W = w x 1,000.
  const auto quoted = [&](bool x_to_y) {
    return zerofi_quote_levels(m, 100'000, x_to_y, 1'000, v).out_amount;
  };
  EXPECT_EQ(quoted(true), level_out(100'000, 2'000, 2.0));
  EXPECT_EQ(quoted(false), level_out(100'000, -3'000, 0.5));
  // An upper bound below -skew_lower leaves no range: nothing is quoted.
  m.skew_upper_y_to_x = -4;
  EXPECT_EQ(quoted(true), 0u);
}

TEST(ZerofiQuoteLevels, ALevelTruncatingToZeroIsPassedOver) {
  ZerofiMarket m = market();
  m.price_x_to_y = 0.004;  // 100 x 0.004 = 0.4: nothing
  m.sizes_x_to_y = {100, 1'000};
  const auto fill = zerofi_quote_levels(m, 300, true, 1'000, vaults());
  // The second level prices all 300: 300 x 0.004 = 1.2.
  EXPECT_EQ(fill, (ZerofiFill{300, 1}));
  // A level priced below zero by its spread gives nothing either: the next level takes the
  // whole amount.
  m = market();
  m.level_params[0] = {ZEROFI_AGE_NONE, 0, 1};
  m.spread_slope = 60'000'000;  // P = 3 x 10^7: the spread is capped at 2^31 - 1
  EXPECT_EQ(zerofi_quote_levels(m, 150, true, 1'000, vaults()), (ZerofiFill{150, 300}));
}

TEST(ZerofiQuoteLevels, CapacityAndLimits) {
  const ZerofiMarket m = market();
  ZerofiVaults v = vaults();
  v.info_x.limit_a = 1'000'100;  // room for 100 more x
  v.info_x.limit_b = 1'000'200;
  EXPECT_EQ(zerofi_quote_levels(m, 250, true, 1'000, v), (ZerofiFill{100, 200}));
  v.info_x.limit_a = 999'999;  // over its limit: no room
  EXPECT_EQ(zerofi_quote_levels(m, 250, true, 1'000, v), (ZerofiFill{0, 0}));

  // The second limits: limit_b bounds the input, and the output vault keeps its limit_b.
  ZerofiMarket second = m;
  second.second_limit_flag = 1;
  v.info_y.limit_b = 999'700;  // 300 of y may leave
  EXPECT_EQ(zerofi_quote_levels(second, 250, true, 1'000, v), (ZerofiFill{200, 300}));
  v.info_y.limit_b = 2'000'000;  // above the balance: nothing leaves
  EXPECT_EQ(zerofi_quote_levels(second, 250, true, 1'000, v), (ZerofiFill{200, 0}));
  // Without the flag the output is only capped by the balance.
  ZerofiVaults low = vaults();
  low.amount_y = 300;
  EXPECT_EQ(zerofi_quote_levels(m, 250, true, 1'000, low), (ZerofiFill{250, 300}));
}

TEST(ZerofiQuoteLevels, UnquotableMarketsAnswerNothing) {
  const struct {
    const char* what;
    void (*change)(ZerofiMarket&);
  } cases[] = {
      {"price x to y not a number", [](ZerofiMarket& m) { m.price_x_to_y = std::nan(""); }},
      {"price y to x not a number", [](ZerofiMarket& m) { m.price_y_to_x = std::nan(""); }},
      {"trading off", [](ZerofiMarket& m) { m.trading_enabled = 0; }},
      {"quote flag 2", [](ZerofiMarket& m) { m.quote_flag = 2; }},
      {"no skew range", [](ZerofiMarket& m) { m.skew_upper_x_to_y = -1; }},
      // An infinite price times a factor of exactly zero: the level output is not a number.
      {"level out not a number",
       [](ZerofiMarket& m) {
         m.price_x_to_y = std::numeric_limits<double>::infinity();
         m.spread_base = 10'000;  // R = 10,000 x 1,000 = 10^7
       }},
  };
  ASSERT_EQ(-10'000'000 * 1e-7 + 1.0, 0.0);
  for (const auto& c : cases) {
    ZerofiMarket m = market();
    c.change(m);
    EXPECT_EQ(zerofi_quote_levels(m, 250, true, 1'000, vaults()), (ZerofiFill{0, 0})) << c.what;
  }
  // An infinite price with a non-zero factor saturates each level.
  ZerofiMarket m = market();
  m.price_x_to_y = std::numeric_limits<double>::infinity();
  EXPECT_EQ(zerofi_quote_levels(m, 250, true, 1'000, vaults()), (ZerofiFill{250, 1'000'000}));
}

TEST(ZerofiQuoteLevels, SaturatingConversion) {
  const struct {
    double value;
    std::uint64_t out;
  } cases[] = {
      {-1.0, 0},
      {std::nan(""), 0},
      {0.99, 0},
      {1.99, 1},
      {18446744073709549568.0, 18446744073709549568u},  // the largest double below 2^64
      {18446744073709551616.0, std::numeric_limits<std::uint64_t>::max()},
      {1e30, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(zerofi_saturating_u64(c.value), c.out) << c.value;
}

}  // namespace
}  // namespace kestrom::pools::zerofi
