/*
 * Tests how the two picker values are built from categories, how a range is picked for a pair of
 * mints, and how updates run as coroutines on an io_context. The last test holds a read lock open
 * on a timer to show which replacement waits for which lock.
 */
#include "core/slippage/dynamic_slippage_range_picker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;
using testing::key;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

const Pubkey SOL = key("SOL"), USDC = key("USDC"), USDT = key("USDT"), TOKA = key("TOKA");

// SOL appears in both categories, so it shows which category a repeated mint keeps.
TokenCategories categories_with_shared_mint() {
  TokenCategories categories;
  categories.categories = {
      {.name = "stable", .mints = {USDC, SOL, USDT}, .range = {5, 80}},
      {.name = "solana", .mints = {SOL}, .range = {20, 100}},
  };
  return categories;
}

TEST(DynamicSlippageRangePickerTest, AMintListedTwiceKeepsTheLaterCategory) {
  const TokenCategories categories = categories_with_shared_mint();

  const IntermediateTokenData tokens = IntermediateTokenData::build(categories);
  EXPECT_THAT(tokens.intermediate_tokens, UnorderedElementsAre(USDC, SOL, USDT));
  // SOL maps to position 1, the later of its two categories.
  EXPECT_THAT(tokens.mint_to_category,
              UnorderedElementsAre(Pair(USDC, 0), Pair(SOL, 1), Pair(USDT, 0)));
  EXPECT_EQ(tokens.categories, categories.categories);

  const SlippageRangeData ranges = SlippageRangeData::build(categories);
  EXPECT_THAT(ranges.ranges, ElementsAre(CategorySlippageRange{"stable", {5, 80}},
                                         CategorySlippageRange{"solana", {20, 100}}));
  EXPECT_EQ(ranges.mint_to_range, tokens.mint_to_category);
  // These values come from the defaults of TokenCategories, because the categories leave them
  // unset.
  EXPECT_EQ(ranges.default_range, (Range{80, 500}));
  EXPECT_EQ(ranges.amplification_ratio.to_string(), "2.0");
}

class PickerUpdateTest : public ::testing::Test {
 protected:
  asio::io_context io;
  // The picker starts from the shared-mint categories, so the replacement's effects can be told
  // apart.
  DynamicSlippageRangePicker picker{categories_with_shared_mint()};
  log::LogCapture capture{DYNAMIC_SLIPPAGE_RANGE_PICKER_LOG_TARGET};

  TokenCategories replacement() {
    TokenCategories categories;
    categories.categories = {{.name = "bluechip", .mints = {TOKA}, .range = {50, 300}}};
    return categories;
  }
  std::vector<std::string> messages() {
    return capture.messages(DYNAMIC_SLIPPAGE_RANGE_PICKER_LOG_TARGET, log::Level::Info);
  }
};

TEST(DynamicSlippageRangePickerTest, PicksTheRangeWithTheLargerMaximum) {
  TokenCategories categories;
  categories.categories = {{.name = "solana", .mints = {SOL}, .range = {20, 100}},
                           {.name = "stable", .mints = {USDC, USDT}, .range = {5, 80}},
                           {.name = "wide", .mints = {TOKA}, .range = {0, 500}}};
  const SlippageRangeData data = SlippageRangeData::build(categories);
  const Pubkey OTHER = key("OTHER"), OTHER2 = key("OTHER2");
  struct Case {
    Pubkey in, out;
    CategorySlippageRange picked;
  };
  // SOL's maximum of 100 beats USDC's 80 in either order. An uncategorised mint brings the default
  // maximum of 500, which beats 80.
  const Case cases[] = {
      {SOL, USDC, {"solana", {20, 100}}},
      {USDC, SOL, {"solana", {20, 100}}},
      {USDC, USDT, {"stable", {5, 80}}},
      {USDC, OTHER, {"default", {80, 500}}},
      {OTHER, OTHER2, {"default", {80, 500}}},
      // A tie on the maximum: the input mint's.
      {TOKA, OTHER, {"wide", {0, 500}}},
      {OTHER, TOKA, {"default", {80, 500}}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_slippage_range(data, c.in, c.out), c.picked);
  // With no categories, every mint falls back to the default.
  EXPECT_EQ(pick_slippage_range(SlippageRangeData::build(TokenCategories{}), SOL, USDC),
            (CategorySlippageRange{"default", DEFAULT_SLIPPAGE_RANGE}));
}

TEST_F(PickerUpdateTest, ReplacesBothValuesWhole) {
  asio::co_spawn(io, update_dynamic_slippage_range_picker(picker, replacement()), asio::detached);
  // The update is the only work, so run returns once both values are replaced.
  io.run();

  EXPECT_THAT(messages(),
              ElementsAre("Updated dynamic slippage range picker", "Updated intermediate tokens"));
  // No writer is left holding the lock, so try_read succeeds.
  auto ranges = picker.slippage_ranges.try_read();
  ASSERT_TRUE(ranges.has_value());
  EXPECT_THAT((*ranges)->ranges, ElementsAre(CategorySlippageRange{"bluechip", {50, 300}}));
  EXPECT_THAT((*ranges)->mint_to_range, UnorderedElementsAre(Pair(TOKA, 0)));

  PubkeySet copied;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { copied = co_await copy_intermediate_tokens(picker); },
      asio::detached);
  // After run has returned, the io_context must be restarted before it runs new work.
  io.restart();
  io.run();
  EXPECT_THAT(copied, UnorderedElementsAre(TOKA));
}

TEST_F(PickerUpdateTest, AReaderOfTheIntermediateTokensDelaysOnlyTheirReplacement) {
  // A timer set to the largest time point never fires by itself. Only cancel ends the reader's
  // wait.
  asio::steady_timer release(io, asio::steady_timer::time_point::max());
  PubkeySet seen_by_reader;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await picker.intermediate_tokens.read();
        boost::system::error_code ignored;
        // redirect_error keeps the cancellation from throwing, so the reader goes on to read the
        // set it holds.
        co_await release.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        seen_by_reader = guard->intermediate_tokens;
      },
      asio::detached);
  // Poll runs the reader until it suspends on the timer while still holding its read lock.
  io.poll();  // the reader holds its lock
  asio::co_spawn(io, update_dynamic_slippage_range_picker(picker, replacement()), asio::detached);
  // The update replaces the ranges, then suspends waiting for the intermediate-token write lock.
  io.poll();

  EXPECT_THAT(messages(), ElementsAre("Updated dynamic slippage range picker"));
  auto ranges = picker.slippage_ranges.try_read();
  ASSERT_TRUE(ranges.has_value());
  EXPECT_EQ((*ranges)->ranges.size(), 1u);
  // Drops the read guard on the ranges before the io_context runs again.
  ranges.reset();

  // Cancelling wakes the reader. It copies the set and releases its lock, which lets the pending
  // write finish.
  release.cancel();
  io.run();
  // The writer waited for the read lock, so the reader still saw the old set.
  EXPECT_THAT(seen_by_reader, UnorderedElementsAre(USDC, SOL, USDT));  // the old set, unchanged
  EXPECT_THAT(messages(),
              ElementsAre("Updated dynamic slippage range picker", "Updated intermediate tokens"));
  auto tokens = picker.intermediate_tokens.try_read();
  ASSERT_TRUE(tokens.has_value());
  EXPECT_THAT((*tokens)->intermediate_tokens, UnorderedElementsAre(TOKA));
}

}  // namespace
}  // namespace kestrom::core
