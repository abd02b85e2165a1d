/*
 * Tests the update pass against pools that count their updates: which pools update and how often,
 * what only-missing passes request, and how failing pool updates and failed fetches are handled.
 * Further tests cover when the clock is applied, how accounts a pool starts to read are linked and
 * fetched, and a pool removed during its own update. MapFetcher answers from a map and records
 * each request's keys. Fixture builds a Router over CountingPool instances whose PoolLog the test
 * inspects by pool name.
 */
#include "core/router/update_pass.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async_rw_lock.h"
#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "core/router/add_markets.h"
#include "core/router/router_setup.h"
#include "core/testing/counting_pool.h"
#include "core/testing/failing_fetcher.h"
#include "core/testing/test_amm.h"
#include "solana/clock.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using kestrom::testing::CountingPool;
using kestrom::testing::PoolLog;
using kestrom::testing::run_awaitable;
using solana::Account;
using solana::Pubkey;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The same name gives the same key, so a pool or account is named, not stored.
Pubkey key(const std::string& name) {
  return Pubkey::from_seed_text("update pass " + name);
}

// Serves accounts from a map and records each request's keys.
class MapFetcher final : public BatchedAccountFetcher {
 public:
  std::unordered_map<Pubkey, Account> accounts;
  std::uint64_t slot = 0;
  std::vector<std::vector<Pubkey>> requests;

  // Ignores batch size and pause, answering all keys at once at `slot`; keys absent from
  // `accounts` are left out, as accounts that do not exist.
  boost::asio::awaitable<Result<BatchedAccounts>> get_multiple_accounts_batched(
      std::vector<Pubkey> keys, std::size_t, std::optional<std::chrono::milliseconds>) override {
    // Recorded before answering, so tests can check exactly which keys each pass asked for.
    requests.push_back(keys);
    BatchedAccounts out;
    out.context_slot = slot;
    for (const Pubkey& k : keys) {
      if (auto it = accounts.find(k); it != accounts.end()) out.accounts.insert(*it);
    }
    co_return out;
  }
};

// The version sits in the first byte and lamports and owner are fixed, so two accounts differ only
// by version unless a test changes a field.
Account data_account(std::uint8_t version) {
  Account account;
  account.lamports = 1;
  account.data = {version, 0, 0, 0};
  account.owner = key("owner");
  return account;
}

// Zeros except the eight bytes at offset 32, where the Clock sysvar layout keeps unix_timestamp.
Account clock_account(std::int64_t unix_timestamp) {
  Account account;
  account.data.resize(solana::Clock::LEN);
  std::memcpy(account.data.data() + 32, &unix_timestamp, 8);
  account.owner = key("sysvar owner");
  return account;
}

// A router over counting pools: name -> (accounts read, changing account).
struct Fixture {
  Router router;
  std::unordered_map<std::string, std::shared_ptr<PoolLog>> logs;
  MapFetcher fetcher;

  struct PoolShape {
    std::string name;
    std::vector<Pubkey> accounts;
    std::optional<Pubkey> changing = std::nullopt;
  };

  // Each pool shares the router's clock_ref, so its log records the clock the router held at each
  // update.
  explicit Fixture(std::vector<PoolShape> shapes) {
    std::vector<amm::SharedAmm> pools;
    for (auto& shape : shapes) {
      auto log = std::make_shared<PoolLog>();
      logs[shape.name] = log;
      pools.push_back(std::make_shared<const CountingPool>(key(shape.name), shape.accounts,
                                                           router.clock_ref, log, shape.changing));
    }
    kestrom::testing::install_pools(router, std::move(pools));
    // The account map starts empty and must exist before any pool step runs.
    router.key_to_account_map = std::make_shared<AsyncRwLock<amm::AccountMap>>();
  }

  // A pass through the map fetcher; a failure fails the test with its message, and the stats are
  // returned either way.
  AmmUpdateStats pass(bool only_missing = false) {
    AmmUpdateStats stats;
    auto result = run_awaitable(router_update_amms(router, only_missing, fetcher, &stats));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return stats;
  }

  int updates(const std::string& name) { return logs.at(name)->updates; }
  // Reads the version from the object the map publishes now, not from a handle taken earlier.
  int version(const std::string& name) {
    auto pool = router.amm_key_to_amm_map->map.get(key(name));
    return dynamic_cast<const CountingPool&>(**pool).version;
  }
};

TEST(RouterUpdateAmms, UpdatesOnlyThePoolsReadingChangedAccountsEachOnce) {
  const Pubkey a1 = key("a1"), a2 = key("a2"), b = key("b");
  Fixture f({{"p", {a1, a2}}, {"q", {b}}});
  f.fetcher.accounts = {{a1, data_account(1)}, {a2, data_account(1)}, {b, data_account(1)}};
  f.fetcher.slot = 100;

  // Every account is new: each pool once, though p reads two changed accounts.
  AmmUpdateStats stats = f.pass();
  EXPECT_EQ(f.updates("p"), 1);
  EXPECT_EQ(f.updates("q"), 1);
  // mutated_amms counts pools, not accounts: two.
  EXPECT_EQ(stats.mutated_amms, 2u);
  EXPECT_EQ(f.router.amm_key_to_amm_map->context_slot(), 100u);
  // A handle to p's published object, kept across the next pass.
  const amm::SharedAmm held = *f.router.amm_key_to_amm_map->map.get(key("p"));

  // One of p's accounts changes: only p, and a reader's handle keeps the old version.
  f.fetcher.accounts[a2] = data_account(2);
  // Both of p's accounts change and q's does not, so only p updates.
  f.fetcher.accounts[a1] = data_account(2);
  f.fetcher.slot = 101;
  stats = f.pass();
  EXPECT_EQ(f.updates("p"), 2);
  EXPECT_EQ(f.updates("q"), 1);
  EXPECT_EQ(stats.mutated_amms, 1u);
  EXPECT_EQ(f.version("p"), 2);
  // The old handle still shows version 1 while the map shows 2, because the pass published a new
  // object rather than changing the held one.
  EXPECT_EQ(dynamic_cast<const CountingPool&>(*held).version, 1);

  // Nothing differs in any field: no pool, the slot still advances.
  f.fetcher.slot = 102;
  stats = f.pass();
  EXPECT_EQ(stats.mutated_amms, 0u);
  EXPECT_EQ(stats.update_error_count, 0u);
  EXPECT_EQ(f.updates("p") + f.updates("q"), 3);
  // No account changed, yet the context slot follows the fetch to 102.
  EXPECT_EQ(f.router.amm_key_to_amm_map->context_slot(), 102u);

  // An owner change alone is a change.
  f.fetcher.accounts[b].owner = key("new owner");
  // Lamports and data are the same; the owner difference alone marks b changed, so q updates.
  EXPECT_EQ(f.pass().mutated_amms, 1u);
  EXPECT_EQ(f.updates("q"), 2);
}

TEST(RouterUpdateAmms, MissingAccountsKeepTheirEntriesAndOnlyMissingFetchesTheRest) {
  const Pubkey a = key("a"), b = key("b");
  Fixture f({{"p", {a}}, {"q", {b}}});
  f.fetcher.accounts = {{a, data_account(1)}};
  // b is requested but not returned.
  f.pass(true);
  // b does not exist yet; only it (and the clock) is fetched by the next only-missing pass.
  EXPECT_THAT(f.fetcher.requests.back(), UnorderedElementsAre(a, b, solana::SYSVAR_CLOCK_ID));
  f.fetcher.accounts.erase(a);
  f.fetcher.accounts[b] = data_account(1);
  f.pass(true);
  // a is held now, so only b and the clock are requested.
  EXPECT_THAT(f.fetcher.requests.back(), UnorderedElementsAre(b, solana::SYSVAR_CLOCK_ID));
  auto accounts = run_awaitable(f.router.key_to_account_map->read());
  EXPECT_TRUE(accounts->contains(a));  // a's account vanished from the fetch but stays
  EXPECT_TRUE(accounts->contains(b));
  // Neither pool updates again: a was not fetched the second time, and b was new only once.
  EXPECT_EQ(f.updates("p"), 1);
  EXPECT_EQ(f.updates("q"), 1);
}

TEST(RouterUpdateAmms, AFailingPoolIsCountedAndLoggedAndThePassSucceeds) {
  const Pubkey a = key("a"), b = key("b");
  Fixture f({{"bad", {a}}, {"good", {b}}});
  // The bad pool fails every update, yet it stays in the map and the good pool still advances.
  f.logs["bad"]->fail = true;
  f.fetcher.accounts = {{a, data_account(1)}, {b, data_account(1)}};
  log::LogCapture capture{std::string(ROUTER_LOG_TARGET)};
  // Both accounts change each round, so both pools are in every round's step.
  for (std::uint8_t round = 1; round <= 2; ++round) {
    f.fetcher.accounts[a] = data_account(round);
    f.fetcher.accounts[b] = data_account(round);
    const AmmUpdateStats stats = f.pass();
    // One failure per round, and mutated_amms still counts the failing pool.
    EXPECT_EQ(stats.update_error_count, 1u);
    EXPECT_EQ(stats.mutated_amms, 2u);
    EXPECT_EQ(f.version("good"), round);
  }
  // One warning per failed update, with the pool's error text after the prefix the pool step logs.
  EXPECT_THAT(capture.messages(std::string(ROUTER_LOG_TARGET), log::Level::Warn),
              ElementsAre("AMM " + key("bad").to_base58() +
                              " update returns err: "
                              "pool state unreadable",
                          "AMM " + key("bad").to_base58() +
                              " update returns err: "
                              "pool state unreadable"));
  EXPECT_TRUE(f.router.amm_key_to_amm_map->map.contains(key("bad")));
}

TEST(RouterUpdateAmms, TheClockIsFetchedOnEveryPassAndAppliedBeforeThePools) {
  const Pubkey a = key("a");
  Fixture f({{"p", {a}}});
  f.fetcher.accounts = {{a, data_account(1)}, {solana::SYSVAR_CLOCK_ID, clock_account(1'000)}};
  // An only-missing pass over an empty account map requests everything.
  f.pass(true);
  EXPECT_EQ(f.router.clock_ref.unix_timestamp->load(), 1'000);
  f.fetcher.accounts[a] = data_account(2);
  f.fetcher.accounts[solana::SYSVAR_CLOCK_ID] = clock_account(1'400);
  f.pass(true);  // only-missing: a is held, the clock is fetched anyway
  EXPECT_THAT(f.fetcher.requests.back(), ElementsAre(solana::SYSVAR_CLOCK_ID));
  // The clock changed and is applied, while p, whose account was not fetched, does not update.
  EXPECT_EQ(f.router.clock_ref.unix_timestamp->load(), 1'400);
  // A full pass fetches a's new data, so p updates now, under the 1400 clock stored by the
  // previous pass, since the clock itself is unchanged.
  f.pass();
  // Each update saw the clock of its own pass.
  EXPECT_THAT(f.logs["p"]->clock_seen, ElementsAre(1'000, 1'400));
}

TEST(RouterUpdateAmms, AccountsAPoolStartsToReadAreLinkedReturnedOnceAndFetchedNextPass) {
  const Pubkey a = key("a"), shared = key("shared"), extra = key("extra");
  Fixture f({{"p", {a}, extra}, {"q", {shared}}});
  f.fetcher.accounts = {{a, data_account(1)}, {shared, data_account(1)}};
  // "p" lists `extra` after its first update, and `shared` (already read by q) is linked to it.
  std::vector<Pubkey> changed = {a};
  {
    // a is put in the account map directly, since the pool step reads accounts only from there.
    auto accounts = run_awaitable(f.router.key_to_account_map->write());
    accounts->insert_or_assign(a, data_account(1));
  }
  // Runs the pool step alone at slot 7, with no fetch.
  auto linked = run_awaitable(update_amms_from_account_keys(f.router, changed, 7));
  EXPECT_THAT(linked, ElementsAre(extra));
  EXPECT_THAT(*f.router.account_key_to_amm_keys_map->get(extra), ElementsAre(key("p")));
  // Both indexes now hold the link between p and `extra`.
  EXPECT_THAT(*f.router.amm_key_to_account_keys_map->get(key("p")), UnorderedElementsAre(a, extra));
  // Not returned again; the next pass fetches it.
  EXPECT_THAT(run_awaitable(update_amms_from_account_keys(f.router, changed, 8)), IsEmpty());
  f.fetcher.accounts[extra] = data_account(1);
  f.pass();
  // `extra` is now among the keys a pool reads, so a full pass requests it.
  EXPECT_THAT(f.fetcher.requests.back(), ::testing::Contains(extra));
}

TEST(RouterUpdateAmms, APoolRemovedWhileItUpdatesLeavesNoAccountIndexed) {
  const Pubkey a = key("a"), extra = key("extra");
  Fixture f({{"p", {a}, extra}});
  f.fetcher.accounts = {{a, data_account(1)}, {extra, data_account(1)}};
  // The market is removed while its pool's update runs: the update then lists `extra`.
  f.logs["p"]->during_update = [&] {
    // Cleared first, so the removal runs only once.
    f.logs["p"]->during_update = nullptr;
    ServiceMarket market;
    market.pubkey = key("p");
    run_awaitable(remove_markets(f.router, {market}));
  };
  const std::vector<Pubkey> changed = {a};
  {
    auto accounts = run_awaitable(f.router.key_to_account_map->write());
    accounts->insert_or_assign(a, data_account(1));
  }
  // The step finds p gone when it would link `extra`: nothing is returned, and both indexes end
  // empty, including a's link to p.
  EXPECT_THAT(run_awaitable(update_amms_from_account_keys(f.router, changed, 7)), IsEmpty());
  EXPECT_FALSE(f.router.amm_key_to_amm_map->map.contains(key("p")));
  EXPECT_EQ(f.router.account_key_to_amm_keys_map->size(), 0u);
  EXPECT_EQ(f.router.amm_key_to_account_keys_map->size(), 0u);
  // Later passes fetch no account of the removed pool.
  f.pass();
  // With no pool left, the clock is the single key requested.
  EXPECT_THAT(f.fetcher.requests.back(), ElementsAre(solana::SYSVAR_CLOCK_ID));
}

TEST(RouterUpdateAmms, AFailedFetchWritesNothing) {
  const Pubkey a = key("a");
  Fixture f({{"p", {a}}});
  f.fetcher.accounts = {{a, data_account(1)}};
  f.fetcher.slot = 5;
  // With 1 the first request fails; the death test below passes 3 so that its third request fails.
  kestrom::testing::FailingFetcher failing(f.fetcher, 1);
  auto result = run_awaitable(router_update_amms(f.router, false, failing));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "RPC client error");
  EXPECT_TRUE(run_awaitable(f.router.key_to_account_map->read())->empty());
  EXPECT_EQ(f.updates("p"), 0);
  // The context slot stays 0, so the fetch's slot 5 was never recorded.
  EXPECT_EQ(f.router.amm_key_to_amm_map->context_slot(), 0u);
}

// The loop returns only when cancelled, so the failure runs in a child process and is checked by
// exit code and stderr.
TEST(RunPollLoopDeathTest, AFailedPassEndsTheProcessWithStatusOne) {
  const Pubkey a = key("a");
  Fixture f({{"p", {a}}});
  f.fetcher.accounts = {{a, data_account(1)}};
  // A 1 ms pause keeps the two passes that succeed short.
  f.router.snapshot_poll_interval_ms = 1;
  // Two passes succeed, the third fetch fails.
  EXPECT_EXIT(
      {
        log::add_sink(std::make_shared<log::ConsoleSink>(stderr, false));
        kestrom::testing::FailingFetcher failing(f.fetcher, 3);
        run_awaitable(run_poll_loop(f.router, failing));
      },
      ::testing::ExitedWithCode(1), "Error updating router: RPC client error");
}

}  // namespace
}  // namespace kestrom::core
