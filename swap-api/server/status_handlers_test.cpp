/*
 * Tests the status handlers against a default-constructed core::Router that each test fills in
 * step by step, checking exact statuses, bodies and headers. Coverage spans version, markets,
 * labels, indexed route maps, market and token lookups, and the blockhash and health answers of an
 * empty router. Coroutine handlers are driven to completion with run_awaitable. In the market
 * test, a second thread runs get_market while the test holds the lookup-table write lock, showing
 * that the handler waits for the writer and then sees what it wrote.
 */
#include "swap-api/server/status_handlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/async_rw_lock.h"
#include "base/testing/run_awaitable.h"
#include "core/router/address_lookup_table_cache.h"
#include "core/testing/test_amm.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {
namespace {

using kestrom::testing::run_awaitable;

TEST(StatusHandlers, VersionAnswersTheCommit) {
  // Any commit text is echoed back; the content type carries no charset suffix.
  const HttpAnswer answer = get_version("0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, R"({"commitHash":"0123456789abcdef0123456789abcdef01234567"})");
}

TEST(StatusHandlers, MarketsListsEveryPoolWithMetadata) {
  core::Router router;
  // A fresh router has an empty metadata map, so the answer is an empty JSON array.
  EXPECT_EQ(get_markets(router).body, "[]");
  const solana::Pubkey a = *solana::Pubkey::from_base58("11111111111111111111111111111111");
  // A default AmmMetadata is enough because get_markets reads only the keys.
  router.amm_key_to_amm_metadata_map->insert(a, core::AmmMetadata{});
  EXPECT_EQ(get_markets(router).body, R"(["11111111111111111111111111111111"])");
}

TEST(StatusHandlers, ProgramIdToLabel) {
  core::Router router;
  EXPECT_EQ(get_program_id_to_label(router).body, "{}");
  // The label map holds strings, and each entry becomes one member keyed by the program id.
  router.program_id_to_label.emplace("675kPX9MHTjS2zt1qfr1NYHuzeLXfQM9H24wFSUt1Mp8", "Raydium");
  EXPECT_EQ(get_program_id_to_label(router).body,
            R"({"675kPX9MHTjS2zt1qfr1NYHuzeLXfQM9H24wFSUt1Mp8":"Raydium"})");
}

// The first loop runs with no maps: an empty query answers 400 NOT_SUPPORTED, but an unreadable
// flag still answers 500 because flags are parsed first.
TEST(StatusHandlers, IndexedRouteMapChoosesByFlagsAfterReadingThem) {
  core::Router router;
  struct Case {
    std::string query;
    unsigned status;
    std::string body;
  };
  const std::string disabled =
      R"({"error":"Indexed route maps are disabled","errorCode":"NOT_SUPPORTED"})";
  const std::string bad_flag =
      R"({"error":"Query parameter onlyDirectRoutes cannot be parsed: ParseBoolError"})";
  for (const Case& c :
       std::vector<Case>{{"", 400, disabled}, {"onlyDirectRoutes=yes", 500, bad_flag}}) {
    const HttpAnswer answer = get_indexed_route_map(router, c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
  }

  const solana::Pubkey a = *solana::Pubkey::from_base58("11111111111111111111111111111111");
  auto maps = std::make_shared<core::IndexedRouteMaps>();
  // hop_1 holds one mint with no neighbours, and hop_2 holds the same key twice with index 0
  // pointing at index 1, so each map serializes to a distinct body.
  maps->hop_1 = core::IndexedRouteMap{{a}, {{0, {}}}};
  maps->hop_2 = core::IndexedRouteMap{{a, a}, {{0, {1}}}};
  maps->hop_default = core::IndexedRouteMap{{}, {}};
  router.indexed_route_maps = maps;
  const std::string hop_1 =
      R"({"mintKeys":["11111111111111111111111111111111"],"indexedRouteMap":{"0":[]}})";
  const std::string hop_2 =
      R"({"mintKeys":["11111111111111111111111111111111","11111111111111111111111111111111"],"indexedRouteMap":{"0":[1]}})";
  for (const Case& c :
       std::vector<Case>{{"onlyDirectRoutes=true&asLegacyTransaction=true", 200, hop_1},
                         {"asLegacyTransaction=true", 200, hop_2},
                         {"onlyDirectRoutes=false", 200, R"({"mintKeys":[],"indexedRouteMap":{}})"},
                         {"onlyDirectRoutes=1", 500, bad_flag}}) {
    const HttpAnswer answer = get_indexed_route_map(router, c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
    // Every successful answer must carry exactly one header, cache-control max-age=300.
    if (answer.status == 200) {
      ASSERT_EQ(answer.headers.size(), 1u);
      EXPECT_EQ(answer.headers[0].first, "cache-control");
      EXPECT_EQ(answer.headers[0].second, "max-age=300");
    }
  }
}

TEST(StatusHandlers, MarketWithoutMetadataOrLookupTables) {
  core::Router router;
  kestrom::testing::TestAmmConfig config;
  // from_seed_text gives repeatable, distinct keys for the pool and its two mints.
  config.key = solana::Pubkey::from_seed_text("status handlers pool");
  config.mint_a = solana::Pubkey::from_seed_text("status handlers mint a");
  config.mint_b = solana::Pubkey::from_seed_text("status handlers mint b");
  router.amm_key_to_amm_map->map.insert(config.key, kestrom::testing::TestAmm::shared(config));
  const std::string query = "address=" + config.key.to_base58();
  // start is the fixed part of the body; the remaining three fields change across the steps below.
  const std::string start = R"({"label":"Test AMM","programId":")" + config.program_id.to_base58() +
                            R"(","mints":[")" + config.mint_a.to_base58() + R"(",")" +
                            config.mint_b.to_base58() + R"("],)";
  // No metadata entry and no lookup-table cache: every optional value is null.
  HttpAnswer answer = run_awaitable(get_market(router, query));
  // With neither metadata nor a cache, the pool's own fields still answer 200 and the optional
  // fields are null.
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body,
            start + R"("routingGroup":null,"addressLookupTableAddress":null,"accountsLen":null})");

  // This metadata has 12 swap accounts and routing group FullLiquidIntermediate; accountsLen
  // serializes as the string "12".
  router.amm_key_to_amm_metadata_map->insert(
      config.key, core::AmmMetadata{{}, 12, core::RoutingGroup::FullLiquidIntermediate, false});
  // An empty cache makes the lookup run but find nothing, so addressLookupTableAddress stays null.
  router.address_lookup_table_cache =
      std::make_shared<AsyncRwLock<core::AddressLookupTableCache>>();
  answer = run_awaitable(get_market(router, query));
  EXPECT_EQ(answer.body, start + R"("routingGroup":"FullLiquidIntermediate",)"
                                 R"("addressLookupTableAddress":null,"accountsLen":"12"})");

  // A writer holding the lookup-table cache delays the answer until it lets go, and the answer
  // then holds what it wrote.
  const solana::Pubkey table = solana::Pubkey::from_seed_text("status handlers table");
  std::future<HttpAnswer> waiting;
  {
    // try_write takes the write lock without waiting; it succeeds here because no reader holds the
    // lock.
    auto writer = router.address_lookup_table_cache->try_write();
    ASSERT_TRUE(writer);
    waiting =
        std::async(std::launch::async, [&] { return run_awaitable(get_market(router, query)); });
    // Receiving no answer within 50 ms shows get_market is suspended on the read lock rather than
    // answering without it.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    (*writer)->market_to_lookup_table.emplace(config.key, table);
  }
  // Leaving the block releases the writer, and the pending read then sees the inserted table
  // address.
  EXPECT_EQ(waiting.get().body, start +
                                    R"("routingGroup":"FullLiquidIntermediate",)"
                                    R"("addressLookupTableAddress":")" +
                                    table.to_base58() + R"(","accountsLen":"12"})");
}

TEST(StatusHandlers, TokensAndBlockhashOfAnEmptyRouter) {
  core::Router router;
  EXPECT_EQ(get_tokens(router).body, "[]");
  // An unknown mint has no neighbours, so it counts as not tradable.
  EXPECT_EQ(get_token(router, "address=11111111111111111111111111111111").body,
            R"({"tradable":false})");
  // No blockhash provider yet: the cache counts as empty.
  EXPECT_EQ(run_awaitable(get_blockhash(router, "")).body,
            R"({"error":"Missing latest blockhash"})");
  // The health check passes on a fresh router, so health reaches the blockhash lookup and fails
  // there with the same error as /blockhash.
  EXPECT_EQ(run_awaitable(get_health(router)).body, R"({"error":"Missing latest blockhash"})");
  // A key given twice is a query the extractor cannot read.
  const HttpAnswer twice = get_token(router, "address=a&address=b");
  EXPECT_EQ(twice.status, 400u);
  EXPECT_EQ(twice.content_type, "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace kestrom::api
