/*
 * Tests GoonFi market reading and quoting: the market account's field offsets, the inventory skew,
 * a single level's fill, the level walk with staleness and recovery, and each numbered error. Most
 * quotes start from the fixture's quotable market with a few fields changed. The worked outputs
 * imply sell levels at spreads of 100, 200 and 300 ppm holding 1,000, 2,000 and 3,000, a bid of
 * 1.99, an ask of 2.01 and 100 recovery slots.
 */
#include "pools/goonfi/bid_ask_quote.h"

#include <gtest/gtest.h>

#include <limits>

#include "pools/common/byte_image.h"
#include "pools/goonfi/test_fixtures.h"

namespace kestrom::pools::goonfi {
namespace {

using solana::Pubkey;

const Pubkey BASE = Pubkey::from_seed_text("kestrom-test:goonfi:base");
const Pubkey QUOTE = Pubkey::from_seed_text("kestrom-test:goonfi:quote");
// Quotes default to this inventory, where the skew cases find an adjustment of 0.
constexpr std::uint64_t TARGET = 1'000'000;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

GoonfiMarket market() {
  return testing::quotable_market(BASE, QUOTE);
}

// The quote's output, or its error code plus 2^63 (to compare both in one expectation).
std::uint64_t quoted(const GoonfiMarket& m, std::uint64_t amount, GoonfiSide side,
                     std::uint64_t slot = 1'000, std::uint64_t base = TARGET) {
  const auto r = goonfi_bid_ask_quote(m, amount, side, slot, base);
  // Outputs here stay far below 2^63, so an encoded error never equals an output.
  return r ? *r : (std::uint64_t{1} << 63) + r.error();
}
// The encoded form quoted returns for error code c.
constexpr std::uint64_t code(std::uint32_t c) {
  return (std::uint64_t{1} << 63) + c;
}

// Distinct values per field show a read from the wrong offset; only the exact length parses.
TEST(GoonfiMarket, ReadsTheFieldsAtTheirOffsetsOfExactly856Bytes) {
  // Written by hand rather than by the fixture, so that the offsets are checked independently.
  std::vector<std::uint8_t> d(GOONFI_MARKET_LEN, 0);
  const auto put = [&](std::size_t at, auto v) { pools::testing::put_le(d, at, v); };
  // bid_price at 16, ask_price at 24.
  put(16, std::uint64_t{1});
  put(24, std::uint64_t{2});
  put(48 + 72, std::uint64_t{3});  // sell_filled[9]
  put(216, std::uint64_t{4});      // last_buy_slot
  pools::testing::put_pubkey(d, 288, QUOTE);
  put(464 + 8, std::uint64_t{5});   // buy_spreads[1]
  put(624 + 72, std::uint64_t{6});  // buy_capacity[9]
  put(712, std::uint64_t{7});
  put(720, std::uint64_t{99});  // restricted_spread: not read
  // A negative value checks that skew_b1 keeps its sign.
  put(760, std::int64_t{-8});
  put(768, std::int64_t{9});
  // Single bytes: stale_threshold, then stale_grace, price_decimals and paused.
  d[776] = 10;
  d[819] = 11;
  d[820] = 12;
  d[822] = 1;
  const auto m = parse_goonfi_market(d);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bid_price, 1u);
  EXPECT_EQ(m->ask_price, 2u);
  EXPECT_EQ(m->sell_filled[9], 3u);
  EXPECT_EQ(m->last_buy_slot, 4u);
  EXPECT_EQ(m->quote_mint, QUOTE);
  // Nothing was written at the base mint, so it reads as the default key.
  EXPECT_EQ(m->base_mint, Pubkey());
  EXPECT_EQ(m->buy_spreads[1], 5u);
  EXPECT_EQ(m->buy_capacity[9], 6u);
  EXPECT_EQ(m->stale_spread_rate, 7u);
  EXPECT_EQ(m->skew_b1, -8);
  EXPECT_EQ(m->target_base_inventory, 9);
  EXPECT_EQ(m->stale_threshold, 10);
  EXPECT_EQ(m->stale_grace, 11);
  EXPECT_EQ(m->price_decimals, 12);
  EXPECT_EQ(m->paused, 1);
  // Empty, short and one-byte-long data all get the same message.
  for (const std::size_t len : {std::size_t{0}, std::size_t{7}, GOONFI_MARKET_LEN + 1}) {
    d.resize(len);
    EXPECT_EQ(parse_goonfi_market(d).error().message(),
              "Failed to deserialize market: SizeMismatch");
  }
}

TEST(GoonfiSkewedPrice, ByTheInventorysDistanceFromTheTarget) {
  GoonfiMarket m = market();
  m.skew_a0 = 1'000'000;  // f(x, D) = round(x x 10^6 / D): x, x / 2, x / 4, x / 8
  m.skew_a1 = 2'000'000;
  m.skew_b0 = 4'000'000;
  m.skew_b1 = 8'000'000;
  // The 3,000 cases show a cap of 1,000: 1,000 near and 2,000 far.
  const struct {
    std::uint64_t base;
    GoonfiSide side;
    std::uint64_t price;
  } cases[] = {
      {TARGET, GoonfiSide::Sell, 1'000'000},  // at the target: adj 0
      {TARGET, GoonfiSide::Buy, 1'000'000},
      {TARGET + 3'000, GoonfiSide::Sell, 998'500},  // -(1,000 / 1 + 2,000 / 4)
      {TARGET + 3'000, GoonfiSide::Buy, 999'250},   // -(1,000 / 2 + 2,000 / 8)
      {TARGET - 3'000, GoonfiSide::Buy, 1'001'500},
      {TARGET - 3'000, GoonfiSide::Sell, 1'000'750},
      {TARGET + 1, GoonfiSide::Buy, 999'999},  // 1 / 2 rounds half up
      {TARGET + 2, GoonfiSide::Buy, 999'999},  // 2 / 2 = 1
      {TARGET - 1, GoonfiSide::Sell, 1'000'001},
      {0, GoonfiSide::Buy, 1'000'000 + 1'000 + 249'750},  // 999,000 beyond the cap, / 4
  };
  // Every case skews 1,000,000, so the result minus 10^6 is the adjustment.
  for (const auto& c : cases) {
    const auto p = goonfi_skewed_price(m, 1'000'000, c.side, c.base);
    ASSERT_TRUE(p) << c.base;
    EXPECT_EQ(*p, c.price) << c.base << " " << static_cast<int>(c.side);
  }

  const struct {
    const char* what;
    void (*change)(GoonfiMarket&);
  } refused[] = {
      {"a negative parameter", [](GoonfiMarket& x) { x.skew_b0 = -1; }},
      {"a negative target", [](GoonfiMarket& x) { x.target_base_inventory = -1; }},
      {"a divisor of 0", [](GoonfiMarket& x) { x.skew_b1 = 0; }},
      {"an adjustment below -999,999", [](GoonfiMarket& x) { x.skew_a1 = 1; }},
  };
  // A buy 5 units above the target uses a1/b1; skew_a1 = 1 gives an adjustment of −5,000,000 ppm.
  for (const auto& c : refused) {
    GoonfiMarket mm = m;
    c.change(mm);
    EXPECT_EQ(goonfi_skewed_price(mm, 1'000'000, GoonfiSide::Buy, TARGET + 5), std::nullopt)
        << c.what;
  }
  // price x (10^6 + adj) must fit in 64 bits.
  EXPECT_EQ(goonfi_skewed_price(m, U64_MAX / 1'000'000, GoonfiSide::Buy, TARGET),
            U64_MAX / 1'000'000);
  // One more overflows price · 10^6 even at an adjustment of 0.
  EXPECT_EQ(goonfi_skewed_price(m, U64_MAX / 1'000'000 + 1, GoonfiSide::Buy, TARGET), std::nullopt);
}

TEST(GoonfiLevelFill, TakesWhatTheLevelHolds) {
  GoonfiMarket m = market();  // 6 price decimals
  const auto fill = [&](GoonfiSide side, std::uint64_t amount, std::uint64_t consumed,
                        std::uint64_t price, std::uint64_t available) {
    const auto f = goonfi_level_fill(m, side, amount, consumed, price, available);
    return f ? std::pair{f->take, f->out} : std::pair{U64_MAX, U64_MAX};
  };
  const auto none = std::pair{U64_MAX, U64_MAX};
  // 400 of the 500 remain and fit the 1,000 available; 400 · 10^6 / 2·10^6 = 200.
  EXPECT_EQ(fill(GoonfiSide::Buy, 500, 100, 2'000'000, 1'000),
            (std::pair<std::uint64_t, std::uint64_t>{400, 200}));
  EXPECT_EQ(fill(GoonfiSide::Sell, 500, 100, 2'000'000, 1'000),
            (std::pair<std::uint64_t, std::uint64_t>{400, 800}));
  // The 150 available limit the take.
  EXPECT_EQ(fill(GoonfiSide::Sell, 500, 100, 2'000'000, 150),
            (std::pair<std::uint64_t, std::uint64_t>{150, 300}));
  // An empty level takes and gives nothing yet succeeds.
  EXPECT_EQ(fill(GoonfiSide::Buy, 500, 100, 3'000'000, 0),
            (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  // consumed above amount, then a zero buy price.
  EXPECT_EQ(fill(GoonfiSide::Buy, 500, 501, 2'000'000, 1'000), none);
  EXPECT_EQ(fill(GoonfiSide::Buy, 500, 0, 0, 1'000), none);
  m.price_decimals = 0;
  EXPECT_EQ(fill(GoonfiSide::Sell, 2, 0, U64_MAX, 2), none);  // 2 x (2^64 - 1)
  // One unit at the largest price fills exactly U64_MAX.
  EXPECT_EQ(fill(GoonfiSide::Sell, 1, 0, U64_MAX, 2), (std::pair{std::uint64_t{1}, U64_MAX}));
  m.price_decimals = 38;
  // 10^38 / (2^64 − 1) is about 5.4·10^18, inside 64 bits.
  EXPECT_NE(fill(GoonfiSide::Buy, 1, 0, U64_MAX, 1), none);
  m.price_decimals = 39;  // 10^39 is beyond 128 bits
  EXPECT_EQ(fill(GoonfiSide::Buy, 1, 0, 1, 1), none);
  m.price_decimals = 64;
  EXPECT_EQ(fill(GoonfiSide::Sell, 1, 0, 1, 1), none);
}

TEST(GoonfiBidAskQuote, WalksTheLevelsOfASide) {
  const GoonfiMarket m = market();
  // Sell: 1,000 at 1.99 x 0.9999 = 1.989801, then 500 at 1.99 x 0.9998 = 1.989602.
  EXPECT_EQ(quoted(m, 1'500, GoonfiSide::Sell), 1'989u + 994u);
  // Buy: 1,000 quote at 2.01 x 1.0001 = 2.010201, then 500 at 2.010402.
  EXPECT_EQ(quoted(m, 1'500, GoonfiSide::Buy), 497u + 248u);
  // A spread of 0 ends the walk after 6,000 of the input.
  EXPECT_EQ(quoted(m, 10'000, GoonfiSide::Sell), 1'989u + 3'979u + 5'968u);
  // 6,000 is the three levels' whole capacity, the third 3,000 at 1.99 × 0.9997.
  EXPECT_EQ(quoted(m, 6'000, GoonfiSide::Sell), 1'989u + 3'979u + 5'968u);
  // A zero amount never enters the walk.
  EXPECT_EQ(quoted(m, 0, GoonfiSide::Sell), 0u);
  // Up to the stale threshold; past the grace the spread grows by 1,000 ppm a slot.
  GoonfiMarket late = m;
  late.stale_spread_rate = 1'000;
  // Slot 1,005 is still in the grace; 1,008 is 3 slots late and adds 3,000 ppm to the spread of
  // 100.
  EXPECT_EQ(quoted(late, 1'000, GoonfiSide::Sell, 1'005), 1'989u);
  EXPECT_EQ(quoted(late, 1'000, GoonfiSide::Sell, 1'008), 1'983u);  // 1.99 x 0.9969
  EXPECT_EQ(quoted(late, 1'000, GoonfiSide::Sell, 1'010), 1'979u);  // 1.99 x 0.9949
  // Past the stale threshold, which these outputs put at slot 1,010.
  EXPECT_EQ(quoted(late, 1'000, GoonfiSide::Sell, 1'011), code(GOONFI_STALE_ORACLE));
  // The inventory skew moves every level: 500 units above the target lower the bid by 500 ppm.
  EXPECT_EQ(quoted(m, 1'000, GoonfiSide::Sell, 1'000, TARGET + 500),
            1'988u);  // 1.99 x 0.9995 x 0.9999
}

TEST(GoonfiBidAskQuote, UsedCapacityRecoversOverTheRecoverySlots) {
  GoonfiMarket m = market();
  // The brace list zeroes the remaining levels, so the walk ends after the second.
  m.sell_spreads = {100, 100'000};  // the second level 10 % below the bid
  m.sell_filled = {1'000};
  m.last_sell_slot = 1'000;
  // Just used up: the first level is empty and the walk goes on at the second.
  EXPECT_EQ(quoted(m, 1'000, GoonfiSide::Sell, 1'000), 1'791u);
  m.last_sell_slot = 950;  // half recovered
  // 50 of 100 slots recover 500: 500 at 1.989801 gives 994, the rest at 1.791 gives 895.
  EXPECT_EQ(quoted(m, 1'000, GoonfiSide::Sell, 1'000), 994u + 895u);
  m.last_sell_slot = 900;  // fully recovered after 100 slots
  EXPECT_EQ(quoted(m, 1'000, GoonfiSide::Sell, 1'000), 1'989u);
  m.last_sell_slot = 0;  // and no further
  EXPECT_EQ(quoted(m, 1'000, GoonfiSide::Sell, 1'000), 1'989u);
  // The other side's use does not matter.
  m.last_sell_slot = 1'000;
  // Buy-side fills don't reduce the sell levels.
  m.buy_filled = {1'000};
  m.sell_filled = {};
  EXPECT_EQ(quoted(m, 1'000, GoonfiSide::Sell, 1'000), 1'989u);
}

TEST(GoonfiBidAskQuote, ErrorCodes) {
  const struct {
    const char* what;
    void (*change)(GoonfiMarket&);
    std::uint64_t base;
    std::uint32_t code;
  } cases[] = {
      {"an inventory of 2^63", [](GoonfiMarket&) {}, std::uint64_t{1} << 63,
       GOONFI_INVENTORY_TOO_LARGE},
      {"no skewed price", [](GoonfiMarket& m) { m.skew_a0 = -1; }, TARGET, GOONFI_NO_PRICE},
      {"a slot before the side's last trade", [](GoonfiMarket& m) { m.last_sell_slot = 1'001; },
       TARGET, GOONFI_SLOT_BEFORE_LAST_TRADE},
      {"no recovery slots", [](GoonfiMarket& m) { m.recovery_slots = 0; }, TARGET, GOONFI_RECOVERY},
      {"a recovery beyond 64 bits", [](GoonfiMarket& m) { m.sell_capacity[9] = U64_MAX; }, TARGET,
       GOONFI_RECOVERY},
      {"a stale spread beyond 64 bits",
       [](GoonfiMarket& m) {
         // Two slots late times U64_MAX overflows the extra spread.
         m.stale_spread_rate = U64_MAX;
         m.stale_grace = 0;
         m.last_update_slot = 998;
       },
       TARGET, GOONFI_STALE_SPREAD},
      {"a spread below -100 %", [](GoonfiMarket& m) { m.sell_spreads[0] = 1'000'001; }, TARGET,
       GOONFI_LEVEL_PRICE},
      {"a spread beyond 64 bits",
       [](GoonfiMarket& m) {
         // One slot late adds 1, and U64_MAX + 1 overflows the spread.
         m.sell_spreads[0] = U64_MAX;
         m.stale_spread_rate = 1;
         m.stale_grace = 0;
         m.last_update_slot = 999;
       },
       TARGET, GOONFI_LEVEL_PRICE},
      {"a level that cannot fill", [](GoonfiMarket& m) { m.price_decimals = 64; }, TARGET,
       GOONFI_LEVEL_FILL},
      {"an output beyond 64 bits",
       [](GoonfiMarket& m) {
         // Each level's output is just under 10^6 · 10^13 = 10^19, which fits 64 bits alone, but
         // the two together exceed 2^64 − 1.
         m.price_decimals = 0;
         m.bid_price = 10'000'000'000'000;
         m.sell_spreads = {1, 1};
         m.sell_capacity = {1'000'000, 1'000'000};
       },
       TARGET, GOONFI_ACCUMULATION},
  };
  for (const auto& c : cases) {
    GoonfiMarket m = market();
    // 100 slots since the last sell make elapsed 100, so a capacity of U64_MAX overflows the
    // recovery even at the unused tenth level.
    m.last_sell_slot = 900;
    c.change(m);
    // 2,000,000 is far more than the levels hold.
    EXPECT_EQ(quoted(m, 2'000'000, GoonfiSide::Sell, 1'000, c.base), code(c.code)) << c.what;
  }
}

}  // namespace
}  // namespace kestrom::pools::goonfi
