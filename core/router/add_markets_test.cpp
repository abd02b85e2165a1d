// Adding and removing markets while the router runs: against a router built from the test market
// file on the node double, with some markets held back to be added later.
#include "core/router/add_markets.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async_rw_lock.h"
#include "base/log.h"
#include "base/testing/fake_retry_clock.h"
#include "base/testing/run_awaitable.h"
#include "base/testing/temp_file.h"
#include "core/router/router_new.h"
#include "core/router/router_setup.h"
#include "core/testing/clock_account.h"
#include "core/testing/market_file.h"
#include "core/testing/test_amm.h"
#include "json/write.h"
#include "solana/program_ids.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using kestrom::testing::run_awaitable;
using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Fills only pubkey, owner and group, so address_lookup_table stays unset.
ServiceMarket service_market(const Market& market, RoutingGroup group) {
  ServiceMarket out;
  out.pubkey = market.pubkey;
  out.owner = market.owner;
  out.routing_group = group;
  return out;
}

// A router over the market file without its last HELD markets.
class AddMarketsTest : public ::testing::Test {
 protected:
  // The number of fixture markets kept out of the initial router so that tests can add them.
  static constexpr std::size_t HELD = 3;

  // The node double serves every fixture account plus the clock sysvar; the market file lists all
  // but the held markets.
  void SetUp() override {
    node_ = NodeDouble::start().value();
    fixture_ = testing::market_fixture();
    for (const auto& [key, account] : fixture_.accounts) node_->put_account(key, account);
    node_->put_account(solana::SYSVAR_CLOCK_ID,
                       testing::clock_account({.unix_timestamp = 1'700'000'000}));
    // The last HELD fixture markets.
    held_.assign(fixture_.markets.end() - HELD, fixture_.markets.end());
    std::vector<Market> loaded(fixture_.markets.begin(), fixture_.markets.end() - HELD);
    std::ofstream(markets_file_.path()) << testing::markets_json(loaded);
    RouterNewInput in;
    in.market_cache_kind.source = MarketCacheKind::File{markets_file_.path()};
    in.rpc_url = node_->url();
    // Router setup retries run on the fake clock. add() below uses add_markets' default clock
    // instead; the failing-fetch test passes retry_clock_ explicitly.
    in.retry_clock = &retry_clock_;
    auto router = run_awaitable(router_new(std::move(in)));
    ASSERT_TRUE(router) << router.error().full_message();
    router_ = std::move(*router);
  }

  Result<std::vector<ServiceMarket>> add(std::vector<ServiceMarket> markets) {
    return run_awaitable(add_markets(router_, std::move(markets)));
  }
  // Membership in the pool map only.
  bool known(const Pubkey& key) { return router_.amm_key_to_amm_map->map.contains(key); }

  kestrom::testing::TempFile markets_file_{"add_markets"};
  std::unique_ptr<NodeDouble> node_;
  testing::MarketFixture fixture_;
  std::vector<Market> held_;
  kestrom::testing::FakeRetryClock retry_clock_;
  Router router_;
};

TEST_F(AddMarketsTest, NewMarketsArePublishedInEveryMap) {
  // The pool map should grow by exactly HELD.
  const std::size_t before = router_.amm_key_to_amm_map->map.size();
  std::vector<ServiceMarket> markets;
  for (const Market& market : held_) markets.push_back(service_market(market, RoutingGroup::Full));

  // A reader running throughout never meets a pool without its metadata, nor a pool in the
  // route segments that is not in the pool map.
  std::atomic<bool> stop = false;
  // Incremented by the reader thread, which runs concurrently with add.
  std::atomic<int> violations = 0;
  std::thread reader([&] {
    while (!stop) {
      for (const Market& market : held_) {
        const bool has_pool = router_.amm_key_to_amm_map->map.contains(market.pubkey);
        // Counts any pool that is visible without its metadata.
        if (has_pool && !router_.amm_key_to_amm_metadata_map->contains(market.pubkey)) ++violations;
      }
      // Every mint pair is checked, and each listed pool must already be in the pool map.
      for (const Pubkey& mint : router_.token_route_segments->mints()) {
        for (const Pubkey& other : router_.token_route_segments->mints()) {
          auto keys = router_.token_route_segments->pool_keys(mint, other);
          if (!keys) continue;
          for (const Pubkey& pool : *keys) {
            if (!router_.amm_key_to_amm_map->map.contains(pool)) ++violations;
          }
        }
      }
    }
  });
  log::LogCapture capture;
  // Subscribing before add gives receiver_count() > 0, so the AddAccounts message is sent.
  auto subscriptions = router_.subscription_command_sender.subscribe();
  auto left = add(markets);
  // The reader stops only after add has returned.
  stop = true;
  reader.join();
  ASSERT_TRUE(left) << left.error().full_message();
  EXPECT_THAT(*left, IsEmpty());
  EXPECT_EQ(violations.load(), 0);

  EXPECT_EQ(router_.amm_key_to_amm_map->map.size(), before + HELD);
  // The read succeeds because add no longer holds the write lock.
  auto accounts = *router_.key_to_account_map->try_read();
  for (const Market& market : held_) {
    ASSERT_TRUE(known(market.pubkey));
    EXPECT_EQ(router_.amm_key_to_amm_metadata_map->get(market.pubkey)->routing_group,
              RoutingGroup::Full);
    const auto pool = *router_.amm_key_to_amm_map->map.get(market.pubkey);
    for (const Pubkey& account : pool->get_accounts_to_update()) {
      EXPECT_TRUE(router_.account_key_to_amm_keys_map->get(account)->contains(market.pubkey));
      EXPECT_TRUE(router_.amm_key_to_account_keys_map->get(market.pubkey)->contains(account));
    }
    // Each market's own account is stored.
    EXPECT_TRUE(accounts->contains(market.pubkey));
    const auto mints = pool->get_reserve_mints();
    // The route segments must link the pool's two reserve mints.
    EXPECT_TRUE(router_.token_route_segments->has_neighbour(mints[0], mints[1]));
    for (const Pubkey& mint : mints) {
      // Every mint the node holds as a mint account is in the repository now.
      const auto on_chain = fixture_.accounts.find(mint);
      // Checked only for mints whose node account parses as mint info.
      if (on_chain != fixture_.accounts.end() && mint_info_from_account(on_chain->second)) {
        EXPECT_TRUE(router_.mint_repository->contains(mint)) << mint.to_base58();
      }
    }
  }
  const auto lines = capture.messages(ROUTER_LOG_TARGET, log::Level::Info);
  // All 3 held markets are new to the router.
  EXPECT_THAT(lines, Contains("Adding 3 new markets, 0 existing markets"));
  // 3 is under 10, so the address list is logged.
  EXPECT_THAT(lines, Contains(StartsWith("Add new markets addresses: [")));
  EXPECT_THAT(lines, Contains(StartsWith("Added 3 markets ([\"")));
  // The geyser streams are told every account of the new pools, in pool order.
  std::vector<Pubkey> new_accounts;
  for (const Market& market : held_) {
    for (const Pubkey& account :
         (*router_.amm_key_to_amm_map->map.get(market.pubkey))->get_accounts_to_update()) {
      new_accounts.push_back(account);
    }
  }
  EXPECT_THAT(lines, Contains(fmt::format("Send {} new accounts", new_accounts.size())));
  auto sent = subscriptions.try_receive();
  ASSERT_TRUE(sent && sent->value && std::holds_alternative<AddAccounts>(*sent->value));
  // Same order and duplicates as the pools' account lists.
  EXPECT_EQ(std::get<AddAccounts>(*sent->value).keys, new_accounts);
  // Exactly one message is sent.
  EXPECT_FALSE(subscriptions.try_receive());
}

TEST_F(AddMarketsTest, KnownMarketsTakeTheirRoutingGroupWithoutAFetch) {
  const Market& known_market = fixture_.markets.front();
  // Clears the requests made during router setup, so only this call's requests are counted.
  node_->clear_requests();
  auto left = add({service_market(known_market, RoutingGroup::FullLiquidIntermediate)});
  ASSERT_TRUE(left);
  EXPECT_THAT(*left, IsEmpty());
  EXPECT_EQ(router_.amm_key_to_amm_metadata_map->get(known_market.pubkey)->routing_group,
            RoutingGroup::FullLiquidIntermediate);
  // A known market causes no RPC request at all.
  EXPECT_EQ(node_->total_request_count(), 0u);

  // With a new market in the same batch, too.
  left = add({service_market(known_market, RoutingGroup::Full),
              service_market(held_.front(), RoutingGroup::Simple)});
  ASSERT_TRUE(left);
  EXPECT_EQ(router_.amm_key_to_amm_metadata_map->get(known_market.pubkey)->routing_group,
            RoutingGroup::Full);
  EXPECT_EQ(router_.amm_key_to_amm_metadata_map->get(held_.front().pubkey)->routing_group,
            RoutingGroup::Simple);
}

TEST_F(AddMarketsTest, ExcludedAndMissingMarketsAreNotAdded) {
  const Market& excluded = held_[0];
  const Market& missing = held_[1];
  // Only held_[0]'s owner is excluded.
  router_.program_id_selection = DexesSelection<Pubkey>::exclude({excluded.owner});
  // Removed from the node, so the fetch returns nothing for this key.
  node_->remove_account(missing.pubkey);
  log::LogCapture capture;
  node_->clear_requests();
  auto left = add(
      {service_market(excluded, RoutingGroup::Full), service_market(missing, RoutingGroup::Full)});
  ASSERT_TRUE(left) << left.error().full_message();
  // The missing one comes back for a later call; the excluded one is neither fetched nor back.
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().pubkey, missing.pubkey);
  EXPECT_FALSE(known(excluded.pubkey));
  EXPECT_FALSE(known(missing.pubkey));
  // No request parameter names the excluded key.
  for (const auto& request : node_->requests()) {
    EXPECT_THAT(json::to_string(request.params), Not(HasSubstr(excluded.pubkey.to_base58())));
  }
  EXPECT_THAT(capture.messages(ROUTER_LOG_TARGET, log::Level::Info),
              Contains("Excluded market addresses based on program id selection: [" +
                       excluded.pubkey.to_base58() + "]"));
}

TEST_F(AddMarketsTest, AFailingFetchChangesNothingAndRemovesNothing) {
  const Market& removable = fixture_.markets.front();
  // Fails the batched fetch, so the add branch errors out before publication.
  node_->inject_fault("getMultipleAccounts", NodeFault::rpc_error(-32005, "Node is behind"), 0);
  auto left = run_awaitable(add_markets(router_,
                                        {service_market(held_.front(), RoutingGroup::Full),
                                         service_market(removable, RoutingGroup::NotUsed)},
                                        retry_clock_));
  ASSERT_FALSE(left);
  // The add did not happen, and the removal in the same batch was skipped.
  EXPECT_FALSE(known(held_.front().pubkey));
  EXPECT_TRUE(known(removable.pubkey));
}

TEST_F(AddMarketsTest, AnAccountStoredFromALaterSlotKeepsItsState) {
  // The node answers at slot 1000. Before the addition the map already holds an account each new
  // pool reads (its market account), as the account stream of a running pool would leave it.
  struct Case {
    const Market& market;
    std::uint64_t stored_slot;
    bool stored_stays;
  };
  // For held_[0], stored slot 1500 is after the node's 1000, so the stored state stays. For
  // held_[1], 999 is before 1000, so the fetched state and slot 1000 replace it.
  const std::vector<Case> cases = {{held_[0], 1500, true}, {held_[1], 999, false}};
  const auto stored_state = [&](const Market& market) {
    solana::Account account = fixture_.accounts.at(market.pubkey);
    // The lamports change makes the stored state distinguishable from the fetched one.
    account.lamports += 7;
    return account;
  };
  {
    // Write lock taken directly and released at the end of this scope, before add.
    auto accounts = run_awaitable(router_.key_to_account_map->write());
    for (const Case& c : cases) {
      accounts->insert_or_assign(c.market.pubkey, stored_state(c.market));
      router_.key_to_account_slot_map->insert_or_assign(c.market.pubkey, c.stored_slot);
    }
  }
  auto left = add(
      {service_market(held_[0], RoutingGroup::Full), service_market(held_[1], RoutingGroup::Full)});
  ASSERT_TRUE(left) << left.error().full_message();
  auto accounts = *router_.key_to_account_map->try_read();
  for (const Case& c : cases) {
    ASSERT_TRUE(known(c.market.pubkey));
    EXPECT_EQ(accounts->at(c.market.pubkey),
              c.stored_stays ? stored_state(c.market) : fixture_.accounts.at(c.market.pubkey))
        << "stored at slot " << c.stored_slot;
    EXPECT_EQ(router_.key_to_account_slot_map->at(c.market.pubkey),
              c.stored_stays ? c.stored_slot : 1000u);
  }
}

TEST_F(AddMarketsTest, GroupZeroRemovesKnownMarketsAndWarnsAboutOthers) {
  const Market& removable = fixture_.markets.front();
  const auto pool = *router_.amm_key_to_amm_map->map.get(removable.pubkey);
  const auto accounts = pool->get_accounts_to_update();
  log::LogCapture capture;
  // The first market is known and is removed; the held one is unknown and is only warned about.
  auto left = add({service_market(removable, RoutingGroup::NotUsed),
                   service_market(held_.front(), RoutingGroup::NotUsed)});
  ASSERT_TRUE(left);
  EXPECT_THAT(*left, IsEmpty());
  EXPECT_FALSE(known(removable.pubkey));
  EXPECT_FALSE(router_.amm_key_to_amm_metadata_map->contains(removable.pubkey));
  EXPECT_FALSE(router_.amm_key_to_account_keys_map->contains(removable.pubkey));
  const auto mints = pool->get_reserve_mints();
  // May be empty once the pair has no pool left.
  const auto listed = router_.token_route_segments->pool_keys(mints[0], mints[1]);
  if (listed) {
    EXPECT_THAT(*listed, Not(Contains(removable.pubkey)));
  }
  // Exactly one warning, for the unknown market.
  EXPECT_THAT(capture.messages(ROUTER_LOG_TARGET, log::Level::Warn),
              ElementsAre("Market " + held_.front().pubkey.to_base58() +
                          " not found, not needed to be removed"));
  const auto lines = capture.messages(ROUTER_LOG_TARGET, log::Level::Info);
  EXPECT_THAT(lines, Contains("Removing 1 markets: [" + removable.pubkey.to_base58() + "]"));
  EXPECT_THAT(lines, Contains(StartsWith("Removed 1 markets in ")));
  // Account data stays.
  EXPECT_TRUE(router_.key_to_account_map->try_read().value()->contains(removable.pubkey));
}

// Removal on a router of test pools that share an account.
TEST(RemoveMarkets, AnAccountStillReadByAnotherPoolStaysIndexed) {
  class SharingPool final : public kestrom::testing::TestAmm {
   public:
    SharingPool(kestrom::testing::TestAmmConfig config, Pubkey shared)
        : TestAmm(std::move(config)), shared_(shared) {}
    // Each pool reads its own key plus the shared account.
    std::vector<Pubkey> get_accounts_to_update() const override { return {key(), shared_}; }
    amm::AmmPtr clone_boxed() const override { return std::make_unique<SharingPool>(*this); }

   private:
    Pubkey shared_;
  };
  const Pubkey shared = Pubkey::from_seed_text("remove: shared account");
  const Pubkey p = Pubkey::from_seed_text("remove: p"), q = Pubkey::from_seed_text("remove: q");
  const Pubkey x = Pubkey::from_seed_text("remove: x"), y = Pubkey::from_seed_text("remove: y");
  std::vector<amm::SharedAmm> pools = {
      std::make_shared<const SharingPool>(
          kestrom::testing::TestAmmConfig{.key = p, .mint_a = x, .mint_b = y}, shared),
      std::make_shared<const SharingPool>(
          kestrom::testing::TestAmmConfig{.key = q, .mint_a = x, .mint_b = y}, shared)};
  // Builds only the maps removal touches; the router receives just these.
  RouterIndexes indexes = compute_router_indexes(std::move(pools), false, {});
  Router router;
  router.amm_key_to_amm_map = indexes.amm_key_to_amm_map;
  router.amm_key_to_amm_metadata_map = indexes.amm_key_to_amm_metadata_map;
  router.token_route_segments = indexes.token_route_segments;
  router.account_key_to_amm_keys_map = indexes.account_key_to_amm_keys_map;
  router.amm_key_to_account_keys_map = indexes.amm_key_to_account_keys_map;

  // Subscribing makes removal send RemoveAccounts.
  auto subscriptions = router.subscription_command_sender.subscribe();
  auto removed_accounts = [&] {
    auto sent = subscriptions.try_receive();
    EXPECT_TRUE(sent && sent->value && std::holds_alternative<RemoveAccounts>(*sent->value));
    auto keys = std::get<RemoveAccounts>(*sent->value).keys;
    // Sorted so the comparison does not depend on set iteration order.
    std::ranges::sort(keys);
    return keys;
  };
  ServiceMarket market;
  market.pubkey = p;
  run_awaitable(remove_markets(router, {market}));
  // Removing p drops only p, because shared is still read by q.
  EXPECT_EQ(removed_accounts(), std::vector<Pubkey>{p});
  EXPECT_FALSE(router.account_key_to_amm_keys_map->contains(p));
  EXPECT_EQ(router.account_key_to_amm_keys_map->get(shared), PubkeySet{q});
  EXPECT_EQ(*router.token_route_segments->pool_keys(x, y), (std::vector<Pubkey>{q}));

  market.pubkey = q;
  // Removing q, the last reader, drops both q and shared.
  run_awaitable(remove_markets(router, {market}));
  auto both = std::vector<Pubkey>{q, shared};
  std::ranges::sort(both);
  EXPECT_EQ(removed_accounts(), both);
  EXPECT_FALSE(router.account_key_to_amm_keys_map->contains(shared));
  EXPECT_EQ(router.amm_key_to_amm_map->map.size(), 0u);
  // No mint is left in the route segments.
  EXPECT_EQ(router.token_route_segments->mint_count(), 0u);
}

TEST(RetainMarkets, KeepsTheMarketsTheSelectionAllows) {
  const Pubkey a = Pubkey::from_seed_text("retain a"), b = Pubkey::from_seed_text("retain b");
  const Pubkey m1 = Pubkey::from_seed_text("retain m1"), m2 = Pubkey::from_seed_text("retain m2"),
               m3 = Pubkey::from_seed_text("retain m3");
  auto markets = [&] {
    std::vector<ServiceMarket> out(3);
    out[0].pubkey = m1, out[0].owner = a;
    out[1].pubkey = m2, out[1].owner = b;
    out[2].pubkey = m3, out[2].owner = a;
    return out;
  };
  std::vector<ServiceMarket> list = markets();
  std::vector<Pubkey> excluded;
  // Including owner a keeps m1 and m3 in order and excludes m2.
  retain_markets(list, DexesSelection<Pubkey>::include({a}), excluded);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pubkey, m1);
  EXPECT_EQ(list[1].pubkey, m3);
  EXPECT_THAT(excluded, ElementsAre(m2));

  list = markets();
  excluded.clear();
  // Excluding owner a keeps only m2 and reports m1 and m3 in input order.
  retain_markets(list, DexesSelection<Pubkey>::exclude({a}), excluded);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_THAT(excluded, ElementsAre(m1, m3));
}

}  // namespace
}  // namespace kestrom::core
