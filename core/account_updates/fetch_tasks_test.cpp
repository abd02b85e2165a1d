/*
 * Tests the new-account fetch handler and the maintenance poll against a node double. Each test
 * builds a Fixture that seeds one account at slot 1000 and wires an RPC client, a key set, a
 * snapshot broadcast channel with one subscribed receiver, a fake retry clock and a log capture.
 * The handlers run to completion through run_awaitable. The tests then inspect what reached the
 * receiver, the requests the node recorded, the sleeps the clock recorded and the captured log
 * lines.
 */
#include "core/account_updates/fetch_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/fake_retry_clock.h"
#include "base/testing/run_awaitable.h"
#include "json/write.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using kestrom::testing::FakeRetryClock;
using kestrom::testing::run_awaitable;
using solana::Account;
using solana::Pubkey;
using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;
using ::testing::HasSubstr;

// Builds a key from seed text, so the same index gives the same key on every call and different
// indexes give distinct keys.
Pubkey key(std::size_t i) {
  return Pubkey::from_seed_text("fetch task " + std::to_string(i));
}
Account data_account(std::uint8_t version) {
  // The first data byte carries `version`, so accounts compare equal only when built with the same
  // version; the owner key(999'999) lies outside every index the tests insert.
  return Account{5, {version, 1}, key(999'999), false, 0};
}

struct Fixture {
  Fixture() {
    // Only key(1) exists on the node, so every other key comes back as an absent account.
    node->put_account(key(1), data_account(1));
    node->set_slot(1000);
  }
  std::vector<std::string> messages() { return logs.messages(UPDATE_FROM_GEYSER_LOG_TARGET); }

  // Members initialize in declaration order, so the node is started before `client` reads its URL.
  std::unique_ptr<NodeDouble> node = NodeDouble::start().value();
  std::shared_ptr<solana::rpc::RpcClient> client = solana::rpc::RpcClient::new_http(node->url());
  AccountKeySet key_set;
  SnapshotSender sender{SNAPSHOT_CHANNEL_CAPACITY};
  // Subscribed at construction, so the receiver sees every batch the handlers send afterwards.
  SnapshotReceiver receiver = sender.subscribe();
  FakeRetryClock clock;
  log::LogCapture logs{UPDATE_FROM_GEYSER_LOG_TARGET};
};

TEST(FetchNewAccounts, KeepsTheKeySetAndFetchesAddedAccounts) {
  Fixture f;
  // key(1) exists on the node and key(2) does not; both land in the set and in one snapshot, with
  // key(2) carrying an empty account.
  run_awaitable(handle_new_accounts_command(AddAccounts{{key(1), key(2)}}, f.key_set, *f.client,
                                            f.sender, f.clock));
  EXPECT_EQ(f.key_set.keys, (std::unordered_set<Pubkey>{key(1), key(2)}));
  auto batch = f.receiver.try_receive();
  ASSERT_TRUE(batch && batch->value);
  ASSERT_EQ(batch->value->size(), 1u);
  const ConfirmedSnapshot& snapshot = batch->value->front();
  EXPECT_EQ(snapshot.slot, 1000u);
  ASSERT_EQ(snapshot.accounts.size(), 2u);
  EXPECT_EQ(snapshot.accounts[0], std::make_pair(key(1), std::optional(data_account(1))));
  EXPECT_EQ(snapshot.accounts[1], std::make_pair(key(2), std::optional<Account>()));
  // The last request must carry the settings of confirmed_account_config.
  const auto request = f.node->requests().back();
  EXPECT_THAT(json::to_string(request.params), HasSubstr("\"commitment\":\"confirmed\""));
  EXPECT_THAT(json::to_string(request.params), HasSubstr("\"encoding\":\"base64+zstd\""));

  // No keys: nothing fetched, an empty batch all the same.
  run_awaitable(
      handle_new_accounts_command(AddAccounts{}, f.key_set, *f.client, f.sender, f.clock));
  // Even an empty AddAccounts sends a batch; it simply holds no snapshot.
  batch = f.receiver.try_receive();
  ASSERT_TRUE(batch && batch->value);
  EXPECT_TRUE(batch->value->empty());

  // Removal only shrinks the set.
  const auto requests = f.node->total_request_count();
  // key(7) was never in the set and is ignored; the unchanged request count shows that removal
  // makes no RPC call.
  run_awaitable(handle_new_accounts_command(RemoveAccounts{{key(1), key(7)}}, f.key_set, *f.client,
                                            f.sender, f.clock));
  EXPECT_EQ(f.key_set.keys, std::unordered_set<Pubkey>{key(2)});
  EXPECT_EQ(f.node->total_request_count(), requests);

  // A failed fetch is logged; its keys stay for the poll.
  f.node->inject_fault("getMultipleAccounts", NodeFault::rpc_error(-32005, "Node is behind"), 0);
  run_awaitable(
      handle_new_accounts_command(AddAccounts{{key(3)}}, f.key_set, *f.client, f.sender, f.clock));
  EXPECT_TRUE(f.key_set.keys.contains(key(3)));
  // On failure no batch is sent at all, not even an empty one.
  EXPECT_FALSE(f.receiver.try_receive());
  const auto messages = f.messages();
  ASSERT_EQ(messages.size(), 3u);
  // The log reports the account count and the first snapshot's slot, written as Some(slot) or
  // None.
  EXPECT_EQ(messages[0], "Fetched 2 new accounts, first slot Some(1000)");
  EXPECT_EQ(messages[1], "Fetched 0 new accounts, first slot None");
  EXPECT_THAT(messages[2], HasSubstr("Error while fetching new accounts: "));
}

TEST(MaintenancePoll, CyclesInBatchesOfFiveThousandKeys) {
  Fixture f;
  // 5001 keys exceed one batch of 5000, so the cycle needs a second batch holding the last key.
  for (std::size_t i = 0; i < 5'001; ++i) f.key_set.keys.insert(key(i));
  f.node->set_slot_step(1);
  ASSERT_TRUE(run_awaitable(maintenance_poll_cycle(f.key_set, *f.client, f.sender, f.clock)));
  std::size_t batches = 0, accounts = 0, present = 0;
  std::uint64_t minimum = UINT64_MAX;
  // The minimum slot is taken over every snapshot of every batch, because it must match the slot
  // in the log line.
  while (auto batch = f.receiver.try_receive()) {
    ++batches;
    for (const auto& snapshot : *batch->value) {
      minimum = std::min(minimum, snapshot.slot);
      accounts += snapshot.accounts.size();
      for (const auto& [k, account] : snapshot.accounts) present += account.has_value();
    }
  }
  EXPECT_EQ(batches, 2u);
  EXPECT_EQ(accounts, 5'001u);
  // Only key(1) exists on the node; the other 5000 keys come back empty.
  EXPECT_EQ(present, 1u);
  // 100 ms after each fetch and 100 ms more after each sent batch.
  EXPECT_EQ(f.clock.sleeps(),
            std::vector<std::chrono::nanoseconds>(4, std::chrono::milliseconds(100)));
  ASSERT_EQ(f.messages().size(), 1u);
  // The log line carries the minimum context slot, the elapsed time in between, and the key count.
  EXPECT_THAT(f.messages()[0], ::testing::StartsWith(fmt::format(
                                   "Maintenance poll, minimum context slot {} in ", minimum)));
  EXPECT_THAT(f.messages()[0], ::testing::EndsWith(" for 5001 keys"));
}

TEST(MaintenancePoll, EmptyAndFailedCyclesWaitTheInterval) {
  Fixture f;
  // No key: the largest slot, then the interval, then (cancelled) the next cycle's end.
  f.clock.cancel_sleeps_after(1);
  // The no-op deleter lets the shared_ptr point at the fixture's key set without ever freeing it.
  run_awaitable(maintenance_poll(std::shared_ptr<AccountKeySet>(&f.key_set, [](auto*) {}), f.client,
                                 f.sender, 60'000, f.clock));
  EXPECT_EQ(f.clock.sleeps(),
            std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(60'000)});
  EXPECT_THAT(
      f.messages()[0],
      ::testing::StartsWith("Maintenance poll, minimum context slot 18446744073709551615 in "));
  EXPECT_THAT(f.messages()[0], ::testing::EndsWith(" for 0 keys"));

  // A failed fetch is logged and skipped after one pause.
  FakeRetryClock clock;
  f.logs.clear();
  f.key_set.keys.insert(key(1));
  f.node->inject_fault("getMultipleAccounts", NodeFault::rpc_error(-32005, "Node is behind"), 0);
  // A failed fetch does not fail the cycle; it returns success after logging.
  ASSERT_TRUE(run_awaitable(maintenance_poll_cycle(f.key_set, *f.client, f.sender, clock)));
  EXPECT_FALSE(f.receiver.try_receive());
  const auto messages = f.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_THAT(messages[0], HasSubstr("Error while fetching accounts for maintenance poll: "));
  // The failed chunk contributes no slot, so the minimum again stays at UINT64_MAX.
  EXPECT_THAT(messages[1], HasSubstr("minimum context slot 18446744073709551615"));
}

}  // namespace
}  // namespace kestrom::core
