/*
 * Tests Phoenix market loading and its price ladder against accounts built by MarketFixture. Each
 * test lays out the bytes, reads the size parameters from the header and then loads the body that
 * follows it. The tests check the sort order of both sides, that freed nodes stay out of the book,
 * expiry by slot and by time, per-price summing and its overflow failure, and that malformed trees
 * or short accounts fail with the expected message.
 */
#include "pools/phoenix/phoenix_market.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pools/phoenix/phoenix_market_builder.h"

namespace kestrom::pools::phoenix {
namespace {

using testing::bid_sequence;
using testing::MarketFixture;

// Follows the real reading order: the 24 size-parameter bytes at offset 16 size the body, which
// starts right after the 576-byte header, and a parameter error is passed on unchanged.
Result<PhoenixMarket> load(const MarketFixture& f) {
  const auto data = f.bytes();
  const std::span<const std::uint8_t> all(data);
  const auto params = read_phoenix_size_params(all.subspan(16, 24));
  if (!params) return std::unexpected(params.error());
  return load_phoenix_market(*params, all.subspan(PHOENIX_HEADER_LEN));
}

// A zero last_slot or last_time means the order has no limit of that kind.
PhoenixOrder order(std::uint64_t price, std::uint64_t seq, std::uint64_t lots,
                   std::uint64_t last_slot = 0, std::uint64_t last_time = 0) {
  return {.price_in_ticks = price,
          .order_sequence_number = seq,
          .trader_index = 1,
          .num_base_lots = lots,
          .last_valid_slot = last_slot,
          .last_valid_unix_timestamp_in_seconds = last_time};
}

TEST(PhoenixMarket, ReadsValuesAndOrdersBothSidesBestFirstOldestFirst) {
  MarketFixture f;
  f.taker_fee_bps = 7;
  f.base_lots_per_base_unit = 123;
  // Stored in tree (not price) order; a freed node keeps stale contents that must not show.
  f.bids.orders = {order(90, bid_sequence(5), 1), order(100, bid_sequence(9), 2),
                   order(100, bid_sequence(3), 3)};
  // If the freed bid at 200 were read, it would become the best bid and the first ladder level, so
  // the expectations below also prove that the free list is honoured.
  f.bids.freed = {order(200, bid_sequence(1), 50)};
  f.asks.orders = {order(120, 8, 4), order(110, 12, 5), order(110, 2, 6)};
  f.asks.freed = {order(1, 1, 50), order(2, 2, 50)};
  const auto m = load(f);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->taker_fee_bps, 7u);
  EXPECT_EQ(m->base_lots_per_base_unit, 123u);
  std::vector<std::uint64_t> lots;
  for (const auto& o : m->bids) lots.push_back(o.num_base_lots);
  // Bids at 100 come first, and their stored sequence numbers invert back to 3 and 9, so the 3-lot
  // order comes before the 2-lot one.
  EXPECT_EQ(lots, (std::vector<std::uint64_t>{3, 2, 1}));
  lots.clear();
  for (const auto& o : m->asks) lots.push_back(o.num_base_lots);
  EXPECT_EQ(lots, (std::vector<std::uint64_t>{6, 5, 4}));

  const auto ladder = m->ladder_with_expiration(UINT64_MAX, 0, 0);
  ASSERT_TRUE(ladder);
  EXPECT_EQ(ladder->bids, (std::vector<LadderLevel>{{100, 5}, {90, 1}}));
  // The two asks at 110 sum to 6 + 5 = 11 lots.
  EXPECT_EQ(ladder->asks, (std::vector<LadderLevel>{{110, 11}, {120, 4}}));
  // With levels 1, the walk stops on reaching a second price, so each side keeps only its best
  // level.
  const auto top = m->ladder_with_expiration(1, 0, 0);
  EXPECT_EQ(top->bids, (std::vector<LadderLevel>{{100, 5}}));
  EXPECT_EQ(top->asks, (std::vector<LadderLevel>{{110, 11}}));
}

TEST(PhoenixMarket, LadderDropsOrdersExpiredBySlotOrTime) {
  MarketFixture f;
  // Price 10 holds three orders of 1, 2 and 4 lots with different limits, so its summed size shows
  // which of them survived.
  f.asks.orders = {order(10, 1, 1, /*slot*/ 50), order(10, 2, 2, 0, /*time*/ 1'000),
                   order(10, 3, 4, 49), order(11, 4, 8, 0, 999), order(12, 5, 16)};
  const auto m = load(f);
  ASSERT_TRUE(m);
  struct Case {
    std::uint64_t slot;
    std::int64_t time;
    std::vector<LadderLevel> asks;
  };
  // A limit expires only once it is strictly passed. At slot 50 and time 1000, the slot-49 and
  // second-999 orders drop out, leaving 1 + 2 = 3 lots at price 10. A non-positive time turns the
  // time check off, so at the maximum slot only the time-limited 2 lots remain at 10.
  for (const auto& c : std::vector<Case>{
           {0, 0, {{10, 7}, {11, 8}, {12, 16}}},     // 0 limits nothing
           {49, 999, {{10, 7}, {11, 8}, {12, 16}}},  // valid through the last slot and second
           {50, 1'000, {{10, 3}, {12, 16}}},
           {51, 1'001, {{12, 16}}},
           {UINT64_MAX, -5, {{10, 2}, {11, 8}, {12, 16}}},  // a time before 1970 expires nothing
       }) {
    SCOPED_TRACE(c.slot);
    const auto ladder = m->ladder_with_expiration(UINT64_MAX, c.slot, c.time);
    ASSERT_TRUE(ladder);
    EXPECT_EQ(ladder->asks, c.asks);
  }
}

TEST(PhoenixMarket, CraftedAccountsFailWithoutReadingOutside) {
  struct Case {
    std::string name;
    MarketFixture fixture;
    std::size_t cut = 0;  // bytes removed from the end
    std::string error;
  };
  // Two live asks sit in nodes 1 and 2 and two freed ones in nodes 3 and 4, so the free list runs
  // 3, 4 and then reaches the bump index 5; each case changes one piece.
  const auto with = [](auto change) {
    MarketFixture f;
    f.asks.orders = {order(10, 1, 1), order(11, 2, 1)};
    f.asks.freed = {order(12, 3, 1), order(13, 4, 1)};
    change(f);
    return f;
  };
  // A bump of 10 means 9 allocated nodes against a capacity of 8. With no seats, 32 bytes follow
  // the ask tree, so cutting 33 leaves it one byte short. A capacity of UINT64_MAX / 2 overflows
  // the tree size and is rejected before any multiplication.
  const std::vector<Case> cases{
      {"free list cycle", with([](MarketFixture& f) {
         // Node 4 links back to node 3, which the walk has already marked free.
         f.asks.free_links = {{4, 3}};
       }),
       0, "Invalid order tree: free list has a cycle"},
      {"free list self loop", with([](MarketFixture& f) {
         f.asks.free_links = {{3, 3}};
       }),
       0, "Invalid order tree: free list has a cycle"},
      {"free list to node 0", with([](MarketFixture& f) { f.asks.free_head = 0; }), 0,
       "Invalid order tree: free list reaches node 0"},
      {"bump beyond capacity", with([](MarketFixture& f) { f.asks.bump = 10; }), 0,
       "Invalid order tree: bump index beyond its capacity"},
      {"trees cut short", with([](MarketFixture& f) { f.num_seats = 0; }), 33,
       "Phoenix market account too short for its order trees"},
      {"capacity beyond the account", with([](MarketFixture& f) { f.asks_size = 1ull << 40; }), 0,
       "Phoenix market account too short for its order trees"},
      {"capacity overflowing", with([](MarketFixture& f) { f.bids_size = UINT64_MAX / 2; }), 0,
       "Phoenix market account too short for its order trees"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trees are laid out at capacity 8; the header then states the case's capacities.
    MarketFixture laid_out = c.fixture;
    // Laying out at capacity 8 keeps the buffer small even when a case states a huge capacity; the
    // header is then overwritten, so the loader sees the case's sizes against bytes sized for 8.
    laid_out.asks_size = laid_out.bids_size = 8;
    auto data = laid_out.bytes();
    std::memcpy(&data[16], &c.fixture.bids_size, 8);
    std::memcpy(&data[24], &c.fixture.asks_size, 8);
    data.resize(data.size() - c.cut);
    const std::span<const std::uint8_t> all(data);
    const auto params = read_phoenix_size_params(all.subspan(16, 24));
    ASSERT_TRUE(params);
    const auto m = load_phoenix_market(*params, all.subspan(PHOENIX_HEADER_LEN));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), c.error);
  }
  // A never-allocated tree is empty whatever its free-list head says.
  const auto empty = load(with([](MarketFixture& f) { f.asks.bump = 0; }));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->asks.empty());
}

TEST(PhoenixMarket, LevelWhoseSizeOverflowsFails) {
  MarketFixture f;
  // Both bids sit at price 10, so loading succeeds, but summing UINT64_MAX and 1 into one level
  // overflows.
  f.bids.orders = {order(10, bid_sequence(1), UINT64_MAX), order(10, bid_sequence(2), 1)};
  const auto m = load(f);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ladder_with_expiration(UINT64_MAX, 0, 0).error().message(),
            "Ladder level size overflow");
}

}  // namespace
}  // namespace kestrom::pools::phoenix
