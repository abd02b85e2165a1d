/*
 * Checks account decoding against accounts built by the test builders. Every market field is read
 * back, including a negative staleness and a negative maker fee to exercise signed reads.
 * Truncated data and an account of another type must be refused with exact messages. A second test
 * pins Fix48 rounding, range refusals and flooring.
 */
#include "pools/openbook_v2/accounts.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pools/openbook_v2/fix48.h"
#include "pools/openbook_v2/openbook_builder.h"

namespace kestrom::pools::openbook_v2 {
namespace {

TEST(OpenBookAccounts, DecodesTheMarketAndRefusesShortOrForeignAccounts) {
  testing::MarketFields f;
  f.oracle_a = testing::owner(40);
  f.conf_filter = 0.025;
  f.max_staleness_slots = -1;
  f.quote_lot_size = 10;
  f.base_lot_size = 1'000;
  f.maker_fee = -100;
  f.taker_fee = 400;
  auto data = testing::market_account(f);
  const auto m = deserialize_account_data<OpenBookMarket>(data);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->base_decimals(), 9);
  EXPECT_EQ(m->quote_decimals(), 6);
  EXPECT_EQ(m->market_authority(), f.market_authority);
  // No open-orders admin was set in the builder fields, so the accessor reports none.
  EXPECT_FALSE(m->open_orders_admin());  // 32 zero bytes: absent
  EXPECT_EQ(m->bids(), f.bids);
  EXPECT_EQ(m->asks(), f.asks);
  EXPECT_EQ(m->event_heap(), f.event_heap);
  EXPECT_EQ(m->oracle_a(), f.oracle_a);
  EXPECT_FALSE(m->oracle_b());
  EXPECT_EQ(m->conf_filter(), 0.025);
  EXPECT_EQ(m->max_staleness_slots(), -1);
  EXPECT_EQ(m->quote_lot_size(), 10);
  EXPECT_EQ(m->base_lot_size(), 1'000);
  EXPECT_EQ(m->maker_fee(), -100);
  EXPECT_EQ(m->taker_fee(), 400);
  EXPECT_EQ(m->base_mint(), f.base_mint);
  EXPECT_EQ(m->quote_mint(), f.quote_mint);
  EXPECT_EQ(m->market_base_vault(), f.base_vault);
  EXPECT_EQ(m->market_quote_vault(), f.quote_vault);

  struct Case {
    std::size_t length;
    const char* message;
  };
  // A full market account is the 8-byte discriminator plus the 840-byte body, 848 bytes in all. So
  // 847 is one byte short of the body, and 7 is one byte short of the discriminator itself.
  for (const auto& c :
       {Case{847, "Not enough data"}, Case{7, "Not enough data for discriminator"}}) {
    auto cut = data;
    cut.resize(c.length);
    const auto e = deserialize_account_data<OpenBookMarket>(cut);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), c.message);
  }
  // The market's 848 bytes are far shorter than a side book, yet the error is the discriminator
  // mismatch, so the discriminator is checked before the length.
  const auto side = deserialize_account_data<SideBook>(data);
  ASSERT_FALSE(side);
  EXPECT_EQ(side.error().message(), "AccountDiscriminatorMismatch");
  auto book = testing::SideBookBuilder(OrderTreeKind::Asks).account();
  EXPECT_TRUE(deserialize_account_data<SideBook>(book));
  // Dropping one byte from a valid side book must turn success into a length error.
  book.pop_back();
  EXPECT_EQ(deserialize_account_data<SideBook>(book).error().message(), "Not enough data");
}

TEST(OpenBookFix48, RoundsAndRefusesLikeTheFixedPointType) {
  // 2^-48 is one raw unit of Fix48, so the ulp/2 and 3·ulp/2 cases land exactly halfway between
  // raw values.
  const double ulp = std::ldexp(1.0, -48);
  EXPECT_EQ(Fix48::from_f64(1.0)->raw, __int128{1} << 48);
  EXPECT_EQ(Fix48::from_f64(ulp / 2)->raw, 0);      // tie to even: 0
  EXPECT_EQ(Fix48::from_f64(3 * ulp / 2)->raw, 2);  // tie to even: 2
  EXPECT_EQ(Fix48::from_f64(-3 * ulp / 2)->raw, -2);
  EXPECT_FALSE(Fix48::from_f64(NAN));
  EXPECT_FALSE(Fix48::from_f64(INFINITY));
  // A value of 2^79 is 2^127 raw, one past the largest i128, while -2^127 raw is the smallest i128
  // and still fits.
  EXPECT_FALSE(Fix48::from_f64(std::ldexp(1.0, 79)));  // 2^127 raw
  EXPECT_TRUE(Fix48::from_f64(-std::ldexp(1.0, 79)));  // -2^127 raw fits

  const Fix48 half = *Fix48::from_f64(0.5);
  EXPECT_EQ(half.checked_mul(Fix48::from_i64(7))->raw, Fix48::from_f64(3.5)->raw);
  EXPECT_EQ(Fix48::from_i64(7).checked_div(Fix48::from_i64(2))->raw, Fix48::from_f64(3.5)->raw);
  EXPECT_FALSE(Fix48::from_i64(1).checked_div(Fix48::from_i64(0)));
  // As values, (2^63-1)^2 is about 2^126, far beyond the roughly 2^79 range of a 48-fraction-bit
  // i128.
  EXPECT_FALSE(Fix48::from_i64(INT64_MAX).checked_mul(Fix48::from_i64(INT64_MAX)));
  // The product of -ulp and 0.5 floors to -ulp.
  EXPECT_EQ(Fix48::from_raw(-1).checked_mul(half)->raw, -1);
  // Flooring rounds toward minus infinity, so -0.5 gives -1, not 0.
  EXPECT_EQ(Fix48::from_f64(-0.5)->floor_to_i64(), -1);
  EXPECT_EQ(Fix48::from_f64(2.75)->floor_to_i64(), 2);
  // 2^120 raw is 2^72 as a value, which cannot be an i64, so there is no result.
  EXPECT_FALSE(Fix48::from_raw(__int128{1} << 120).floor_to_i64());
}

}  // namespace
}  // namespace kestrom::pools::openbook_v2
