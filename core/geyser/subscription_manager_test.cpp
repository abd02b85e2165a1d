/*
 * Tests apply_subscription_command and manage_account_subscriptions against RecordingSink, a sink
 * that keeps every SubscribeRequest it is given and can be set to fail. A case table seeds the
 * "client" filter, applies one add or remove command, and then checks three things: the single
 * request sent, the filter left behind, and the exact log lines. The second test shows that a
 * failed send is logged as an error while the filter edit is kept. The third runs the manager on a
 * thread fed by a channel and checks that commands lost to lag are reported, that the rest are
 * applied, and that the loop ends on a stop request.
 */
#include "core/geyser/subscription_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/log.h"
#include "core/geyser/geyser_client.h"
#include "protos/geyser.pb.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;

// Keys built from fixed seed texts, so every run gets the same four keys.
const solana::Pubkey X = solana::Pubkey::from_seed_text("x");
const solana::Pubkey A = solana::Pubkey::from_seed_text("a");
const solana::Pubkey B = solana::Pubkey::from_seed_text("b");
const solana::Pubkey Z = solana::Pubkey::from_seed_text("z");

// The mutex is needed because in the channel test the manager thread calls send while the test
// thread polls count and client.
class RecordingSink final : public SubscribeRequestSink {
 public:
  Result<void> send(const geyser::SubscribeRequest& request) override {
    std::lock_guard lock(mutex);
    sent.push_back(request);
    // The request is stored before failing, so a failed send still shows up in count and sent.
    if (fail_sends) return fail("broken pipe");
    return {};
  }
  // Returns the "client" account list of the i-th stored request, or an empty list when that
  // request has no "client" filter; at throws on an index past the end.
  std::vector<std::string> client(std::size_t i) const {
    std::lock_guard lock(mutex);
    const auto& accounts = sent.at(i).accounts();
    auto it = accounts.find("client");
    if (it == accounts.end()) return {};
    return {it->second.account().begin(), it->second.account().end()};
  }
  std::size_t count() const {
    std::lock_guard lock(mutex);
    return sent.size();
  }
  mutable std::mutex mutex;
  std::vector<geyser::SubscribeRequest> sent;
  bool fail_sends = false;
};

// Keys turned into base58 text in the given order, the form that filters and requests hold.
std::vector<std::string> texts(std::initializer_list<solana::Pubkey> keys) {
  std::vector<std::string> out;
  for (const auto& key : keys) out.push_back(key.to_base58());
  return out;
}

TEST(SubscriptionManager, AddAppendsAndRemoveDropsEveryNamedEntry) {
  struct Case {
    const char* name;
    std::initializer_list<solana::Pubkey> start;
    SubscriptionCommand command;
    std::optional<std::vector<std::string>> sent;  // none: nothing sent
    std::vector<std::string> logs;
  };
  // "add a present key" shows that adding does not dedupe: {X} plus X gives X,X with length 2. In
  // "remove", the first log counts the keys named (A and Z, so 2) and the second counts the
  // entries dropped (1). "remove duplicates" drops both copies of A. "remove nothing" matches no
  // entry, so it logs only the first line and sends nothing.
  const Case cases[] = {
      {"add",
       {X},
       AddAccounts{{A, B}},
       texts({X, A, B}),
       {"subscribed to new accounts, account filter length: 3"}},
      {"add a present key",
       {X},
       AddAccounts{{X}},
       texts({X, X}),
       {"subscribed to new accounts, account filter length: 2"}},
      {"remove",
       {X, A, B},
       RemoveAccounts{{A, Z}},
       texts({X, B}),
       {"Removing accounts from geyser: 2", "removed 1 accounts from geyser",
        "subscribed to new accounts"}},
      {"remove duplicates",
       {X, A, A},
       RemoveAccounts{{A}},
       texts({X}),
       {"Removing accounts from geyser: 1", "removed 2 accounts from geyser",
        "subscribed to new accounts"}},
      {"remove nothing",
       {X, A, B},
       RemoveAccounts{{Z}},
       std::nullopt,
       {"Removing accounts from geyser: 1"}},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so each case's log lines are compared on their own.
    log::LogCapture logs(GEYSER_CLIENT_LOG_TARGET);
    RecordingSink sink;
    AccountFilters filters;
    filters.client = texts(c.start);
    apply_subscription_command(c.command, sink, filters);
    if (c.sent) {
      ASSERT_EQ(sink.count(), 1u) << c.name;
      EXPECT_EQ(sink.client(0), *c.sent) << c.name;
      EXPECT_EQ(filters.client, *c.sent) << c.name;
      // Every request sent carries exactly one slots filter next to the accounts filter.
      EXPECT_EQ(sink.sent[0].slots().size(), 1u);
    } else {
      EXPECT_EQ(sink.count(), 0u) << c.name;
    }
    // The whole list of messages is compared, so any extra, missing or reordered line fails the
    // case.
    EXPECT_EQ(logs.messages(GEYSER_CLIENT_LOG_TARGET), c.logs) << c.name;
  }
}

TEST(SubscriptionManager, AFailedSendIsLoggedAndTheEditStays) {
  log::LogCapture logs(GEYSER_CLIENT_LOG_TARGET);
  RecordingSink sink;
  sink.fail_sends = true;
  AccountFilters filters;
  // The sink rejects the request, yet the filter still holds A afterwards, and the error line ends
  // with the sink's own message.
  apply_subscription_command(AddAccounts{{A}}, sink, filters);
  EXPECT_EQ(filters.client, texts({A}));
  EXPECT_THAT(logs.messages(GEYSER_CLIENT_LOG_TARGET, log::Level::Error),
              ElementsAre("error sending resubscribe request: broken pipe"));
}

TEST(SubscriptionManager, AppliesCommandsUntilStoppedAndSurvivesLagging) {
  SubscriptionCommandSender sender(SUBSCRIPTION_CHANNEL_CAPACITY);
  // The receiver is subscribed before anything is sent, so it is in place for all 101 commands.
  auto receiver = sender.subscribe();
  RecordingSink sink;
  AccountFilters filters;
  // 101 commands before the manager reads any: the first is lost.
  for (int i = 0; i <= 100; ++i) {
    // Z goes first, so the command lost to the lag is the one adding Z. Each of the 100 surviving
    // adds of A produces one send.
    sender.send(AddAccounts{{i == 0 ? Z : A}});
  }
  // The capture starts after the sends and before the manager runs, so it sees the lag warning.
  log::LogCapture logs(GEYSER_CLIENT_LOG_TARGET);
  // The jthread passes its stop token to the manager; request_stop below is what ends the loop.
  std::jthread manager(
      [&](std::stop_token stop) { manage_account_subscriptions(sink, filters, receiver, stop); });
  // Polls every 5 ms, up to 2000 times (about 10 s), and returns early once n requests are stored.
  // It never fails by itself; the ASSERT below does.
  auto wait_for_sends = [&](std::size_t n) {
    for (int i = 0; i < 2000 && sink.count() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  wait_for_sends(100);
  // One remove of A drops all 100 A entries, so request 100 carries an empty list. That also shows
  // Z never reached the filter.
  sender.send(RemoveAccounts{{A}});
  wait_for_sends(101);
  manager.request_stop();
  manager.join();
  // 101 requests: 100 adds plus the one remove.
  ASSERT_EQ(sink.count(), 101u);
  EXPECT_TRUE(sink.client(100).empty());
  EXPECT_EQ(
      logs.messages(GEYSER_CLIENT_LOG_TARGET, log::Level::Warn),
      std::vector<std::string>{"Subscription manager lagged behind, 1 subscription commands lost"});
  // debug_text prints the command's type name and its keys in base58 inside brackets; an empty
  // list prints as [].
  EXPECT_EQ(debug_text(AddAccounts{{A}}), "AddAccounts([" + A.to_base58() + "])");
  EXPECT_EQ(debug_text(RemoveAccounts{}), "RemoveAccounts([])");
}

}  // namespace
}  // namespace kestrom::core
