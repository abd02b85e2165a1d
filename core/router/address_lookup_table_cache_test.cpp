/*
 * Tests loading, lookup and merging of the lookup table cache against an in-process RPC node
 * double. Each Fixture starts its own node, points an HTTP RpcClient at its URL and hands load a
 * fake retry clock in place of the real one. Fixture::load drives the coroutine through
 * run_awaitable and returns its result. Tests seed table accounts with put_account, then check the
 * cache's two maps, the requests the node received and the log lines captured under the cache's
 * target.
 */
#include "core/router/address_lookup_table_cache.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/fake_retry_clock.h"
#include "base/testing/run_awaitable.h"
#include "solana/address_lookup_table.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using solana::Account;
using solana::AddressLookupTable;
using solana::Pubkey;
using solana::rpc::RpcClient;
using solana::rpc::testing::NodeDouble;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Tests compare keys built from the same name in different places, so equal names must give equal
// keys.
Pubkey key(const std::string& name) {
  return Pubkey::from_seed_text("alt cache " + name);
}

const Pubkey LOOKUP_TABLE_PROGRAM = Pubkey::from_seed_text("alt cache lookup table program");

// The default deactivation slot, UINT64_MAX, is what the deactivation test treats as active;
// UINT64_MAX - 1 is treated as deactivating.
Account table_account(std::vector<Pubkey> addresses, std::uint64_t deactivation_slot = UINT64_MAX) {
  AddressLookupTable table;
  table.meta.deactivation_slot = deactivation_slot;
  table.addresses = std::move(addresses);
  Account account;
  account.lamports = 1;
  account.data = table.serialize();
  account.owner = LOOKUP_TABLE_PROGRAM;
  return account;
}

struct Fixture {
  // The node is started before the client because the client needs its URL, and member order fixes
  // that order.
  std::unique_ptr<NodeDouble> node = std::move(NodeDouble::start().value());
  std::shared_ptr<RpcClient> client = RpcClient::new_http(node->url());
  kestrom::testing::FakeRetryClock clock;

  Result<AddressLookupTableCache> load(MarketToLookupTable markets) {
    return kestrom::testing::run_awaitable(
        load_address_lookup_table_cache(*client, std::move(markets), clock));
  }
};

TEST(AddressLookupTableCache, LoadsEachNamedTableOnceAndKeepsEveryMarket) {
  log::LogCapture capture{std::string(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET)};
  Fixture f;
  const Pubkey shared = key("shared"), own = key("own"), missing = key("missing");
  f.node->put_account(shared, table_account({key("a"), key("b")}));
  f.node->put_account(own, table_account({key("c")}));
  // Two pools share one table, one has its own, and one names a table the node does not hold. That
  // gives three distinct addresses to request and two tables to decode.
  const MarketToLookupTable markets = {{key("pool 1"), shared},
                                       {key("pool 2"), shared},
                                       {key("pool 3"), own},
                                       {key("pool 4"), missing}};

  auto cache = f.load(markets);
  ASSERT_TRUE(cache) << cache.error().message();
  EXPECT_EQ(cache->market_to_lookup_table, markets);
  // The missing table is absent here, while pool 4 still appears in the market map checked above.
  ASSERT_EQ(cache->lookup_tables.size(), 2u);
  EXPECT_EQ(cache->lookup_tables.at(shared), (LookupTableAccount{shared, {key("a"), key("b")}}));
  // Three distinct tables in one request.
  ASSERT_EQ(f.node->request_count("getMultipleAccounts"), 1u);
  // The single request's first parameter is its key list; three keys show that the shared table
  // was asked for once.
  EXPECT_EQ(f.node->requests()[0].params.elements()[0].elements().size(), 3u);

  // The pools' tables, each once; a pool without a table or with a missing one adds nothing.
  const std::vector<Pubkey> pools = {key("pool 1"), key("pool 2"), key("pool 4"), key("no table")};
  // Pools 1 and 2 both resolve to `shared`, pool 4's table is not cached, and "no table" is not in
  // the map, so one account comes back.
  const auto accounts = cache->get_address_lookup_table_accounts(pools);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].key, shared);
  const std::vector<Pubkey> no_tables = {key("no table"), key("pool 4")};
  EXPECT_THAT(cache->get_address_lookup_table_accounts(no_tables), IsEmpty());

  const auto info =
      capture.messages(std::string(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET), log::Level::Info);
  // Every table is active, so no deactivation line appears among the info messages.
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0], "Loading AddressLookupTableCache...");
  EXPECT_EQ(info[1], "Fetching 3 address lookup tables");
  EXPECT_THAT(info[2], ::testing::StartsWith("Update 2 ALTs into the AddressLookupTableCache in "));
}

TEST(AddressLookupTableCache, DropsDeactivatingAndUndecodableTables) {
  log::LogCapture capture{std::string(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET)};
  const std::string target(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET);
  Fixture f;
  const Pubkey active = key("active"), deactivating = key("deactivating"), odd = key("odd");
  f.node->put_account(active, table_account({key("a")}, UINT64_MAX));
  f.node->put_account(deactivating, table_account({key("a")}, UINT64_MAX - 1));
  Account odd_account = table_account({key("a"), key("b")});
  // The extra byte makes the data fail to decode, which produces the error line checked below.
  odd_account.data.push_back(0);  // 56 + 65 bytes
  f.node->put_account(odd, odd_account);

  // Each pool names a different table, and only the active, decodable one should be cached.
  auto cache = f.load({{key("p1"), active}, {key("p2"), deactivating}, {key("p3"), odd}});
  ASSERT_TRUE(cache) << cache.error().message();
  ASSERT_EQ(cache->lookup_tables.size(), 1u);
  EXPECT_EQ(cache->lookup_tables.at(active).addresses, std::vector<Pubkey>{key("a")});
  EXPECT_THAT(capture.messages(target, log::Level::Error),
              ElementsAre(fmt::format("Could not deserialize ALT {}: invalid account data for "
                                      "instruction",
                                      odd)));
  EXPECT_THAT(capture.messages(target, log::Level::Info),
              ::testing::Contains(fmt::format(
                  "There are 1 deactivating ALTs, drop them from the cache: [{}]", deactivating)));
}

TEST(AddressLookupTableCache, AnEmptyMapFetchesNothing) {
  log::LogCapture capture{std::string(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET)};
  Fixture f;
  // Empty input must return a success, not an error.
  auto cache = f.load({});
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->market_to_lookup_table.empty());
  EXPECT_TRUE(cache->lookup_tables.empty());
  EXPECT_EQ(f.node->total_request_count(), 0u);
  EXPECT_THAT(capture.messages(std::string(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET)),
              ElementsAre("No address lookup table keys, skip fetching"));
}

TEST(AddressLookupTableCache, AFailedFetchFailsTheLoad) {
  Fixture f;
  f.node->put_account(key("t"), table_account({key("a")}));
  // The fault on getMultipleAccounts must surface as a failed load, not as a cache with missing
  // tables.
  f.node->inject_fault("getMultipleAccounts",
                       solana::rpc::testing::NodeFault::rpc_error(-32005, "Node is behind"), 0);
  EXPECT_FALSE(f.load({{key("p"), key("t")}}));
}

TEST(AddressLookupTableCache, MergeAddsAndReplaces) {
  AddressLookupTableCache cache;
  cache.market_to_lookup_table = {{key("p1"), key("t1")}, {key("p2"), key("t1")}};
  cache.lookup_tables = {{key("t1"), {key("t1"), {key("a")}}}};
  AddressLookupTableCache other;
  // p2 moves from t1 to t2 and p3 is new, so the merge both replaces and adds market entries.
  other.market_to_lookup_table = {{key("p2"), key("t2")}, {key("p3"), key("t2")}};
  // Another t1 with no addresses tests that a table already cached is replaced, not kept.
  other.lookup_tables = {{key("t2"), {key("t2"), {key("b")}}}, {key("t1"), {key("t1"), {}}}};
  cache.merge(std::move(other));
  EXPECT_EQ(cache.market_to_lookup_table,
            (MarketToLookupTable{
                {key("p1"), key("t1")}, {key("p2"), key("t2")}, {key("p3"), key("t2")}}));
  EXPECT_TRUE(cache.lookup_tables.at(key("t1")).addresses.empty());
  const std::vector<Pubkey> pools = {key("p1"), key("p2"), key("p3")};
  std::vector<Pubkey> tables;
  for (const auto& t : cache.get_address_lookup_table_accounts(pools)) tables.push_back(t.key);
  // p1 resolves to t1 while p2 and p3 both resolve to t2, so exactly two distinct tables come
  // back.
  EXPECT_THAT(tables, UnorderedElementsAre(key("t1"), key("t2")));
}

}  // namespace
}  // namespace kestrom::core
