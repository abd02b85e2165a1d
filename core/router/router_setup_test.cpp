/*
 * Tests the router set-up steps against test pools and an in-process node double. Pools are
 * PoolReading instances built by pool(), and their account lists drive the pool/account maps. The
 * join tests use Node, which seeds the double with two token mints, one system-owned account and a
 * lookup table. Node then runs router_setup_join to completion with run_awaitable and a fake retry
 * clock. RefusingSender sits between client and node to make the request for one key fail only
 * after another request has been answered.
 */
#include "core/router/router_setup.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "base/testing/fake_retry_clock.h"
#include "base/testing/run_awaitable.h"
#include "core/testing/test_amm.h"
#include "core/testing/token_accounts.h"
#include "solana/address_lookup_table.h"
#include "solana/program_ids.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using solana::Account;
using solana::Pubkey;
using solana::rpc::RpcClient;
using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The same name always yields the same key; tests rely on this when they call key("table") again
// to look up stored entries.
Pubkey key(const std::string& name) {
  return Pubkey::from_seed_text("router setup " + name);
}

const Pubkey A = key("mint A"), B = key("mint B"), C = key("mint C");

// A test pool that also reads the accounts it is given.
class PoolReading final : public kestrom::testing::TestAmm {
 public:
  PoolReading(kestrom::testing::TestAmmConfig config, std::vector<Pubkey> accounts)
      : TestAmm(std::move(config)), accounts_(std::move(accounts)) {}
  std::vector<Pubkey> get_accounts_to_update() const override { return accounts_; }
  // The clone copies accounts_ too, so a cloned pool reads the same accounts.
  amm::AmmPtr clone_boxed() const override { return std::make_unique<PoolReading>(*this); }

 private:
  std::vector<Pubkey> accounts_;
};

// The label lets a test tell apart two pools that share one key.
amm::SharedAmm pool(const Pubkey& pool_key, const Pubkey& x, const Pubkey& y,
                    std::vector<Pubkey> accounts, std::string label = "Test AMM") {
  kestrom::testing::TestAmmConfig config;
  config.key = pool_key;
  config.mint_a = x;
  config.mint_b = y;
  config.label = std::move(label);
  return std::make_shared<const PoolReading>(std::move(config), std::move(accounts));
}

// A key missing from the map reads as an empty set rather than failing.
PubkeySet set_of(const ConcurrentMap<Pubkey, PubkeySet>& map, const Pubkey& k) {
  return map.get(k).value_or(PubkeySet{});
}

TEST(ComputeRouterIndexes, LinksPoolsAndAccountsBothWays) {
  const Pubkey p1 = key("pool 1"), p2 = key("pool 2");
  const Pubkey vault = key("vault"), shared = key("shared oracle");
  ConcurrentRoutingGroupMap groups;
  groups.insert(p2, RoutingGroup::Full);
  // Only p2 has a routing group, so p1 must fall back to Simple.
  const RouterIndexes indexes = compute_router_indexes(
      {pool(p1, A, B, {p1, shared}), pool(p2, B, C, {p2, vault, shared})}, false, groups);

  EXPECT_THAT(indexes.mints, UnorderedElementsAre(A, B, C));
  EXPECT_THAT(set_of(*indexes.account_key_to_amm_keys_map, shared), UnorderedElementsAre(p1, p2));
  EXPECT_THAT(set_of(*indexes.account_key_to_amm_keys_map, vault), UnorderedElementsAre(p2));
  EXPECT_THAT(set_of(*indexes.amm_key_to_account_keys_map, p2),
              UnorderedElementsAre(p2, vault, shared));
  // Four account keys: p1, p2, vault and shared; shared is counted once though both pools read it.
  EXPECT_EQ(indexes.account_key_to_amm_keys_map->size(), 4u);
  // Every pool has its metadata, with its routing group or Simple.
  EXPECT_EQ(indexes.amm_key_to_amm_metadata_map->get(p1)->routing_group, RoutingGroup::Simple);
  EXPECT_EQ(indexes.amm_key_to_amm_metadata_map->get(p2)->routing_group, RoutingGroup::Full);
  EXPECT_EQ(indexes.amm_key_to_amm_map->map.size(), 2u);
  EXPECT_EQ(indexes.amm_key_to_amm_map->context_slot(), 0u);
  // Segments are stored under both orders of a pool's mints, so B→C and C→B each list p2.
  EXPECT_THAT(*indexes.token_route_segments->pool_keys(B, C), ::testing::ElementsAre(p2));
  EXPECT_THAT(*indexes.token_route_segments->pool_keys(C, B), ::testing::ElementsAre(p2));
  EXPECT_FALSE(indexes.indexed_route_maps);
}

TEST(ComputeRouterIndexes, ALaterPoolOfTheSameKeyWinsTheMapButBothAreSegments) {
  const Pubkey p = key("pool");
  // Same key p, mints A-B then B-C: the map keeps "second" and the segments keep both pairs. The
  // account set for p unions {p} and {p, other}, and the metadata is keyed by pool so it has one
  // entry.
  const RouterIndexes indexes = compute_router_indexes(
      {pool(p, A, B, {p}, "first"), pool(p, B, C, {p, key("other")}, "second")}, false, {});
  ASSERT_EQ(indexes.amm_key_to_amm_map->map.size(), 1u);
  EXPECT_EQ((*indexes.amm_key_to_amm_map->map.get(p))->label(), "second");
  EXPECT_THAT(*indexes.token_route_segments->pool_keys(A, B), ::testing::ElementsAre(p));
  EXPECT_THAT(*indexes.token_route_segments->pool_keys(B, C), ::testing::ElementsAre(p));
  EXPECT_THAT(set_of(*indexes.amm_key_to_account_keys_map, p),
              UnorderedElementsAre(p, key("other")));
  EXPECT_EQ(indexes.amm_key_to_amm_metadata_map->size(), 1u);
}

TEST(ComputeRouterIndexes, IndexedRouteMapsOnlyWhenEnabled) {
  log::LogCapture capture{std::string(ROUTER_SETUP_LOG_TARGET)};
  const std::string target(ROUTER_SETUP_LOG_TARGET);
  const RouterIndexes off = compute_router_indexes({pool(key("p"), A, B, {})}, false, {});
  EXPECT_FALSE(off.indexed_route_maps);
  // With the flag off nothing is timed, so no line is logged.
  EXPECT_THAT(capture.lines(target), IsEmpty());

  const RouterIndexes on = compute_router_indexes({pool(key("p"), A, B, {})}, true, {});
  ASSERT_TRUE(on.indexed_route_maps);
  // One A-B pool gives two mints at hop 1.
  EXPECT_EQ(on.indexed_route_maps->hop_1.mint_keys.size(), 2u);
  const auto info = capture.messages(target, log::Level::Info);
  ASSERT_EQ(info.size(), 1u);
  // Two digits after the point, matching the precision passed to duration_text_fixed.
  EXPECT_THAT(info[0], ::testing::MatchesRegex(
                           "Computing indexed route maps: [0-9]+\\.[0-9]{2}(s|ms|µs|ns)"));

  // With no pools every map is still built, only empty, and the flag still yields non-null indexed
  // maps.
  const RouterIndexes empty = compute_router_indexes({}, true, {});
  EXPECT_THAT(empty.mints, IsEmpty());
  EXPECT_EQ(empty.amm_key_to_amm_map->map.size(), 0u);
  ASSERT_TRUE(empty.indexed_route_maps);
  EXPECT_THAT(empty.indexed_route_maps->hop_default.mint_keys, IsEmpty());
}

// The node double behind a client, with the mints and tables of one set-up.
struct Node {
  // value() fails the test at construction if the double cannot start.
  std::unique_ptr<NodeDouble> node = std::move(NodeDouble::start().value());
  std::shared_ptr<RpcClient> client = RpcClient::new_http(node->url());
  kestrom::testing::FakeRetryClock clock;

  Node() {
    using kestrom::testing::mint_data;
    using kestrom::testing::program_account;
    // A is a classic token mint and B a Token-2022 mint with a transfer-fee config. C holds mint
    // data but is owned by the system program, so it must not count as a mint.
    node->put_account(A, program_account(mint_data(), solana::TOKEN_PROGRAM_ID));
    node->put_account(B, program_account(mint_data(kestrom::testing::TransferFeeConfigFixture{}),
                                         solana::TOKEN_2022_PROGRAM_ID));
    node->put_account(C, program_account(mint_data(), solana::SYSTEM_PROGRAM_ID));
    solana::AddressLookupTable table;
    table.addresses = {A, B};
    // The table lists A and B; its key is what the markets in the join tests point to.
    node->put_account(key("table"), program_account(table.serialize(), key("alt program")));
  }

  // `through` sends requests by another client while the node, its counts and the clock stay the
  // same.
  Result<RouterSetupJoin> join(std::vector<Pubkey> mints, MarketToLookupTable markets,
                               RpcClient* through = nullptr) {
    return kestrom::testing::run_awaitable(router_setup_join(
        through ? *through : *client, std::move(mints), std::move(markets), clock));
  }
};

TEST(RouterSetupJoin, LoadsMintsAndLookupTablesTogether) {
  Node n;
  // Four keys go in but two mints come out, since C's owner is no token program and "no account"
  // has no account. The two markets share one table.
  auto joined = n.join({A, B, C, key("no account")},
                       {{key("pool 1"), key("table")}, {key("pool 2"), key("table")}});
  ASSERT_TRUE(joined) << joined.error().message();
  const MintRepository& mints = *joined->mint_repository;
  EXPECT_EQ(mints.len(), 2u);
  EXPECT_EQ(mints.get(A), (MintInfo{solana::TOKEN_PROGRAM_ID, 6, false}));
  EXPECT_EQ(mints.get(B), (MintInfo{solana::TOKEN_2022_PROGRAM_ID, 6, true}));
  EXPECT_FALSE(mints.contains(C));
  ASSERT_TRUE(joined->address_lookup_table_cache);
  EXPECT_EQ(joined->address_lookup_table_cache->lookup_tables.at(key("table")).addresses,
            (std::vector<Pubkey>{A, B}));
  EXPECT_EQ(joined->address_lookup_table_cache->market_to_lookup_table.size(), 2u);
  // One request for the mints and one for the table, made concurrently.
  EXPECT_EQ(n.node->request_count("getMultipleAccounts"), 2u);

  MintRepository merged;
  merged.insert(A, MintInfo{solana::TOKEN_2022_PROGRAM_ID, 9, true});
  merged.insert(C, MintInfo{solana::TOKEN_PROGRAM_ID, 2, false});
  // merge lets the fetched A overwrite the stored one (decimals 9 become 6) and keeps C, which the
  // fetch lacks. The decimals end up A 6, B 6, C 2.
  merged.merge(mints);
  EXPECT_EQ(merged.get(A), mints.get(A));
  EXPECT_EQ(merged.decimals_map(),
            (std::unordered_map<Pubkey, std::uint8_t>{{A, 6}, {B, 6}, {C, 2}}));
}

TEST(RouterSetupJoin, WithoutTablesOnlyTheMintsAreFetched) {
  // Captures the table loader's target to show it logs nothing when no market names a table.
  log::LogCapture capture{std::string(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET)};
  Node n;
  auto joined = n.join({A}, {});
  ASSERT_TRUE(joined);
  EXPECT_FALSE(joined->address_lookup_table_cache);
  EXPECT_EQ(joined->mint_repository->len(), 1u);
  EXPECT_EQ(n.node->request_count("getMultipleAccounts"), 1u);
  EXPECT_THAT(capture.lines(), IsEmpty());
}

// Passes requests on to the node, but refuses every request for one key, and only once some
// other request has been answered.
class RefusingSender final : public solana::rpc::RpcSender {
 public:
  // Stored in base58 because the request params carry keys as strings.
  RefusingSender(std::shared_ptr<RpcClient> node, Pubkey refused)
      : node_(std::move(node)), refused_(refused.to_base58()) {}
  boost::asio::awaitable<Result<json::Value>> send(std::string_view method,
                                                   json::Value params) override {
    // params[0] is the key list. A request naming the refused key waits in 1 ms steps, up to
    // 5,000, until another request has been answered, then fails.
    for (const auto& k : params.elements()[0].elements()) {
      if (k.string() != refused_) continue;
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      for (int i = 0; i < 5000 && answered_ == 0; ++i) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      co_return fail("refused");
    }
    auto answer = co_await node_->send(method, std::move(params));
    // Counted only after the node replied, so a refused request cannot end its wait before a real
    // answer.
    ++answered_;
    co_return answer;
  }
  solana::rpc::RpcTransportStats transport_stats() const override { return {}; }
  std::string url() const override { return node_->url(); }

 private:
  std::shared_ptr<RpcClient> node_;
  std::string refused_;
  int answered_ = 0;  // one executor: no lock needed
};

TEST(RouterSetupJoin, AFailedMintFetchFailsTheJoinEvenWhenTheTablesLoad) {
  Node n;
  // With A refused, the mint request for {A, B} waits for the table request, so the join fails
  // only after the table has loaded.
  RpcClient refusing(std::make_shared<RefusingSender>(n.client, A));
  EXPECT_FALSE(n.join({A, B}, {{key("pool"), key("table")}}, &refusing));
  // The table request was answered; the mint requests never reached the node.
  EXPECT_EQ(n.node->request_count("getMultipleAccounts"), 1u);
  // Every request that reached the node had one key, the table; the two-key mint request never
  // arrived.
  for (const auto& request : n.node->requests()) {
    EXPECT_EQ(request.params.elements()[0].elements().size(), 1u);
  }

  // And without tables, a node that keeps failing fails the join.
  n.node->inject_fault("getMultipleAccounts", NodeFault::rpc_error(-32005, "Node is behind"), 0);
  // Without tables the mint fetch is the only task, so its failure alone decides the join.
  EXPECT_FALSE(n.join({A}, {}));
}

}  // namespace
}  // namespace kestrom::core
