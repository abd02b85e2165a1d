/*
 * Tests the exact-length pool-state decoder, the open-orders totals reader and the queued-fill
 * correction. The fill tests go through a fixture that loads a Serum event queue for a built
 * market and applies its fills to totals starting at 1,000 each.
 */
#include "pools/raydium_amm/order_book.h"

#include <gtest/gtest.h>

#include "pools/raydium_amm/pool_state.h"
#include "pools/raydium_amm/test_fixtures.h"

namespace kestrom::pools::raydium_amm {
namespace {

using namespace testing;

TEST(RaydiumPoolState, DecodesExactly752Bytes) {
  // Distinct values in every field make a swapped offset show in the round trip through
  // pool_account.
  RaydiumPoolState state{.status = 6,
                         .swap_fee_numerator = 25,
                         .swap_fee_denominator = 10'000,
                         .coin_withheld = 11,
                         .pc_withheld = 22,
                         .coin_vault = key("coin vault"),
                         .pc_vault = key("pc vault"),
                         .coin_mint = key("coin mint"),
                         .pc_mint = key("pc mint"),
                         .lp_mint = key("lp mint"),
                         .open_orders = key("open orders"),
                         .market = key("market"),
                         .market_program = key("market program")};
  Bytes data = pool_account(state);
  EXPECT_EQ(decode_raydium_pool_state(data), state);

  // Input one byte short and empty input both fail the length check; one byte over fails with its
  // own message.
  EXPECT_EQ(decode_raydium_pool_state(Bytes(751, 0)).error().message(),
            "Unexpected length of input");
  EXPECT_EQ(decode_raydium_pool_state({}).error().message(), "Unexpected length of input");
  data.push_back(0);
  EXPECT_EQ(decode_raydium_pool_state(data).error().message(), "Not all bytes read");
}

TEST(RaydiumOpenOrders, ReadsTheTotalsOfA3228ByteAccount) {
  Bytes data = open_orders_account(1'000, 2'000);
  ASSERT_EQ(data.size(), 3228u);
  EXPECT_EQ(read_open_orders_totals(data),
            (OrderBookTotals{.pc_total = 2'000, .coin_total = 1'000}));
  // Head and tail are cut off unchecked.
  data[0] = 'x';
  data.back() = 'x';
  EXPECT_TRUE(read_open_orders_totals(data));

  EXPECT_EQ(read_open_orders_totals(framed(3217)).error().message(), "Nooo");
  // 13 bytes leave a 1-byte body after the 12 framing bytes, which is not whole words.
  EXPECT_EQ(read_open_orders_totals(Bytes(13, 0)).error().message(), "Nooo");
  // These fail on length, before or after the word check, so never with "Nooo".
  for (const Bytes& odd : {Bytes(11, 0), framed(0), framed(3208), framed(3224)}) {
    const auto r = read_open_orders_totals(odd);
    ASSERT_FALSE(r) << odd.size();
    EXPECT_NE(r.error().message(), "Nooo") << odd.size();
  }
}

class RaydiumQueuedFills : public ::testing::Test {
 protected:
  const Pubkey queue_key = key("event queue");
  const Pubkey orders = key("open orders");
  const serum::SerumMarketState market =
      serum::serum_market_from_bytes_mut(key("market"), market_account(queue_key),
                                         serum::SERUM_PROGRAM_ID)
          .value();

  // Totals start at pc 1,000 and coin 1,000 unless given; a queue that fails to load returns its
  // error before any fill is applied.
  Result<OrderBookTotals> apply(const Bytes& queue_data, OrderBookTotals totals = {1000, 1000}) {
    auto view = serum::serum_account_view(queue_key, 0, queue_data, serum::SERUM_PROGRAM_ID);
    auto queue = serum::serum_event_queue_load(market, view);
    if (!queue) return std::unexpected(queue.error());
    KESTROM_TRY(apply_queued_fills(totals, orders, *queue));
    return totals;
  }
};

TEST_F(RaydiumQueuedFills, CountsOnlyThePoolsPlainMakerFills) {
  struct Case {
    std::string_view name;
    Event event;
    OrderBookTotals expected;
  };
  const Pubkey other = key("someone else");
  // Expected pairs are pc then coin. The maker bid pays 20 pc and receives 10 coin, giving 980 and
  // 1,010; the maker ask pays 40 coin and receives 30 pc, giving 1,030 and 960.
  const std::vector<Case> cases = {
      {"maker bid", {.flags = 0x0d, .released = 10, .paid = 20, .owner = orders}, {980, 1010}},
      {"maker ask", {.flags = 0x09, .released = 30, .paid = 40, .owner = orders}, {1030, 960}},
      {"fee tier 7",
       {.flags = 0x09, .fee_tier = 7, .released = 30, .paid = 40, .owner = orders},
       {1030, 960}},
      {"other owner", {.flags = 0x0d, .released = 10, .paid = 20, .owner = other}, {1000, 1000}},
      {"taker fill", {.flags = 0x05, .released = 10, .paid = 20, .owner = orders}, {1000, 1000}},
      {"out", {.flags = 0x0a, .released = 10, .paid = 20, .owner = orders}, {1000, 1000}},
      {"fill and out", {.flags = 0x0b, .released = 10, .paid = 20, .owner = orders}, {1000, 1000}},
      {"release funds", {.flags = 0x19, .released = 10, .paid = 20, .owner = orders}, {1000, 1000}},
      {"fee tier 8",
       {.flags = 0x0d, .fee_tier = 8, .released = 10, .paid = 20, .owner = orders},
       {1000, 1000}},
      // Unnamed flag bits of another account's event are never looked at.
      {"other owner's bad flags", {.flags = 0x2d, .owner = other}, {1000, 1000}},
  };
  for (const auto& c : cases) {
    // Each case puts its one event in a 4-slot queue with head 1.
    EXPECT_EQ(apply(event_queue_account(4, 1, {c.event})), c.expected) << c.name;
  }
}

TEST_F(RaydiumQueuedFills, WalksTheRingFromHeadAndWrapsAmounts) {
  // Three events from slot 3 on: slots 3, 0 and 1; the ask pays more coin than is counted.
  const std::vector<Event> events = {
      {.flags = 0x0d, .released = 5, .paid = 7, .owner = orders},
      {.flags = 0x09, .released = 1, .paid = 2000, .owner = orders},
      {.flags = 0x0d, .released = 100, .paid = 1, .owner = orders},
  };
  // pc: 1,000, minus 7 paid by the first bid, plus 1 released to the ask, minus 1 paid by the last
  // bid. coin: 1,000 + 5 - 2,000 + 100 goes below zero at the ask and ends at 2^64 - 895.
  const auto got = apply(event_queue_account(4, 3, events));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->pc_total, 1000u - 7 + 1 - 1);
  EXPECT_EQ(got->coin_total, std::uint64_t{1000} + 5 - 2000 + 100);  // wrapped below zero and back

  // A head beyond the ring counts from its remainder.
  EXPECT_EQ(apply(event_queue_account(4, 3, events)), apply(event_queue_account(4, 7, events)));
}

TEST_F(RaydiumQueuedFills, MalformedOrFullQueuesFail) {
  const Event fill{.flags = 0x0d, .released = 1, .paid = 1, .owner = orders};
  // Two events in two slots make the count equal the capacity. An empty zero-slot queue is full
  // too, since its count 0 equals its capacity 0.
  EXPECT_EQ(apply(event_queue_account(2, 0, {fill, fill})).error().message(), "EventQueueFull");
  EXPECT_EQ(apply(event_queue_account(0, 0, {})).error().message(), "EventQueueFull");

  Bytes over = event_queue_account(2, 0, {fill});
  put_u64(over, 21, ~0ull);  // a count no ring of 2 slots can hold
  // A count above the slot count fails before the walk; with zero slots this also keeps the head
  // from being taken modulo 0.
  EXPECT_FALSE(apply(over));
  Bytes no_slots = event_queue_account(0, 0, {});
  put_u64(no_slots, 21, 1);
  EXPECT_FALSE(apply(no_slots));

  // The flags byte of this account's own event fails the limit check, and the message formats it
  // with {:#04x}.
  const auto bad_flags = apply(event_queue_account(4, 0, {{.flags = 0x21, .owner = orders}}));
  ASSERT_FALSE(bad_flags);
  EXPECT_EQ(bad_flags.error().message(), "Invalid event flags 0x21");
}

}  // namespace
}  // namespace kestrom::pools::raydium_amm
