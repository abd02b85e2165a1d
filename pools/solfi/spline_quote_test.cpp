#include "pools/solfi/spline_quote.h"

#include <gtest/gtest.h>

#include <limits>

#include "pools/common/byte_image.h"
#include "pools/solfi/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_error.h"

namespace kestrom::pools::solfi {
namespace {

using solana::Pubkey;
using testing::spline;

const Pubkey BASE = Pubkey::from_seed_text("kestrom-test:solfi:base");
const Pubkey QUOTE = Pubkey::from_seed_text("kestrom-test:solfi:quote");
const std::string INVALID(solana::INVALID_ACCOUNT_DATA_MESSAGE);
const std::string OVERFLOW(solana::ARITHMETIC_OVERFLOW_MESSAGE);

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

TEST(SolfiMarket, ReadsTheFieldsAtTheirOffsetsOfExactly2800Bytes) {
  // Written by hand rather than by the fixture, so that the offsets are checked independently.
  std::vector<std::uint8_t> d(SOLFI_MARKET_LEN, 0);
  const auto put = [&](std::size_t at, auto v) { pools::testing::put_le(d, at, v); };
  put(0, std::uint8_t{254});
  put(8, std::uint8_t{1});
  put(16 + 8, std::uint64_t{11});       // size x[1]
  put(16 + 64 + 8, std::uint64_t{12});  // size y[1]
  put(16 + 128, std::uint64_t{2});      // size n
  put(152 + 128, std::uint64_t{3});     // age n
  put(288, std::int64_t{-7});
  put(296, std::int64_t{9});
  put(304, std::int64_t{100});
  put(312, std::int64_t{200});
  put(448, std::int64_t{-6});
  put(456, std::uint64_t{5'000'000});
  put(464, std::uint64_t{77});
  put(480, std::uint64_t{2'000});
  put(488, std::uint64_t{99});
  pools::testing::put_pubkey(d, 2664, BASE);
  pools::testing::put_pubkey(d, 2696, QUOTE);
  pools::testing::put_pubkey(d, 2768, BASE);
  const auto m = parse_solfi_market(d);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->bump, 254);
  EXPECT_EQ(m->enabled, 1);
  EXPECT_EQ(m->size_spline.x[1], 11u);
  EXPECT_EQ(m->size_spline.y[1], 12u);
  EXPECT_EQ(m->size_spline.n, 2u);
  EXPECT_EQ(m->age_spline.n, 3u);
  EXPECT_EQ(m->skew_multiplier, -7);
  EXPECT_EQ(m->skew_divisor, 9);
  EXPECT_EQ(m->skew_max, 100);
  EXPECT_EQ(m->skew_min, 200);
  EXPECT_EQ(m->price_exponent, -6);
  EXPECT_EQ(m->price, 5'000'000u);
  EXPECT_EQ(m->price_update_slot, 77u);
  EXPECT_EQ(m->spread_multiplier, 2'000u);
  EXPECT_EQ(m->valid_until_slot, 99u);
  EXPECT_EQ(m->base_mint, BASE);
  EXPECT_EQ(m->quote_mint, QUOTE);
  EXPECT_EQ(m->base_vault, Pubkey());
  EXPECT_EQ(m->quote_vault, BASE);

  for (const std::size_t len : {std::size_t{0}, SOLFI_MARKET_LEN - 1, SOLFI_MARKET_LEN + 1}) {
    d.resize(len);
    EXPECT_EQ(error_of(parse_solfi_market(d)), INVALID) << len;
  }
}

TEST(SolfiMarket, AddressFromTheStoredBumpWithoutSearch) {
  SolfiMarket m = testing::enabled_market(BASE, QUOTE, 1, 0);
  const auto expected =
      Pubkey::create_program_address({solana::seed_bytes("market"), BASE.as_span(), QUOTE.as_span(),
                                      std::span<const std::uint8_t>(&m.bump, 1)},
                                     program_interfaces::SOLFI_PROGRAM_ID);
  ASSERT_TRUE(expected);
  EXPECT_EQ(*solfi_market_address(m), *expected);
  // A bump whose seeds land on the curve is not searched past.
  for (int bump = 255; bump >= 0; --bump) {
    m.bump = static_cast<std::uint8_t>(bump);
    if (!solfi_market_address(m)) break;
  }
  EXPECT_EQ(error_of(solfi_market_address(m)), "Invalid market account address");
}

TEST(SolfiSpline, ValuesAtAndBetweenThePoints) {
  const SolfiSpline three = spline({{10, 100}, {20, 200}, {40, 201}});
  const struct {
    SolfiSpline s;
    std::uint64_t x;
    std::uint64_t y;
  } cases[] = {
      {spline({}), 5, 0},
      {spline({{10, 7}}), 1'000, 7},
      {three, 0, 100},   // below the first point
      {three, 10, 100},  // at the first point
      {three, 15, 150},
      {three, 20, 200},  // at an inner point
      {three, 29, 200},  // 200 + (9 + 10) / 20: 0.45 rounds down
      {three, 30, 201},  // 200 + (10 + 10) / 20: a half rounds up
      {three, 40, 201},  // at the last point
      {three, ~std::uint64_t{0}, 201},
      {spline({{0, 0}, {4, 1}}), 1, 0},  // 0.25
      {spline({{0, 0}, {4, 1}}), 2, 1},  // 0.5
      {spline({{0, 0}, {4, 1}}), 3, 1},  // 0.75
      {spline({{0, 5}, {3, 5}}), 2, 5},  // flat
  };
  for (const auto& c : cases) {
    const auto y = solfi_spline_value(c.s, c.x);
    ASSERT_TRUE(y) << y.error().message();
    EXPECT_EQ(*y, c.y) << c.x;
  }
}

TEST(SolfiSpline, RefusesWhatLiesOutsideTheModel) {
  SolfiSpline nine = spline({{0, 0}, {1, 1}});
  nine.n = 9;
  EXPECT_EQ(error_of(solfi_spline_value(nine, 0)), INVALID);
  EXPECT_EQ(error_of(solfi_spline_value(spline({{0, 10}, {10, 5}}), 5)), INVALID);
  // (x - x0) x (y1 - y0) beyond 64 bits.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(error_of(solfi_spline_value(spline({{0, 0}, {max, max}}), max - 1)), OVERFLOW);
  // Just inside: the interpolation reaches the largest value.
  EXPECT_EQ(*solfi_spline_value(spline({{0, max - 1}, {2, max}}), 1), max);
}

// 5 quote units a base unit: 5,000,000 x 10^-6.
SolfiMarket five_per_base() {
  SolfiMarket m = testing::enabled_market(BASE, QUOTE, 5'000'000, -6);
  m.skew_multiplier = 7;
  m.skew_divisor = 2;
  m.skew_max = 3'000;
  m.skew_min = 1'000;
  return m;
}

TEST(SolfiAdjustedPrice, SkewsByHalfTheInventoryDifferenceWithinItsBounds) {
  const SolfiMarket m = five_per_base();
  const struct {
    std::uint64_t quote;
    std::int64_t skew_min;
    std::uint64_t price;
  } cases[] = {
      {5'000, 1'000, 5'000'000},  // B = X: no adjustment
      {5'001, 1'000, 5'000'000},  // h = 0
      {5'600, 1'000, 5'000'525},  // h 300 x 7 / 2 = 1,050
      {7'000, 1'000, 5'001'500},  // 3,500 above the upper bound 3,000
      {3'001, 1'000, 4'999'500},  // -3,496 below the lower bound -1,000
      {3'001, 5'000, 4'998'252},  // h = -999 (toward zero), t -6,993, q -3,496 (toward zero)
  };
  for (const auto& c : cases) {
    SolfiMarket mm = m;
    mm.skew_min = c.skew_min;
    const auto p = solfi_adjusted_price(mm, 1'000, c.quote);  // X = 1,000 x 5 = 5,000
    ASSERT_TRUE(p && *p) << error_of(p);
    EXPECT_EQ(**p, c.price) << c.quote;
  }
}

TEST(SolfiAdjustedPrice, RefusalsAndTheEmptyRange) {
  SolfiMarket m = five_per_base();
  const auto error = [](const SolfiMarket& mm, std::uint64_t base, std::uint64_t quote) {
    return error_of(solfi_adjusted_price(mm, base, quote));
  };
  m.skew_max = -10;
  m.skew_min = 5;  // [-5, -10] is empty: no price and a quote of 0
  EXPECT_EQ(*solfi_adjusted_price(m, 1, 1), std::nullopt);
  EXPECT_EQ(*solfi_spline_quote(m, 1'000'000, SolfiSide::QuoteIn, 0, 1, 1), 0u);
  m.skew_min = std::numeric_limits<std::int64_t>::min();  // -skew_min beyond 64 bits: empty too
  EXPECT_EQ(*solfi_adjusted_price(m, 1, 1), std::nullopt);

  m = five_per_base();
  m.price_exponent = 20;
  EXPECT_EQ(error(m, 1, 1), INVALID);
  m.price_exponent = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(error(m, 1, 1), INVALID);
  m.price_exponent = 19;
  EXPECT_EQ(error(m, 1, 1), INVALID);  // base value 5 x 10^25
  EXPECT_EQ(error(m, 0, 1), "ok");
  m.price_exponent = -6;
  m.skew_divisor = 0;
  EXPECT_EQ(error(m, 1'000, 5'000), OVERFLOW);
  m.skew_divisor = 2;
  m.skew_multiplier = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(error(m, 1'000, 5'004), OVERFLOW);  // h 2 x the largest multiplier
  // h x multiplier = -2^63 divided by -1.
  m.price = 1;
  m.price_exponent = 0;
  m.skew_multiplier = 2;
  m.skew_divisor = -1;
  EXPECT_EQ(error(m, std::uint64_t{1} << 63, 0), OVERFLOW);
  // A factor below zero: refused for a price, 0 for price 0.
  m = five_per_base();
  m.skew_multiplier = -30'000'000;
  m.skew_divisor = 1;
  m.skew_max = 30'000'000;
  m.skew_min = 30'000'000;
  EXPECT_EQ(error(m, 1'000, 5'002), OVERFLOW);
  m.price = 0;
  EXPECT_EQ(**solfi_adjusted_price(m, 1'000, 5'002), 0u);
  // An inventory difference beyond a signed 64-bit value.
  m = five_per_base();
  EXPECT_EQ(error(m, 0, std::numeric_limits<std::uint64_t>::max()), OVERFLOW);
}

TEST(SolfiSplineQuote, BothDirectionsWithTheSpreadTaken) {
  const SolfiMarket m = testing::enabled_market(BASE, QUOTE, 5'000'000, -6);  // 1 bp spread
  // Quote in: 10^6 x 10^6 / 5 x 10^6 = 200,000 base, less 1 bp.
  EXPECT_EQ(*solfi_spline_quote(m, 1'000'000, SolfiSide::QuoteIn, 0, 1'000, 5'000), 199'980u);
  // Base in: 200,000 x 5 = 1,000,000 quote, less 1 bp.
  EXPECT_EQ(*solfi_spline_quote(m, 200'000, SolfiSide::BaseIn, 0, 1'000, 5'000), 999'900u);
  // A positive exponent: 3 x 10^2 quote a base unit; quote in divides by 10^k first.
  SolfiMarket p = testing::enabled_market(BASE, QUOTE, 3, 2);
  p.size_spline = spline({{0, 0}});
  EXPECT_EQ(*solfi_spline_quote(p, 10, SolfiSide::BaseIn, 0, 0, 0), 3'000u);
  EXPECT_EQ(*solfi_spline_quote(p, 1'099, SolfiSide::QuoteIn, 0, 0, 0), 3u);  // 10 / 3
  p.price = 0;
  EXPECT_EQ(error_of(solfi_spline_quote(p, 1, SolfiSide::QuoteIn, 0, 0, 0)), OVERFLOW);
  EXPECT_EQ(*solfi_spline_quote(p, 1, SolfiSide::BaseIn, 0, 0, 0), 0u);
  p.price = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(error_of(solfi_spline_quote(p, 10, SolfiSide::BaseIn, 0, 0, 0)), OVERFLOW);
}

TEST(SolfiSplineQuote, SizeAndAgeSplinesAndTheirClamps) {
  SolfiMarket m = testing::enabled_market(BASE, QUOTE, 5'000'000, -6);
  // The size spread is read at the trade size in quote units: the input for quote in, the raw
  // output for base in. 100 bp up to 10^6 quote units, 200 bp from 2 x 10^6.
  m.size_spline = spline({{1'000'000, 100'000'000}, {2'000'000, 200'000'000}});
  EXPECT_EQ(*solfi_spline_quote(m, 1'000'000, SolfiSide::QuoteIn, 0, 0, 0), 198'000u);
  EXPECT_EQ(*solfi_spline_quote(m, 400'000, SolfiSide::BaseIn, 0, 0, 0), 1'960'000u);
  // The age spline over slots since the update: a slot behind the update is age 0.
  m.size_spline = spline({{0, 1'000'000}});  // 1 bp at the floor factors
  m.price_update_slot = 100;
  m.age_spline = spline({{0, 0}, {10, 10'000}, {20, 1'000'000}});
  const auto out_at = [&](std::uint64_t slot) {
    return *solfi_spline_quote(m, 200'000, SolfiSide::BaseIn, slot, 0, 0);
  };
  EXPECT_EQ(out_at(50), 999'900u);   // age 0: y 0 raised to 1,000
  EXPECT_EQ(out_at(100), 999'900u);  // age 0
  EXPECT_EQ(out_at(110), 999'000u);  // g 10,000: 10 bp
  EXPECT_EQ(out_at(200), 990'000u);  // y 10^6 capped at 100,000: 100 bp
  // The spread factor is clamped the same way.
  m.spread_multiplier = 0;
  EXPECT_EQ(out_at(100), 999'900u);
  m.spread_multiplier = 5'000'000;
  EXPECT_EQ(out_at(100), 990'000u);
}

TEST(SolfiSplineQuote, ASpreadOfTheWholeAmountAndBeyond) {
  SolfiMarket m = testing::enabled_market(BASE, QUOTE, 5'000'000, -6);
  m.age_spline = spline({{0, 100'000}});
  // s x 10^5 x 10^3 = 10^16: the spread is 10,000,000, the whole output.
  m.size_spline = spline({{0, 100'000'000}});
  EXPECT_EQ(*solfi_spline_quote(m, 200'000, SolfiSide::BaseIn, 0, 0, 0), 0u);
  m.size_spline = spline({{0, 100'000'009}});  // still below 10,000,001 x 10^9
  EXPECT_EQ(*solfi_spline_quote(m, 200'000, SolfiSide::BaseIn, 0, 0, 0), 0u);
  m.size_spline = spline({{0, 100'000'010}});
  EXPECT_EQ(error_of(solfi_spline_quote(m, 200'000, SolfiSide::BaseIn, 0, 0, 0)), OVERFLOW);
}

}  // namespace
}  // namespace kestrom::pools::solfi
