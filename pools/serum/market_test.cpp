/*
 * Exercises the order-book account readers through fixtures shared with the Raydium AMM tests: the
 * framing checks and the order they run in, market decoding and its flag rule, event-queue loading
 * and its hold on the account data, and the names of flags and error codes. Errors are checked
 * through their typed detail, so each case pins both the kind of error and its message text.
 */
#include "pools/serum/market.h"

#include <gtest/gtest.h>

#include <optional>

#include "pools/raydium_amm/test_fixtures.h"

namespace kestrom::pools::serum {
namespace {

using raydium_amm::testing::Bytes;
using raydium_amm::testing::event_queue_account;
using raydium_amm::testing::framed;
using raydium_amm::testing::key;
using raydium_amm::testing::market_account;
using raydium_amm::testing::put_u64;

// Yields a code only for a program error of kind Custom; a named order-book code, another program
// error kind, or an error without this module's detail all give nothing.
std::optional<std::uint32_t> custom_code(const Error& error) {
  const auto* detail = OrderBookError::of(error);
  if (detail == nullptr || detail->is_code || detail->program_error != ProgramErrorKind::Custom)
    return std::nullopt;
  return detail->custom_code;
}

// Yields the named order-book code, or nothing when the error is a program error or carries no
// order-book detail.
std::optional<OrderBookErrorCode> error_code(const Error& error) {
  const auto* detail = OrderBookError::of(error);
  if (detail == nullptr || !detail->is_code) return std::nullopt;
  return detail->code;
}

TEST(SerumFraming, ChecksLengthHeadTailAndWordsInThatOrder) {
  struct Case {
    Bytes data;
    std::uint32_t code;
  };
  Bytes bad_head = framed(8);
  bad_head[0] = 'S';
  Bytes bad_tail = framed(8);
  bad_tail.back() = 'G';
  Bytes bad_both = framed(8);  // the head is looked at first
  bad_both[0] = 'S';
  bad_both.back() = 'G';
  // Eleven bytes is one short of the 12 that head and tail take, so both it and the empty input
  // stop at the length check; one and fifteen body bytes pass both paddings but are not whole
  // 8-byte words.
  const std::vector<Case> cases = {
      {Bytes(11, 0), 0x1000170}, {Bytes(0), 0x1000170}, {bad_head, 0x1000172},
      {bad_both, 0x1000172},     {bad_tail, 0x1000173}, {framed(1), 0x1000174},
      {framed(15), 0x1000174},
  };
  for (const auto& c : cases) {
    auto r = strip_account_padding(c.data);
    ASSERT_FALSE(r) << c.data.size();
    EXPECT_EQ(custom_code(r.error()), c.code) << c.data.size();
    // The message is the chain's custom-error text with the code in lowercase hex.
    EXPECT_EQ(r.error().message(), fmt::format("Custom program error: {:#x}", c.code));
  }

  EXPECT_EQ(strip_account_padding(framed(0)).value(), std::vector<std::uint64_t>{});
  Bytes two_words = framed(16);
  // The body starts after the five-byte head, so the two words sit at byte offsets 5 and 13 and
  // come back in that order.
  put_u64(two_words, 5, 7);
  put_u64(two_words, 13, ~0ull);
  EXPECT_EQ(strip_account_padding(two_words).value(), (std::vector<std::uint64_t>{7, ~0ull}));
}

TEST(SerumMarket, DecodesOnlyInitialisedPlainMarkets) {
  const Pubkey queue = key("event queue");
  const Bytes data = market_account(queue);
  // 388 bytes is the 5-byte head, 47 words of 8 bytes (376) and the 7-byte tail.
  ASSERT_EQ(data.size(), 388u);
  const auto market = serum_market_from_bytes_mut(key("market"), data, SERUM_PROGRAM_ID);
  ASSERT_TRUE(market) << market.error().message();
  EXPECT_EQ(market->account_flags(), 3u);
  EXPECT_EQ(market->event_queue(), queue);
  // Words this system does not interpret are carried as they are.
  EXPECT_EQ(market->words[1], 0x0101010101010101ull);
  EXPECT_EQ(market->words[46], 0x0101010101010101ull * 46);

  // The flags must equal 3 exactly: 515 adds Permissioned, 7 adds OpenOrders, and 1, 2 and 0 each
  // lack a required bit, so every one is refused.
  for (std::uint64_t flags : {515ull, 1ull, 2ull, 7ull, 0ull}) {
    const auto r =
        serum_market_from_bytes_mut(key("market"), market_account(queue, flags), SERUM_PROGRAM_ID);
    ASSERT_FALSE(r) << flags;
    EXPECT_EQ(error_code(r.error()), OrderBookErrorCode::InvalidMarketFlags) << flags;
    EXPECT_EQ(r.error().message(), "InvalidMarketFlags");
  }

  // A body of another size than 47 words is not a market, whatever its flags say.
  for (std::size_t words : {46u, 48u}) {
    Bytes other = framed(words * 8);
    // Flags 3 go into the first body word, so only the length can cause the refusal, which carries
    // the chain's invalid-account-data text rather than an order-book code.
    put_u64(other, 5, 3);
    const auto r = serum_market_from_bytes_mut(key("market"), other, SERUM_PROGRAM_ID);
    ASSERT_FALSE(r) << words;
    EXPECT_EQ(r.error().message(), "An account's data contents was invalid");
  }
  Bytes unframed = data;
  // Byte 1 lies inside the head padding, so framing refuses the account before flags or length are
  // looked at.
  unframed[1] = 'x';
  EXPECT_EQ(custom_code(serum_market_from_bytes_mut(key("m"), unframed, SERUM_PROGRAM_ID).error()),
            0x1000172u);
}

// Decodes a valid market once per test, so each load below compares the view's key with queue_key.
class SerumEventQueueLoad : public ::testing::Test {
 protected:
  const Pubkey queue_key = key("event queue");
  const SerumMarketState market =
      serum_market_from_bytes_mut(key("market"), market_account(queue_key), SERUM_PROGRAM_ID)
          .value();
};

TEST_F(SerumEventQueueLoad, CountsWholeSlotsAndReadsTheEventFields) {
  // Three whole slots and 40 bytes that make no fourth.
  const Bytes data = event_queue_account(
      3, 2,
      {{.flags = 0x0d, .fee_tier = 5, .released = 1234, .paid = 5678, .owner = key("orders")},
       {.flags = 0x01, .owner = key("other")}},
      40);
  // 44 is the 12 framing bytes plus the 32-byte header; the 40 trailing bytes fall short of an
  // 88-byte slot, so capacity stays 3.
  ASSERT_EQ(data.size(), 44u + 88u * 3 + 40u);
  auto view = serum_account_view(queue_key, 0, data, SERUM_PROGRAM_ID);
  EXPECT_TRUE(view.is_writable);
  EXPECT_FALSE(view.is_signer);
  {
    auto queue = serum_event_queue_load(market, view);
    ASSERT_TRUE(queue) << queue.error().message();
    EXPECT_EQ(queue->capacity(), 3u);
    // 17 is Initialized | EventQueue; head 2 and count 2 put the events in slot 2 and then,
    // wrapping past capacity 3, in slot 0.
    EXPECT_EQ(queue->header().account_flags, 17u);
    EXPECT_EQ(queue->header().head, 2u);
    EXPECT_EQ(queue->header().count, 2u);
    const SerumEvent first = queue->event(2);
    EXPECT_EQ(first.event_flags, 0x0d);
    EXPECT_EQ(first.fee_tier, 5);
    EXPECT_EQ(first.released_amount, 1234u);
    EXPECT_EQ(first.paid_amount, 5678u);
    EXPECT_EQ(first.owner, key("orders"));
    EXPECT_EQ(queue->event(0).owner, key("other"));  // the ring wrapped

    // The loaded queue holds the data: a second load is refused.
    EXPECT_TRUE(view.data_held);
    auto again = serum_event_queue_load(market, view);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(),
              "Failed to borrow a reference to account data, already borrowed");
  }
  // Leaving the block destroyed the queue, which released the data, so a fresh load succeeds.
  EXPECT_FALSE(view.data_held);
  EXPECT_TRUE(serum_event_queue_load(market, view));
}

TEST_F(SerumEventQueueLoad, RefusalsReleaseTheData) {
  struct Case {
    std::string_view name;
    Pubkey key;
    Bytes data;
    std::string message;
  };
  // Zeroing the last byte spoils the tail padding while the length and head still pass.
  Bytes bad_tail = event_queue_account(2, 0, {});
  bad_tail.back() = 0;
  // framed(24) gives a body 8 bytes short of the header; flags 3 (Market), 33 (Bids) and the
  // unnamed bit 2048 each fail the exact Initialized | EventQueue match.
  const std::vector<Case> cases = {
      // The key is compared before the data are looked at.
      {"foreign queue", key("other queue"), Bytes(3, 0), "WrongEventQueueAccount"},
      {"too short", queue_key, Bytes(11, 0), "Custom program error: 0x1000170"},
      {"bad tail", queue_key, bad_tail, "Custom program error: 0x1000173"},
      {"no header", queue_key, framed(24), "EventQueueTooSmall"},
      {"market flags", queue_key, event_queue_account(2, 0, {}, 0, 3),
       "Custom program error: 0x10001e6"},
      {"bids flags", queue_key, event_queue_account(2, 0, {}, 0, 33),
       "Custom program error: 0x10001e6"},
      {"unnamed bits", queue_key, event_queue_account(2, 0, {}, 0, 2048 | 17),
       "Custom program error: 0x10001e6"},
  };
  for (const auto& c : cases) {
    auto view = serum_account_view(c.key, 0, c.data, SERUM_PROGRAM_ID);
    auto r = serum_event_queue_load(market, view);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    // A refused load must leave the data free; a held view would make every later load fail to
    // borrow.
    EXPECT_FALSE(view.data_held) << c.name;
  }

  // A header without slots loads with capacity 0.
  const Bytes header_only = event_queue_account(0, 0, {});
  auto view = serum_account_view(queue_key, 0, header_only, SERUM_PROGRAM_ID);
  // A body of exactly the 32-byte header is accepted; slots are not required.
  auto empty = serum_event_queue_load(market, view);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->capacity(), 0u);
}

TEST(SerumNames, FlagSetsAndErrorCodes) {
  EXPECT_EQ(format_account_flags(3), "Initialized | Market");
  EXPECT_EQ(format_account_flags(17), "Initialized | EventQueue");
  // Names come out in ascending bit order, whatever order the bits were combined in.
  EXPECT_EQ(format_account_flags(1024 | 512), "Permissioned | CrankAuthorityRequired");
  EXPECT_EQ(format_account_flags(0), "");
  EXPECT_EQ(format_event_flags(0x0d), "Fill | Bid | Maker");
  EXPECT_EQ(format_event_flags(0x12), "Out | ReleaseFunds");

  EXPECT_EQ(order_book_error_code_name(0), "InvalidMarketFlags");
  EXPECT_EQ(order_book_error_code_name(49), "WrongEventQueueAccount");
  EXPECT_EQ(order_book_error_code_name(51), "EventQueueFull");
  EXPECT_EQ(order_book_error_code_name(63), "OrderMaxTimestampExceeded");
  EXPECT_EQ(order_book_error_code_name(1000), "Unknown");
  // Codes in the gap between 63 and 1000 are not in the list and get the fallback name.
  EXPECT_EQ(order_book_error_code_name(64), "AssertionError");
  EXPECT_EQ(order_book_error_code_name(999), "AssertionError");
}

}  // namespace
}  // namespace kestrom::pools::serum
