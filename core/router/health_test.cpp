/*
 * Tests the health rule on fixed numbers and on a router's own counters, then the cached token
 * list and the key-removal helper.
 */
#include "core/router/health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/router/quote_task.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(IsRouterHealthy, OnlyAFullPoolWithoutARecentPostingIsUnhealthy) {
  // A fixed `now` makes every case independent of the real clock.
  constexpr std::uint64_t now = 1'700'000'000;
  struct Case {
    std::uint64_t running;
    std::size_t threads;
    std::uint64_t last_quote;
    bool healthy;
  };
  // 10 s is exactly at the limit: now - 10 + 10 == now, so it is still healthy. 11 s falls one
  // second short. A free thread passes even when the last posting is an hour old.
  const Case cases[] = {
      {4, 4, now - 10, true},    // every thread busy, posted 10 s ago
      {4, 4, now - 11, false},   // every thread busy, nothing posted for 11 s
      {3, 4, now - 3600, true},  // a thread free
      {0, 4, 0, true},           // right after start-up
      {4, 4, now + 5, true},     // a posting stamped after `now` (clocks read apart)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_router_healthy(c.running, c.threads, c.last_quote, now), c.healthy)
        << c.running << "/" << c.threads << " last " << (now - c.last_quote) << " s ago";
  }
}

TEST(IsRouterHealthy, ReadsTheRoutersCounters) {
  Router router;
  EXPECT_TRUE(is_router_healthy(router));  // no pool yet
  // The pool has two threads and the counter starts at 0, so a thread is free.
  router.thread_pool = std::make_shared<QuotePool>(2);
  EXPECT_TRUE(is_router_healthy(router));  // nothing running
  // Storing 2 makes both threads count as busy without running any job, so only the timestamp
  // decides.
  router.running_quote_count->store(2);
  router.last_quote_unix_timestamp->store(unix_timestamp_now());
  EXPECT_TRUE(is_router_healthy(router));
  // Sixty seconds back is well past the 10-second allowance, so a full pool with that timestamp is
  // unhealthy.
  router.last_quote_unix_timestamp->store(unix_timestamp_now() - 60);
  EXPECT_FALSE(is_router_healthy(router));
}

TEST(TokensHelper, ListsEveryRoutedMintAndCachesItsText) {
  Router router;
  const Pubkey a = Pubkey::from_seed_text("tokens a"), b = Pubkey::from_seed_text("tokens b");
  kestrom::testing::TestAmmConfig config;
  config.key = Pubkey::from_seed_text("tokens pool");
  config.mint_a = a;
  config.mint_b = b;
  const amm::SharedAmm pool = kestrom::testing::TestAmm::shared(config);
  // Segments with no pools give no mints and write nothing to the cache.
  EXPECT_TRUE(tokens_helper(router).empty());
  router.token_route_segments->insert_amms({&pool, 1}, false);
  EXPECT_THAT(tokens_helper(router), UnorderedElementsAre(a.to_base58(), b.to_base58()));
  // The first call stores each mint's text in the context.
  EXPECT_EQ(router.quote_multiple_context->get(a), a.to_base58());
  // Later calls read the cached texts and give the same set.
  EXPECT_EQ(tokens_helper(router), tokens_helper(router));
}

TEST(RemoveKeys, RemovesTheSetsTextsKeepingOrder) {
  std::vector<std::string> keys = {"x", "y", "z"};
  remove_keys(keys, {});
  EXPECT_THAT(keys, ElementsAre("x", "y", "z"));
  // A text that is not in `keys` is ignored.
  remove_keys(keys, {"y", "absent"});
  EXPECT_THAT(keys, ElementsAre("x", "z"));
}

}  // namespace
}  // namespace kestrom::core
