/*
 * Exercises the order-book walk and its price, fee and oracle helpers against side books that
 * SideBookBuilder lays out byte by byte. Each test builds one or two order trees and runs them
 * through the local walk helper. It then checks the filled base and quote lots, the
 * not-enough-liquidity flag and the owners the walk reports, in the order it visits them. The last
 * two tests damage the built bytes, first at chosen fields and then at random, and require the
 * walk to return rather than hang.
 */
#include "pools/openbook_v2/book.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "pools/openbook_v2/errors.h"
#include "pools/openbook_v2/openbook_builder.h"

namespace kestrom::pools::openbook_v2 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::owner;
using testing::SideBookBuilder;
using testing::TestOrder;

// Used as amounts and budgets large enough that only the book itself limits a walk.
constexpr std::int64_t I64_MAX = INT64_MAX;
// Passed as the opposite side by walk, so each walk sees only the book under test.
const SideBook EMPTY_BIDS = SideBookBuilder(OrderTreeKind::Bids).build();
const SideBook EMPTY_ASKS = SideBookBuilder(OrderTreeKind::Asks).build();

struct Walk {
  BookFill fill;
  std::vector<solana::Pubkey> owners;
};

// Sells base into `bids` (side Ask) or buys from `asks` (side Bid).
Result<Walk> walk(const SideBook& book, Side side, std::int64_t base, std::int64_t quote,
                  const OpenBookMarket& market, std::optional<std::int64_t> oracle = {},
                  std::uint64_t now = 1'000) {
  Walk w;
  const bool bid = side == Side::Bid;
  // A Bid walk takes from asks, so the book goes in the asks slot with bids empty; an Ask walk
  // sells into bids, so the book goes in the bids slot. Owners are appended to w.owners as the
  // walk goes, and any error returns before w does.
  w.fill = KESTROM_TRY(walk_book(bid ? EMPTY_BIDS : book, bid ? book : EMPTY_ASKS, side, base,
                                 quote, market, oracle, now, w.owners));
  return w;
}

// Lot sizes of 1 and no fees, so the traced sums below are just price times quantity.
const OpenBookMarket PLAIN = testing::market({});

TEST(OpenBookBook, WalksBestPriceFirstWithinBothLimits) {
  // The asks are given out of order; the walk must order them by price and, at equal price, by
  // seq.
  const auto asks = SideBookBuilder(OrderTreeKind::Asks)
                        .fixed({.price = 12, .quantity = 5, .owner = owner(2), .seq = 1})
                        .fixed({.price = 10, .quantity = 3, .owner = owner(1), .seq = 2})
                        .fixed({.price = 12, .quantity = 4, .owner = owner(3), .seq = 0})
                        .build();
  // 3 lots at 10, then 4 at 12 from the older order (seq 0), then 1 at 12: 3*10 + 5*12 = 90.
  const auto w = walk(asks, Side::Bid, 100, 91, PLAIN);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->fill.base_lots, 8);
  EXPECT_EQ(w->fill.quote_lots, 90);
  EXPECT_TRUE(w->fill.not_enough_liquidity);  // one quote lot left over
  EXPECT_THAT(w->owners, ElementsAre(owner(1), owner(3), owner(2)));

  // Bids are walked highest price first: 2 lots at 9, then 1 of the 2 lots at 7, which fills the 3
  // lots asked for with no shortfall.
  const auto bids = SideBookBuilder(OrderTreeKind::Bids)
                        .fixed({.price = 7, .quantity = 2, .owner = owner(1)})
                        .fixed({.price = 9, .quantity = 2, .owner = owner(2)})
                        .build();
  // quote_lots_cap gives a quote budget large enough that the base amount is what limits this
  // sell.
  const auto sell = walk(bids, Side::Ask, 3, quote_lots_cap(PLAIN), PLAIN);
  ASSERT_TRUE(sell);
  EXPECT_EQ(sell->fill.base_lots, 3);
  EXPECT_EQ(sell->fill.quote_lots, 2 * 9 + 7);
  EXPECT_FALSE(sell->fill.not_enough_liquidity);
  EXPECT_THAT(sell->owners, ElementsAre(owner(2), owner(1)));
}

TEST(OpenBookBook, StopsAtEmptySidesSmallBudgetsAndFiftyLiveOrders) {
  // An empty side with a nonzero quote budget counts as not enough liquidity.
  const auto empty = walk(EMPTY_ASKS, Side::Bid, 10, 10, PLAIN);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->fill.base_lots, 0);
  EXPECT_TRUE(empty->fill.not_enough_liquidity);
  // With a zero quote budget nothing was asked for, so the flag stays clear even though the side
  // is empty.
  const auto none = walk(EMPTY_ASKS, Side::Bid, 10, 0, PLAIN);
  EXPECT_FALSE(none->fill.not_enough_liquidity);

  const auto asks =
      SideBookBuilder(OrderTreeKind::Asks).fixed({.price = 10, .quantity = 100}).build();
  const auto cheap = walk(asks, Side::Bid, 100, 9, PLAIN);  // less than one lot's price
  EXPECT_EQ(cheap->fill.base_lots, 0);
  EXPECT_EQ(cheap->fill.quote_lots, 0);

  // Sixty one-lot bids at prices 100 down to 41, each from a different owner.
  SideBookBuilder deep(OrderTreeKind::Bids);
  for (std::uint8_t i = 0; i < 60; ++i)
    deep.fixed({.price = 100 - i, .quantity = 1, .owner = owner(i)});
  // Selling 1,000 lots against sixty available stops at fifty, the live-order limit, and that sets
  // the liquidity flag.
  const auto w = walk(deep.build(), Side::Ask, 1'000, quote_lots_cap(PLAIN), PLAIN);
  EXPECT_EQ(w->fill.base_lots, 50);  // the 51st live order is never examined
  EXPECT_TRUE(w->fill.not_enough_liquidity);
  EXPECT_EQ(w->owners.size(), 15u);  // fills list at most fifteen owners
}

TEST(OpenBookBook, PassesOverExpiredOrdersListingTheirFirstFiveOwners) {
  // Six asks at prices 1 to 6, all expired at the walk time, and one live ask at 50 above them.
  SideBookBuilder asks(OrderTreeKind::Asks);
  for (std::uint8_t i = 0; i < 6; ++i)
    asks.fixed({.price = 1 + i,
                .quantity = 10,
                .owner = owner(10 + i),
                .time_in_force = 5,
                .timestamp = 995});  // expires at 1,000: the walk's time
  asks.fixed({.price = 50,
              .quantity = 10,
              .owner = owner(1),
              .time_in_force = 5,
              .timestamp = 996});  // still live at 1,000
  // Buying one lot passes all six expired orders and lists only the owners of the first five (10
  // to 14, not 15). It then fills the lot at 50 from owner 1.
  const auto w = walk(asks.build(), Side::Bid, 1, 1'000, PLAIN);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->fill.base_lots, 1);
  EXPECT_EQ(w->fill.quote_lots, 50);
  EXPECT_THAT(w->owners,
              ElementsAre(owner(10), owner(11), owner(12), owner(13), owner(14), owner(1)));
}

TEST(OpenBookBook, MergesOraclePeggedOrdersAtTheOraclePrice) {
  // Pegged price data is the offset biased by 2^63: 2^63 reads as offset 0 and one less reads as
  // -1.
  EXPECT_EQ(oracle_pegged_price_offset(std::uint64_t{1} << 63), 0);
  EXPECT_EQ(oracle_pegged_price_offset((std::uint64_t{1} << 63) - 1), -1);

  const auto asks =
      SideBookBuilder(OrderTreeKind::Asks)
          .fixed({.price = 100, .quantity = 1, .owner = owner(1), .seq = 7})
          .pegged({.price = 0, .quantity = 1, .owner = owner(2), .seq = 7})  // 100: same key
          .pegged({.price = -5, .quantity = 1, .owner = owner(3), .seq = 1, .peg_limit = 96})
          .pegged({.price = -100, .quantity = 1, .owner = owner(4)})     // price 0
          .pegged({.price = I64_MAX, .quantity = 1, .owner = owner(5)})  // saturates
          .build();
  // Without an oracle price the pegged tree is invisible.
  const auto fixed_only = walk(asks, Side::Bid, 10, 1'000, PLAIN);
  EXPECT_THAT(fixed_only->owners, ElementsAre(owner(1)));
  // At 100: 95 is below its peg limit 96 (invalid, listed), the pegged order at 100 comes before
  // the fixed one of the same key, out-of-range prices are passed over unlisted.
  const auto w = walk(asks, Side::Bid, 10, 1'000, PLAIN, 100);
  ASSERT_TRUE(w) << w.error().message();
  // Only the pegged and fixed orders at 100 fill: 2 lots at 100 is 200 quote lots, inside both the
  // 1,000 budget and the 10 lots asked for.
  EXPECT_EQ(w->fill.base_lots, 2);
  EXPECT_EQ(w->fill.quote_lots, 200);
  EXPECT_THAT(w->owners, ElementsAre(owner(3), owner(2), owner(1)));
}

TEST(OpenBookBook, AppliesTakerFeesAndMakerRebates) {
  // Builds a market with only the given maker and taker fees set.
  auto fees = [](std::int64_t maker, std::int64_t taker) {
    return testing::market({.maker_fee = maker, .taker_fee = taker});
  };
  // A taker fee of 400 on 1,000,000 quote lots adds 400, so 1,000,400 including the fee is
  // 1,000,000 before it.
  EXPECT_EQ(*quote_lots_before_taker_fee(fees(0, 400), 1'000'400), 1'000'000);
  EXPECT_FALSE(quote_lots_before_taker_fee(fees(0, -1'000'000), 10));
  // A positive maker fee yields no rebate; a maker fee of -100 on 1,000,000 native quote yields
  // 100.
  EXPECT_EQ(*maker_rebate_native(fees(100, 0), 1'000'000), 0);
  EXPECT_EQ(*maker_rebate_native(fees(-100, 0), 1'000'000), 100);
  EXPECT_EQ(*taker_fees_ceil(fees(0, 1'000), 1'400), 2);  // 1.4 rounded up
  EXPECT_EQ(*taker_fees_ceil(fees(0, 1'000), 1'000), 1);
  EXPECT_EQ(*taker_fees_ceil(fees(0, 0), 1'000), 0);

  // One ask at price 1 with unlimited quantity, so only the quote budget stops the buy.
  const auto asks =
      SideBookBuilder(OrderTreeKind::Asks).fixed({.price = 1, .quantity = I64_MAX}).build();
  // The 1,000,400 budget with a taker fee of 400 buys 1,000,000 quote lots, and the maker fee of
  // -100 pays the maker 100 on them.
  const auto w = walk(asks, Side::Bid, base_lots_cap(PLAIN), 1'000'400, fees(-100, 400));
  EXPECT_EQ(w->fill.quote_lots, 1'000'000);
  EXPECT_EQ(w->fill.maker_rebates, 100);
}

TEST(OpenBookBook, ConvertsOraclePricesToLots) {
  const auto m = testing::market({.quote_lot_size = 10, .base_lot_size = 1'000});
  // 2.5 quote per base: 2,500 quote per base lot, 250 quote lots.
  EXPECT_EQ(*oracle_price_in_lots(m, *Fix48::from_f64(2.5)), 250);
  EXPECT_EQ(*oracle_price_in_lots(m, *Fix48::from_f64(0.0123)), 1);  // 1.23 floors to 1
  // A zero quote lot size is refused with program error 6032, the InvalidOraclePrice entry, whose
  // message is checked too.
  const auto zero_lot = testing::market({.quote_lot_size = 0});
  const auto e = oracle_price_in_lots(zero_lot, Fix48::from_i64(1));
  ASSERT_FALSE(e);
  EXPECT_TRUE(has_error_number(e.error(), 6032));
  EXPECT_EQ(e.error().message(), "Oracle price above market limits");
  // A raw value of 2^120 is a price of 2^72, and its lot price exceeds the 64-bit range, so no
  // value comes back.
  EXPECT_FALSE(oracle_price_in_lots(m, Fix48::from_raw(__int128{1} << 120)));
}

// Books that break the tree rules end the walk with an error; none may hang or read outside.
TEST(OpenBookBook, RefusesCorruptBooks) {
  // Three fixed asks make a five-node tree with the layout described below; account() keeps the
  // discriminator, so the offsets match node_at.
  const auto base = SideBookBuilder(OrderTreeKind::Asks)
                        .fixed({.price = 1, .quantity = 1})
                        .fixed({.price = 2, .quantity = 1})
                        .fixed({.price = 3, .quantity = 1})
                        .account();
  // Handles: 0 the root branch (children 1 and 2), 1 the leaf at 1, 2 a branch over 3 and 4.
  struct Case {
    const char* name;
    void (*corrupt)(std::vector<std::uint8_t>&);
  };
  // Each case damages one field: the tree-kind byte, the fixed tree's root handle, the right (+28)
  // or left (+24) child handle of node 2, the high half of leaf 1's key (its price data), or leaf
  // 1's quantity.
  const Case cases[] = {
      {"tree kind 2", [](auto& d) { d[8 + 304] = 2; }},
      {"root handle 1,024", [](auto& d) { testing::put_le<std::uint32_t>(d, 8, 1024); }},
      {"child handle beyond the pool",
       [](auto& d) {
         testing::put_le<std::uint32_t>(d, SideBookBuilder::node_at(2) + 28, 0xffffffff);
       }},
      {"branch child is a free slot",
       [](auto& d) { testing::put_le<std::uint32_t>(d, SideBookBuilder::node_at(2) + 28, 900); }},
      {"cycle to the root",
       [](auto& d) { testing::put_le<std::uint32_t>(d, SideBookBuilder::node_at(2) + 28, 0); }},
      {"self loop",
       [](auto& d) { testing::put_le<std::uint32_t>(d, SideBookBuilder::node_at(2) + 24, 2); }},
      {"fixed price data 2^63",
       [](auto& d) {
         testing::put_le<std::uint64_t>(d, SideBookBuilder::node_at(1) + 16, 1ull << 63);
       }},
      {"live order at price 0",
       [](auto& d) { testing::put_le<std::uint64_t>(d, SideBookBuilder::node_at(1) + 16, 0); }},
      {"negative quantity",
       [](auto& d) { testing::put_le<std::int64_t>(d, SideBookBuilder::node_at(1) + 56, -1); }},
  };
  for (const auto& c : cases) {
    // Copying base for each case keeps every corruption separate from the others.
    auto d = base;
    c.corrupt(d);
    // The body starts after the 8-byte discriminator.
    const auto book = SideBook::from_body(
        std::span<const std::uint8_t, SideBook::BODY_SIZE>(d.data() + 8, SideBook::BODY_SIZE));
    // Unlimited amounts mean no budget ends the walk before it meets the damage.
    const auto w = walk(book, Side::Bid, I64_MAX, I64_MAX, PLAIN);
    ASSERT_FALSE(w) << c.name;
    EXPECT_THAT(w.error().message(), HasSubstr("Corrupt order book")) << c.name;
  }
}

// Random bytes in the roots and the first nodes: every walk ends, with a fill or an error.
TEST(OpenBookBook, WalksRandomlyCorruptedBooksWithoutHarm) {
  // A fixed seed makes the 500 rounds repeatable.
  std::mt19937_64 rng(35);
  SideBookBuilder builder(OrderTreeKind::Bids);
  // Each of the 200 steps adds one pegged bid, with an offset from -3 to 3, and one fixed bid at
  // prices 1 to 200. Half of the fixed bids have a time in force of 1, which runs out at the walk
  // time of 1,000.
  for (int i = 0; i < 200; ++i)
    builder.pegged({.price = i % 7 - 3, .quantity = 1 + i % 5, .owner = owner(i % 9)})
        .fixed({.price = 1 + i,
                .quantity = 1 + i % 3,
                .owner = owner(i % 11),
                .time_in_force = static_cast<std::uint16_t>(i % 2),
                .timestamp = 999});
  const auto clean = builder.account();
  int errors = 0;
  for (int round = 0; round < 500; ++round) {
    auto d = clean;
    for (int k = 0; k < 8; ++k) {
      // Each of the 8 bytes lands either in the first 16 bytes of the body, which hold both tree
      // roots, or somewhere in the first 600 nodes.
      const std::size_t at =
          8 + (rng() % 2 == 0 ? rng() % 16 : NODES_OFFSET + rng() % (600 * NODE_SIZE));
      d[at] = static_cast<std::uint8_t>(rng());
    }
    const auto book = SideBook::from_body(
        std::span<const std::uint8_t, SideBook::BODY_SIZE>(d.data() + 8, SideBook::BODY_SIZE));
    // Sells into the bids with the oracle at 50, so both the fixed and the pegged tree are walked.
    const auto w = walk(book, Side::Ask, I64_MAX, I64_MAX, PLAIN, 50);
    if (!w) ++errors;
  }
  // Only requires that some rounds fail; rounds that still yield a fill pass too, and every round
  // must return.
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace kestrom::pools::openbook_v2
