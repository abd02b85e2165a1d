/*
 * Tests the blockhash provider against NodeDouble nodes started on port 0 and reached through real
 * HTTP RPC clients. A FakeRetryClock lets back-off limits and loop ticks pass without real
 * waiting. Log captures check exact messages per level. The helpers build entries tagged by a
 * slot: the blockhash is the node's derived one, the height is tag + 150 and fetched_at is tag
 * seconds. A lookup result can therefore be traced back to its slot as height - 150.
 */
#include "core/swap_transaction/blockhash_provider.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/fake_retry_clock.h"
#include "base/testing/run_awaitable.h"
#include "json/write.h"
#include "solana/base58.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using kestrom::testing::FakeRetryClock;
using kestrom::testing::run_awaitable;
using solana::rpc::testing::NodeBlock;
using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr auto TARGET = BLOCKHASH_PROVIDER_LOG_TARGET;

// Port 0 lets the system choose a free port. The slot is the node's current slot, which seeding
// and the latest-blockhash answers start from.
std::unique_ptr<NodeDouble> start_node(std::uint64_t slot = 1000) {
  return std::move(NodeDouble::start({.port = 0, .slot = slot}).value());
}

// The node's own blockhash for the slot, parsed to bytes. The dereference assumes the node's text
// always parses.
Blockhash derived(std::uint64_t slot) {
  return *parse_blockhash(NodeDouble::derived_blockhash(slot));
}

BlockhashWithMetadata entry(std::uint64_t tag) {
  return {derived(tag), tag + 150,
          std::chrono::system_clock::time_point(std::chrono::seconds(tag))};
}

// Each slot maps to entry(slot), so a found entry names its own slot.
SlotToBlockhash map_of(std::initializer_list<std::uint64_t> slots) {
  SlotToBlockhash map;
  for (std::uint64_t s : slots) map.emplace(s, entry(s));
  return map;
}

TEST(BlockhashProvider, SeedingFillsTheMapAndReportsAFailedSeedingAt29EntriesOrFewer) {
  struct Case {
    int good;
    bool error_line;
  };
  // good counts from slot 1000 downward. With 29 good, slots 1000 to 972 succeed; 971 has no
  // height and 970 is missing, which gives the two failures quoted below in that order.
  for (const Case c : {Case{68, false}, Case{30, false}, Case{29, true}}) {
    auto node = start_node(1000);
    // The bad slots: half not available (retried until the 5 s limit), half without a height.
    for (int i = c.good; i < 68; ++i) {
      const std::uint64_t slot = 1000 - static_cast<std::uint64_t>(i);
      if (i % 2 == 0) {
        node->mark_block_missing(slot);
      } else {
        node->put_block(slot, NodeBlock{NodeDouble::derived_blockhash(slot), std::nullopt});
      }
    }
    auto client = solana::rpc::RpcClient::new_http(node->url());
    // The map already holds slot 2000. The size check below shows that seeding keeps existing
    // entries.
    SlotToBlockhashAndBlockHeight map(map_of({2000}));
    FakeRetryClock clock;
    log::LogCapture capture(TARGET);
    const std::size_t found = run_awaitable(seed_slot_to_blockhash(*client, map, clock));
    EXPECT_EQ(found, static_cast<std::size_t>(c.good));
    const SlotToBlockhash seeded = **map.try_read();
    EXPECT_EQ(seeded.size(), static_cast<std::size_t>(c.good) + 1);
    // Good slots run 1000 down to 1000 - good + 1, and 2000 is larger, so the smallest key is the
    // last good slot.
    EXPECT_EQ(seeded.begin()->first, 1000u - static_cast<std::uint64_t>(c.good) + 1);
    EXPECT_EQ(seeded.at(1000).blockhash, derived(1000));
    // 1150 is the block's height plus 150, so this node reports height 1000 for slot 1000.
    EXPECT_EQ(seeded.at(1000).last_valid_block_height, 1150u);

    const auto errors = capture.messages(TARGET, log::Level::Error);
    if (c.error_line) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_THAT(errors[0], StartsWith("Found only 29 blockhashes, RPC failed or block did not "
                                        "confirm: [\"Missing block height\", \"RPC response "
                                        "error -32004: Block not available for slot 970\""));
    } else {
      EXPECT_TRUE(errors.empty()) << c.good;
    }
    EXPECT_THAT(capture.messages(TARGET, log::Level::Info),
                ElementsAre(fmt::format("Seeded slot_to_blockhash_and_block_height with {} "
                                        "blockhashes",
                                        c.good)));
    // The first recorded request is the single getSlot, and its params carry the finalized
    // commitment.
    EXPECT_EQ(node->request_count("getSlot"), 1u);
    EXPECT_EQ(json::to_string(node->requests()[0].params), R"([{"commitment":"finalized"}])");
  }
}

TEST(BlockhashProvider, SeedingWithoutACurrentSlotLogsAndSeedsNothing) {
  auto node = start_node(1000);
  // getSlot keeps failing with HTTP 503 through the back-off, so seeding gives up before any
  // getBlock is sent.
  node->inject_fault("getSlot", NodeFault::http_error(503), 0);
  auto client = solana::rpc::RpcClient::new_http(node->url());
  SlotToBlockhashAndBlockHeight map;
  FakeRetryClock clock;
  log::LogCapture capture(TARGET);
  EXPECT_EQ(run_awaitable(seed_slot_to_blockhash(*client, map, clock)), 0u);
  EXPECT_EQ(node->request_count("getBlock"), 0u);
  EXPECT_THAT(capture.messages(TARGET, log::Level::Error),
              ElementsAre(HasSubstr("Failed to could not build initial "
                                    "slot_to_blockhash_and_block_height: HTTP status 503")));

  // A young chain: no slot below 0 is asked for.
  auto young = start_node(5);
  auto young_client = solana::rpc::RpcClient::new_http(young->url());
  // min(68, 5 + 1) = 6 fetches, for slots 5 down to 0, and all six are found.
  EXPECT_EQ(run_awaitable(seed_slot_to_blockhash(*young_client, map, clock)), 6u);
}

TEST(BlockhashProvider, TheHighestContextSlotWinsAndThePrimaryWinsTies) {
  auto primary = start_node(1000);
  auto secondary = start_node(1003);
  auto third = start_node(900);
  // The context slots are 1000, 1003 and 900, so the secondary's answer at 1003 must win.
  const auto clients = blockhash_rpc_clients(primary->url(), {secondary->url(), third->url()});
  SlotToBlockhashAndBlockHeight map;

  auto latest = run_awaitable(refresh_slot_to_blockhash(clients, map));
  ASSERT_TRUE(latest.has_value()) << latest.error().full_message();
  EXPECT_EQ(latest->context_slot, 1003u);
  EXPECT_EQ((*map.try_read())->at(1003).blockhash, derived(1003));
  // 1153 = 1003 + 150.
  EXPECT_EQ((*map.try_read())->at(1003).last_valid_block_height, 1153u);

  primary->set_slot(1003);
  // The primary now ties the secondary at 1003. The derived(7) blockhash below can only come from
  // the primary, which shows the earlier client wins the tie and replaces the entry.
  primary->set_latest_blockhash(NodeDouble::derived_blockhash(7), 5000);
  log::LogCapture capture(TARGET);
  // One failing node costs one warning, but the refresh still succeeds with the other answers.
  third->inject_fault("getLatestBlockhash", NodeFault::rpc_error(-32005, "Node is behind"));
  latest = run_awaitable(refresh_slot_to_blockhash(clients, map));
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ((*map.try_read())->at(1003).blockhash, derived(7));
  EXPECT_THAT(capture.messages(TARGET, log::Level::Warn),
              ElementsAre(fmt::format("Error on request getLatestBlockhash from rpc_url {}/...: "
                                      "RPC response error -32005: Node is behind",
                                      third->url())));
  EXPECT_EQ(json::to_string(primary->requests().back().params), R"([{"commitment":"finalized"}])");

  capture.clear();
  // When every node fails, the result is three warnings and the "All requests failed" error.
  for (auto* node : {primary.get(), secondary.get(), third.get()}) {
    node->inject_fault("getLatestBlockhash", NodeFault::http_error(500));
  }
  latest = run_awaitable(refresh_slot_to_blockhash(clients, map));
  ASSERT_FALSE(latest.has_value());
  EXPECT_EQ(latest.error().message(), "All requests failed after retries");
  EXPECT_EQ(capture.messages(TARGET, log::Level::Warn).size(), 3u);

  // A chosen answer whose blockhash is not 32 bytes of base58 fails the refresh, even with a
  // good answer from another node.
  primary->set_slot(2000);
  primary->set_latest_blockhash("not-base58", 1);
  auto bad = run_awaitable(refresh_slot_to_blockhash(clients, map));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), R"(Invalid blockhash "not-base58")");
  // The failed refresh writes nothing to the map.
  EXPECT_FALSE((*map.try_read())->contains(2000));
}

TEST(BlockhashProvider, PruningKeeps200EntriesAndNothingWithin118Slots) {
  struct Case {
    std::uint64_t first;  // entries at first, first + 1, ...
    std::size_t count;
    std::uint64_t new_slot;
    std::uint64_t smallest_after;
    std::size_t size_after;
  };
  const std::vector<Case> cases = {
      {1000, 201, 2000, 1001, 201},  // 201 entries: the smallest goes
      {1000, 200, 2000, 1000, 201},  // 200 entries: nothing goes
      {1000, 250, 1150, 1033, 217},  // only entries at or below new - 118 go; 1150 replaced
      {1000, 250, 1300, 1050, 201},  // down to 200 entries, then the insert
      {1100, 250, 1210, 1100, 250},  // every entry within 118 slots: nothing goes; 1210 replaced
      {0, 250, 100, 0, 250},         // a new slot below 118: nothing goes; 100 replaced
  };
  for (const Case& c : cases) {
    SlotToBlockhash map;
    for (std::uint64_t i = 0; i < c.count; ++i) map.emplace(c.first + i, entry(c.first + i));
    // entry(1) marks the new value, so the last check proves the entry at new_slot was inserted or
    // replaced.
    insert_pruned(map, c.new_slot, entry(1));
    EXPECT_EQ(map.begin()->first, c.smallest_after) << c.new_slot << " " << c.count;
    EXPECT_EQ(map.size(), c.size_after) << c.new_slot << " " << c.count;
    EXPECT_EQ(map.at(c.new_slot), entry(1));
  }
}

TEST(BlockhashProvider, LookupsBySlotsToExpiry) {
  const SlotToBlockhash map = map_of({1000, 1003, 1120});
  struct Case {
    std::optional<std::uint8_t> slots;
    std::string expected;  // the slot's tag, or the error
  };
  // With entries 1000, 1003 and 1120: nullopt and 118 reach the newest entry. Slots 0 and 1 give
  // targets 1002 and 1003, both of which find 1003.
  const std::vector<Case> cases = {
      {std::nullopt, "1120"},
      {118, "1120"},
      {0, "1003"},
      {1, "1003"},
      {119, "Slots to expiry is too large"},
      {255, "Slots to expiry is too large"},
  };
  for (const Case& c : cases) {
    auto found = find_blockhash(map, c.slots);
    const std::string got =
        found ? std::to_string(found->last_valid_block_height - 150) : found.error().message();
    EXPECT_EQ(got, c.expected) << (c.slots ? *c.slots : -1);
  }
  for (std::optional<std::uint8_t> s :
       {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(0),
        std::optional<std::uint8_t>(119)}) {
    // An empty map fails first, even when the slot count is too large.
    EXPECT_EQ(find_blockhash({}, s).error().message(), "Missing latest blockhash");
  }
  // A young chain: the target saturates at 0 instead of wrapping round.
  EXPECT_EQ(find_blockhash(map_of({5, 10}), 0)->last_valid_block_height, 155u);

  SlotToBlockhashAndBlockHeight shared(map);
  // The locked path gives the same result as find_blockhash with slots 0: entry 1003, height 1153.
  EXPECT_EQ(run_awaitable(get_blockhash_with_metadata(shared, 0))->last_valid_block_height, 1153u);
}

TEST(BlockhashProvider, TheHealthFormGivesWholeMillisecondsSinceTheEpoch) {
  BlockhashWithMetadata blockhash = entry(3);
  blockhash.fetched_at = std::chrono::system_clock::time_point(2500ms);
  TimestampedBlockhash text = timestamped_text(blockhash);
  EXPECT_EQ(text.blockhash, NodeDouble::derived_blockhash(3));
  EXPECT_EQ(text.last_valid_block_height, 153u);
  EXPECT_TRUE(text.fetched_at_ms == 2500);
  blockhash.fetched_at = std::chrono::system_clock::time_point(2500999us);
  EXPECT_TRUE(timestamped_text(blockhash).fetched_at_ms == 2500);
  // A time before the epoch gives 0, not a negative or wrapped value.
  blockhash.fetched_at = std::chrono::system_clock::time_point(-1s);
  EXPECT_TRUE(timestamped_text(blockhash).fetched_at_ms == 0);
}

TEST(BlockhashProvider, RouterSetUpStartsTheMapWithThePrimarysBlockhashOrFails) {
  auto node = start_node(4242);
  auto client = solana::rpc::RpcClient::new_http(node->url());
  FakeRetryClock clock;
  // Dropped answers are retried under the fake clock until one succeeds. The map then holds the
  // primary's single entry at context slot 4242.
  node->inject_fault("getLatestBlockhash", NodeFault::drop(), 3);
  auto map = run_awaitable(new_slot_to_blockhash_and_block_height(*client, clock));
  ASSERT_TRUE(map.has_value()) << map.error().full_message();
  const auto guard = (*map)->try_read();
  ASSERT_EQ((*guard)->size(), 1u);
  EXPECT_EQ((*guard)->at(4242).blockhash, derived(4242));

  // Once the retry limit passes, the node's RPC error is returned with its message unchanged.
  node->inject_fault("getLatestBlockhash", NodeFault::rpc_error(-32005, "Node is behind"), 0);
  auto failed = run_awaitable(new_slot_to_blockhash_and_block_height(*client, clock));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "RPC response error -32005: Node is behind");
}

TEST(BlockhashProvider, TheLoopSeedsSignalsOnceAndWarnsAfter45SecondsWithoutABlockhash) {
  auto node = start_node(1000);
  auto clients = blockhash_rpc_clients(node->url(), {});
  BlockhashProvider provider;
  provider.clients = clients;
  provider.primary = clients[0];
  provider.map = std::make_shared<SlotToBlockhashAndBlockHeight>();
  int ready = 0;
  provider.on_ready = [&] { ++ready; };
  FakeRetryClock clock;
  provider.clock = &clock;

  // Seeding, then one refresh (the first tick comes at once), then the loop is stopped.
  log::LogCapture capture(TARGET);
  // The first sleep ends the loop. Since the first tick is due at once, exactly one refresh runs
  // after the seeding.
  clock.cancel_sleeps_after(0);
  run_awaitable(blockhash_provider_loop(provider));
  EXPECT_EQ(ready, 1);
  // Seeded 933 to 1000; the refresh's slot 1000 replaces its entry.
  EXPECT_EQ((*provider.map->try_read())->size(), 68u);
  EXPECT_EQ(node->request_count("getLatestBlockhash"), 1u);
  // One getBlock per seeded slot.
  EXPECT_EQ(node->request_count("getBlock"), 68u);

  // Then the node stops answering for 25 ticks of 2 s (50 s).
  capture.clear();
  // A fresh clock restarts time. Seeding runs again, which is why on_ready reaches 2.
  FakeRetryClock later;
  provider.clock = &later;
  node->inject_fault("getLatestBlockhash", NodeFault::rpc_error(-32005, "Node is behind"), 0);
  // 25 sleeps allow 26 refreshes, at 0 s to 50 s in steps of 2 s. The stale check first passes at
  // 46 s and then resets, so one error line is logged.
  later.cancel_sleeps_after(25);
  run_awaitable(blockhash_provider_loop(provider));
  EXPECT_EQ(ready, 2);
  EXPECT_THAT(capture.messages(TARGET, log::Level::Error),
              ElementsAre("Could not fetch a blockhash within 45s, transaction lifetime will "
                          "reduce or fail"));
  const auto warnings = capture.messages(TARGET, log::Level::Warn);
  EXPECT_EQ(warnings.size(), 2u * 26u);  // per tick: the node's error and the failed cycle
  EXPECT_EQ(warnings.back(), "blockhash fetch failed: All requests failed after retries");
}

}  // namespace
}  // namespace kestrom::core
