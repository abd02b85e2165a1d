/*
 * Tests AccountUpdateLoop::tick directly, without the run loop. Each test feeds updates or
 * snapshots through the handlers, runs a tick synchronously and checks the stats, the account map,
 * the per-pool update counts and the subscription commands sent. Fixture wires CountingPool
 * instances, each with a log of its updates, into a Router. It replaces the router's account map
 * with the given accounts and then starts the loop on it.
 */
#include "core/account_updates/account_update_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async_rw_lock.h"
#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "core/router/router_setup.h"
#include "core/testing/clock_account.h"
#include "core/testing/counting_pool.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using kestrom::testing::CountingPool;
using kestrom::testing::PoolLog;
using kestrom::testing::run_awaitable;
using solana::Account;
using solana::Pubkey;

// Both the tests and Fixture build keys by name, so pool shapes and map entries must use the same
// name to mean the same account.
Pubkey key(const std::string& name) {
  return Pubkey::from_seed_text("update loop " + name);
}

// Only the first data byte varies, so different versions compare unequal and equal versions
// compare equal.
Account data_account(std::uint8_t version) {
  return Account{1, {version, 0, 0, 0}, key("owner"), false, 0};
}

StreamedAccountUpdate streamed(const Pubkey& k, Account account, std::uint64_t slot,
                               std::uint64_t write_version = 1) {
  return StreamedAccountUpdate{k, std::move(account), slot, write_version};
}

struct Fixture {
  struct PoolShape {
    std::string name;
    std::vector<Pubkey> accounts;
    // The newly-linked test sets this and expects that key to come back as newly linked after the
    // pool's update.
    std::optional<Pubkey> changing = std::nullopt;
  };

  Fixture(std::vector<PoolShape> shapes, amm::AccountMap accounts) {
    std::vector<amm::SharedAmm> pools;
    for (auto& shape : shapes) {
      auto log = std::make_shared<PoolLog>();
      logs[shape.name] = log;
      pools.push_back(std::make_shared<const CountingPool>(key(shape.name), shape.accounts,
                                                           router.clock_ref, log, shape.changing));
    }
    kestrom::testing::install_pools(router, std::move(pools));
    // The map is replaced after install_pools and before start(), so the state is built from these
    // accounts.
    router.key_to_account_map = std::make_shared<AsyncRwLock<amm::AccountMap>>(std::move(accounts));
    loop.emplace(router, router.subscription_command_sender);
    run_awaitable(loop->start());
  }

  TickStats tick() { return run_awaitable(loop->tick()); }
  int updates(const std::string& name) { return logs.at(name)->updates; }
  amm::AccountMap accounts() {
    return run_awaitable([&]() -> boost::asio::awaitable<amm::AccountMap> {
      co_return *co_await router.key_to_account_map->read();
    }());
  }

  Router router;
  std::unordered_map<std::string, std::shared_ptr<PoolLog>> logs;
  // This is subscribed during member initialization, before loop exists, so it receives every
  // AddAccounts a tick sends.
  SubscriptionCommandReceiver subscriptions = router.subscription_command_sender.subscribe();
  std::optional<AccountUpdateLoop> loop;
};

TEST(AccountUpdateLoop, AnEmptyTickTakesNoLockAndWakesNoPool) {
  Fixture f({{"p", {key("a")}}}, {{key("a"), data_account(1)}});
  boost::asio::io_context io;
  bool ticked = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // The write lock is held across the tick. A tick that took the lock would hang, and
        // run_for would stop after 10 s with ticked still false.
        auto held = co_await f.router.key_to_account_map->write();
        auto stats = co_await f.loop->tick();
        ticked = stats.drained == 0;
      },
      boost::asio::detached);
  io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(ticked);
  EXPECT_EQ(f.updates("p"), 0);
}

TEST(AccountUpdateLoop, AppliesOnlyRealChangesClockFirstEachPoolOnce) {
  const Pubkey a = key("a"), b = key("b"), b2 = key("b2"), c = key("c");
  Fixture f({{"p", {a}}, {"q", {b, b2}}, {"r", {c}}},
            {{a, data_account(1)}, {b, data_account(1)}, {b2, data_account(1)}});

  // Tick 1: A repeats its stored content; B and the clock change.
  solana::Clock clock;
  clock.unix_timestamp = 1'700'000'000;
  f.loop->handle_geyser_updates(
      {streamed(a, data_account(1), 10), streamed(b, data_account(2), 10),
       streamed(solana::SYSVAR_CLOCK_ID, testing::clock_account(clock), 10),
       SlotStatus{10, CommitmentLevel::Processed}});
  log::LogCapture logs(ROUTER_LOG_TARGET);
  // Three accounts are drained (A, B and the clock), because the slot status is not an account. A
  // equals its stored copy, so changed is 2 and p stays idle.
  auto stats = f.tick();
  EXPECT_EQ(stats.drained, 3u);
  EXPECT_EQ(stats.changed, 2u);  // B and the clock
  EXPECT_EQ(f.updates("p"), 0);
  EXPECT_EQ(f.updates("q"), 1);
  // q saw the new timestamp, so the clock account was in place before q's update ran.
  EXPECT_EQ(f.logs.at("q")->clock_seen, std::vector<std::int64_t>{1'700'000'000});
  EXPECT_EQ(f.router.amm_key_to_amm_map->context_slot(), 10u);
  EXPECT_EQ(f.accounts().at(b), data_account(2));

  // Tick 2, from a confirmed snapshot: A absent keeps its stored account but wakes its pool; C,
  // absent and unknown to the map, is ignored. The context slot does not go back.
  f.loop->handle_snapshot_batch({ConfirmedSnapshot{{{a, std::nullopt}, {c, std::nullopt}}, 5}});
  stats = f.tick();
  EXPECT_EQ(stats.changed, 1u);
  EXPECT_EQ(f.updates("p"), 1);
  EXPECT_EQ(f.updates("r"), 0);
  EXPECT_EQ(f.accounts().at(a), data_account(1));
  EXPECT_FALSE(f.accounts().contains(c));
  EXPECT_EQ(f.router.amm_key_to_amm_map->context_slot(), 10u);

  // Tick 3: both accounts of q change, twice for B: q once; a new key is inserted.
  f.loop->handle_geyser_updates(
      {streamed(b, data_account(3), 12, 1), streamed(b, data_account(4), 12, 2),
       streamed(b2, data_account(3), 12), streamed(c, data_account(7), 12)});
  stats = f.tick();
  EXPECT_EQ(f.updates("q"), 2);
  EXPECT_EQ(f.updates("r"), 1);
  EXPECT_EQ(f.accounts().at(b), data_account(4));
  EXPECT_EQ(f.accounts().at(c), data_account(7));
  EXPECT_EQ(stats.amms.mutated_amms, 2u);
  EXPECT_EQ(f.router.amm_key_to_amm_map->context_slot(), 12u);

  // A repeat of what the map holds wakes nothing; the pool step still runs over no pool.
  f.loop->handle_geyser_updates({streamed(c, data_account(7), 13)});
  stats = f.tick();
  EXPECT_EQ(stats.changed, 0u);
  EXPECT_EQ(stats.amms.mutated_amms, 0u);
  // That is 1 for p, 2 for q and 1 for r, so the last tick updated no pool.
  EXPECT_EQ(f.updates("p") + f.updates("q") + f.updates("r"), 4);
  EXPECT_THAT(logs.messages(ROUTER_LOG_TARGET),
              ::testing::Contains(::testing::HasSubstr("mutated amms 0, update_error_count: 0")));
  // No tick here linked a new account, so no command was sent.
  EXPECT_FALSE(f.subscriptions.try_receive());
}

TEST(AccountUpdateLoop, SendsANewlyLinkedAccountOnce) {
  const Pubkey a = key("a"), n = key("n");
  Fixture f({{"p", {a}, n}, {"q", {n}}}, {{a, data_account(1)}});
  f.loop->handle_geyser_updates({streamed(a, data_account(2), 20)});
  auto stats = f.tick();
  EXPECT_EQ(stats.newly_linked, std::vector<Pubkey>{n});  // q reads it already: sent all the same
  auto sent = f.subscriptions.try_receive();
  ASSERT_TRUE(sent && sent->value);
  ASSERT_TRUE(std::holds_alternative<AddAccounts>(*sent->value));
  EXPECT_EQ(std::get<AddAccounts>(*sent->value).keys, std::vector<Pubkey>{n});
  EXPECT_TRUE(f.router.account_key_to_amm_keys_map->contains(n));

  // Updating A again links nothing new, so neither the stats nor the sender carry n a second time.
  f.loop->handle_geyser_updates({streamed(a, data_account(3), 21)});
  stats = f.tick();
  EXPECT_TRUE(stats.newly_linked.empty());
  EXPECT_FALSE(f.subscriptions.try_receive());
}

}  // namespace
}  // namespace kestrom::core
