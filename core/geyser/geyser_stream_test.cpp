/*
 * Tests how keys are split over streams, and the whole loop against a fake geyser server. LoopRun
 * runs geyser_subscribe_accounts_loop on a jthread with a 20 ms retry delay and collects the
 * update lists from its channel. Each test drives the server (account writes, slots, pings,
 * closes) and waits, with bounded polling, for the calls, requests and updates that should follow.
 */
#include "core/geyser/geyser_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/log.h"
#include "core/geyser/geyser_client.h"
#include "core/geyser/testing/fake_geyser_server.h"
#include "protos/geyser.pb.h"

namespace kestrom::core {
namespace {

using testing::FakeGeyserServer;
using Calls = std::vector<FakeGeyserServer::CallRecord>;

// Seed texts "0", "1", … give distinct keys that are the same on every run.
std::vector<solana::Pubkey> make_keys(std::size_t n) {
  std::vector<solana::Pubkey> keys;
  for (std::size_t i = 0; i < n; ++i)
    keys.push_back(solana::Pubkey::from_seed_text(std::to_string(i)));
  return keys;
}

// The accounts of the "client" filter, or an empty list when the request has no such filter.
std::vector<std::string> client_of(const geyser::SubscribeRequest& request) {
  auto it = request.accounts().find("client");
  if (it == request.accounts().end()) return {};
  return {it->second.account().begin(), it->second.account().end()};
}

TEST(GeyserStreamAccounts, ChunksFollowStreamZero) {
  struct Case {
    std::size_t keys, streams;
    std::vector<std::size_t> sizes;
  };
  // {2, 4} gives three lists, because a chunk of 1 uses up both keys after two streams. {0, 6}
  // leaves stream 0 alone. Each case also checks that the joined lists equal the keys in order.
  const Case cases[] = {{10, 3, {0, 5, 5}}, {3, 4, {0, 1, 1, 1}},
                        {2, 4, {0, 1, 1}},  {25'000, 4, {0, 8'334, 8'334, 8'332}},
                        {0, 6, {0}},        {7, 2, {0, 7}}};
  for (const Case& c : cases) {
    const auto keys = make_keys(c.keys);
    const auto streams = geyser_stream_accounts(keys, c.streams);
    std::vector<std::size_t> sizes;
    std::vector<solana::Pubkey> joined;
    for (const auto& stream : streams) {
      sizes.push_back(stream.size());
      joined.insert(joined.end(), stream.begin(), stream.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.keys << " keys, " << c.streams << " streams";
    EXPECT_EQ(joined, keys);
  }
}

// The subscription loop on a thread of its own against the fake server, stopped at the end.
class LoopRun {
 public:
  LoopRun(std::vector<solana::Pubkey> keys, YellowstoneGrpcConfig config, std::size_t streams)
      : config_(std::move(config)) {
    auto [sender, receiver] = UnboundedChannel<std::vector<GeyserUpdate>>::create();
    receiver_.emplace(std::move(receiver));
    GeyserStreamOptions options;
    options.retry_delay = std::chrono::milliseconds(20);
    thread_ = std::jthread(
        [this, keys = std::move(keys), streams, sender, options](std::stop_token stop) mutable {
          result_ = geyser_subscribe_accounts_loop(std::move(keys), config_, streams, slots_,
                                                   sender, subscriptions, stop, options);
          // ended_ is atomic because wait_ended polls it from the test thread.
          ended_ = true;
        });
  }
  ~LoopRun() { stop(); }
  // Whether the loop returned by itself within 20 s.
  bool wait_ended() {
    // 4000 polls of 5 ms bound the wait at 20 s.
    for (int i = 0; i < 4000 && !ended_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ended_;
  }
  void stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }

  // Waits (bounded) for `n` updates and returns them.
  std::vector<GeyserUpdate> updates(std::size_t n) {
    // Polls with the same 20 s bound. Received updates accumulate across calls, so the result
    // holds everything so far, which can be more than `n`.
    for (int i = 0; i < 4000 && received_.size() < n; ++i) {
      if (auto batch = receiver_->try_receive()) {
        for (auto& update : *batch) received_.push_back(std::move(update));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return received_;
  }

  // The command sender handed to the loop. Tests send commands through it and count its receivers.
  SubscriptionCommandSender subscriptions{SUBSCRIPTION_CHANNEL_CAPACITY};
  std::shared_ptr<GeyserStreamSlots> slots_ = std::make_shared<GeyserStreamSlots>();
  std::optional<Result<void>> result_;
  std::atomic<bool> ended_ = false;

 private:
  YellowstoneGrpcConfig config_;
  std::optional<GeyserUpdateReceiver> receiver_;
  std::vector<GeyserUpdate> received_;
  std::jthread thread_;
};

TEST(GeyserSubscribeAccountsLoop, SubscribesUpdatesAnswersPingsAndResubscribes) {
  FakeGeyserServer server;
  const auto keys = make_keys(10);
  log::LogCapture logs(GEYSER_CLIENT_LOG_TARGET);
  // With 10 keys and 3 streams the chunk is ceil(10 / 2) = 5. The token contains a space, which is
  // still a valid header value. Pings are enabled.
  LoopRun run(keys, {server.endpoint(), "tok en", true, CompressionEncoding::Gzip}, 3);

  // Three calls, each with the token and one request: stream 0 without accounts, then 5 keys
  // each in chunk order.
  ASSERT_TRUE(server.wait_for([](const Calls& calls) {
    return calls.size() == 3 &&
           std::ranges::all_of(calls, [](const auto& c) { return c.requests.size() == 1; });
  }));
  std::vector<std::vector<std::string>> clients;
  for (const auto& call : server.calls()) {
    EXPECT_EQ(call.x_token, "tok en");
    const auto& request = call.requests[0];
    EXPECT_EQ(request.slots().size(), 1u);
    EXPECT_TRUE(request.slots().contains("client2"));
    EXPECT_LE(request.accounts().size(), 1u);
    EXPECT_TRUE(request.transactions().empty() && request.blocks().empty() &&
                request.blocks_meta().empty() && request.entry().empty() &&
                !request.has_commitment() && !request.has_ping() && !request.has_from_slot());
    clients.push_back(client_of(request));
  }
  std::ranges::sort(clients);
  std::vector<std::vector<std::string>> expected(3);
  // Key i goes to list 1 + i / 5: keys 0 to 4 to stream 1, keys 5 to 9 to stream 2. Both sides are
  // sorted because the calls may open in any order.
  for (std::size_t i = 0; i < 10; ++i) expected[1 + i / 5].push_back(keys[i].to_base58());
  std::ranges::sort(expected);
  EXPECT_EQ(clients, expected);

  // An account write and a processed slot reach the loop; the slot lands in the stream's entry.
  const solana::Account account{5, {1, 2}, solana::Pubkey::from_seed_text("owner"), false, 0};
  // Only one call's filter holds keys[7], and the slot goes to all three calls, which gives four
  // updates in total.
  ASSERT_EQ(server.send_account(keys[7], account, 300, 4), 1u);
  ASSERT_EQ(server.send_slot(301, 0), 3u);
  auto updates = run.updates(4);
  ASSERT_EQ(updates.size(), 4u);
  // The streams deliver side by side: the write is one of the four.
  const StreamedAccountUpdate* write = nullptr;
  for (const auto& update : updates) {
    if (const auto* w = std::get_if<StreamedAccountUpdate>(&update)) write = w;
  }
  ASSERT_TRUE(write);
  EXPECT_EQ(write->key, keys[7]);
  EXPECT_EQ(write->account, account);
  EXPECT_EQ(write->write_version, 4u);
  // Each stream writes its own entry. Entry 3 has no running stream and stays 0.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*run.slots_)[i].load(), 301u);
  EXPECT_EQ((*run.slots_)[3].load(), 0u);

  // A server ping is answered with a ping of id 1.
  ASSERT_TRUE(server.send(0, FakeGeyserServer::ping_update()));
  // The second request on that call is the ping answer, with no filters.
  ASSERT_TRUE(server.wait_for([](const Calls& calls) { return calls[0].requests.size() == 2; }));
  EXPECT_EQ(server.calls()[0].requests[1].ping().id(), 1);
  EXPECT_TRUE(server.calls()[0].requests[1].accounts().empty());

  // A new account is added on every stream, stream 0 included.
  const auto added = solana::Pubkey::from_seed_text("added");
  // Waits until all three connections' managers hold a receiver, so none misses the command.
  ASSERT_TRUE(
      server.wait_for([&](const Calls&) { return run.subscriptions.receiver_count() == 3; }));
  run.subscriptions.send(AddAccounts{{added}});
  ASSERT_TRUE(server.wait_for([&](const Calls& calls) {
    return std::ranges::all_of(calls, [&](const auto& c) {
      return !c.client.empty() && c.client.back() == added.to_base58();
    });
  }));

  // A closed call is reopened with the stream's current list.
  const auto before = server.calls()[1].client;
  server.close(1);
  ASSERT_TRUE(server.wait_for([](const Calls& calls) { return calls.size() == 4; }));
  ASSERT_TRUE(server.wait_for([](const Calls& calls) { return !calls[3].requests.empty(); }));
  EXPECT_EQ(client_of(server.calls()[3].requests[0]), before);
  run.stop();
  // An outer stop ends the loop with success, even after a reconnect.
  EXPECT_TRUE(run.result_ && *run.result_);
  auto messages = logs.messages(GEYSER_CLIENT_LOG_TARGET);
  EXPECT_THAT(messages,
              ::testing::IsSupersetOf(
                  {"geyser_subscribe_accounts_loop start, initial filter with 10",
                   "Starting geyser client with accounts chunk size: 5",
                   "Connect to subscribe to the geyser server", "stream opened", "stream closed",
                   "Retry to connect to subscribe to the geyser server"}));
  // The token never appears in any log line.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text().find("tok en"), std::string::npos);
}

TEST(GeyserSubscribeAccountsLoop, PingsGoUnansweredWithoutTheSwitch) {
  FakeGeyserServer server;
  // With no keys, stream 0 alone runs even though 6 streams are allowed. Zstd is accepted and
  // sends uncompressed.
  LoopRun run({}, {server.endpoint(), std::nullopt, false, CompressionEncoding::Zstd}, 6);
  // No keys: stream 0 alone, without a token.
  ASSERT_TRUE(server.wait_for(
      [](const Calls& calls) { return calls.size() == 1 && calls[0].requests.size() == 1; }));
  EXPECT_FALSE(server.calls()[0].x_token);
  EXPECT_TRUE(server.calls()[0].requests[0].accounts().empty());
  ASSERT_TRUE(server.send(0, FakeGeyserServer::ping_update()));
  ASSERT_TRUE(server.send(0, FakeGeyserServer::slot_update(9, 1)));
  ASSERT_EQ(run.updates(1).size(), 1u);
  // The slot behind the ping has arrived, and the pause leaves time for an answer that must not
  // come.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.calls()[0].requests.size(), 1u);
}

TEST(GeyserSubscribeAccountsLoop, AStreamStoppedByAProtocolViolationEndsTheLoop) {
  FakeGeyserServer server;
  log::LogCapture logs(GEYSER_CLIENT_LOG_TARGET);
  const auto keys = make_keys(2);
  LoopRun run(keys, {server.endpoint(), std::nullopt, false, CompressionEncoding::Gzip}, 2);
  ASSERT_TRUE(server.wait_for([](const Calls& calls) {
    return calls.size() == 2 && !calls[0].requests.empty() && !calls[1].requests.empty();
  }));
  // Which call carries the keys depends on the order the calls opened, so it is found by its
  // filter.
  const std::size_t account_call = client_of(server.calls()[0].requests[0]).empty() ? 1 : 0;
  auto bad = FakeGeyserServer::account_update(keys[0], {}, 1, 1);
  // An owner that is not a 32-byte key makes the batch handler report a violation that mentions
  // "valid pubkey".
  bad.mutable_account()->mutable_account()->set_owner("short");
  ASSERT_TRUE(server.send(account_call, bad));
  // The stream is not retried, and the other one is stopped with it: the loop ends by itself.
  ASSERT_TRUE(run.wait_ended());
  // Still two calls: the failing stream did not reconnect.
  EXPECT_EQ(server.calls().size(), 2u);
  EXPECT_TRUE(server.wait_for([](const Calls& calls) {
    return std::ranges::none_of(calls, [](const auto& call) { return call.open; });
  }));
  ASSERT_FALSE(*run.result_);
  // Stream 1 carries the accounts (stream 0 only the slots).
  EXPECT_THAT(run.result_->error().full_message(),
              ::testing::AllOf(::testing::StartsWith("geyser stream 1 stopped: "),
                               ::testing::HasSubstr("valid pubkey")));
  EXPECT_THAT(logs.messages(GEYSER_CLIENT_LOG_TARGET, log::Level::Error),
              ::testing::Contains(::testing::HasSubstr("valid pubkey")));

  // One stream is below the minimum of 2, so the loop fails at once without connecting.
  LoopRun refused(keys, {server.endpoint(), std::nullopt, false, CompressionEncoding::Gzip}, 1);
  refused.stop();
  ASSERT_TRUE(refused.result_);
  EXPECT_FALSE(*refused.result_);
}

}  // namespace
}  // namespace kestrom::core
