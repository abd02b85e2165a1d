/*
 * Exercises the chunked, batched and single-account fetches against a node double or a scripted
 * sender, with a fake retry clock that records sleeps instead of waiting. The checks cover how
 * keys are split into requests, how answers merge, how failures are retried and how they end. The
 * Fixture places accounts only at even keys, so every fetch mixes keys that exist with keys that
 * do not. The error and key-parse conversions are checked at the end.
 */
#include "common/client_extension.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/fake_retry_clock.h"
#include "base/testing/run_awaitable.h"
#include "json/write.h"
#include "solana/base58.h"
#include "solana/rpc/testing/node_double.h"
#include "solana/rpc/testing/scripted_sender.h"

namespace kestrom::common {
namespace {

using kestrom::testing::FakeRetryClock;
using kestrom::testing::run_awaitable;
using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;
using solana::rpc::testing::ScriptedSender;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Keys come from seed text, so key(i) is the same on the node side and the request side.
Pubkey key(int i) {
  return Pubkey::from_seed_text(fmt::format("key {}", i));
}

std::vector<Pubkey> keys(int from, int to) {
  std::vector<Pubkey> out;
  for (int i = from; i < to; ++i) out.push_back(key(i));
  return out;
}

// Lamports and data length vary with i, so an account returned under the wrong key would not
// compare equal.
Account account(int i) {
  Account a;
  a.lamports = 1000 + static_cast<std::uint64_t>(i);
  a.data.assign(64 + static_cast<std::size_t>(i % 5), static_cast<std::uint8_t>(i));
  a.owner = Pubkey::from_seed_text("owner");
  return a;
}

// A node with accounts for the even keys below `count`.
struct Fixture {
  // value() makes a failed node start throw while the fixture is built, instead of leaving a null
  // node.
  std::unique_ptr<NodeDouble> node = std::move(NodeDouble::start().value());
  std::shared_ptr<RpcClient> client = RpcClient::new_http(node->url());
  FakeRetryClock clock;

  explicit Fixture(int count = 0) {
    // For count 101 this stores keys 0, 2, …, 100, which is 51 accounts.
    for (int i = 0; i < count; i += 2) node->put_account(key(i), account(i));
  }
  // Takes the length of the key array, the first parameter of each recorded request.
  std::vector<std::size_t> request_sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& r : node->requests())
      sizes.push_back(r.params.elements()[0].elements().size());
    return sizes;
  }
};

// All four entry points must succeed on an empty list without contacting the node.
TEST(ClientExtension, AnEmptyKeyListSendsNothing) {
  Fixture f;
  const std::vector<Pubkey> none;
  auto chunked = run_awaitable(get_multiple_accounts_chunked(*f.client, none, f.clock));
  auto timed =
      run_awaitable(get_multiple_accounts_chunked_with_timeout(*f.client, none, 3s, f.clock));
  auto configured =
      run_awaitable(get_multiple_accounts_chunked_with_config(*f.client, none, {}, f.clock));
  auto batched = run_awaitable(
      get_multiple_accounts_batched(*f.client, none, 100, std::nullopt, std::nullopt, f.clock));
  ASSERT_TRUE(chunked && timed && configured && batched);
  EXPECT_TRUE(chunked->accounts.empty());
  EXPECT_EQ(timed->context_slot, 0u);
  EXPECT_TRUE(configured->empty());
  EXPECT_TRUE(batched->accounts.empty());
  EXPECT_EQ(batched->context_slot, 0u);
  EXPECT_EQ(f.node->total_request_count(), 0u);
  EXPECT_TRUE(f.clock.sleeps().empty());  // no pause without a batch

  // The zero check runs before the loop, so it fails even on an empty list.
  auto zero = run_awaitable(
      get_multiple_accounts_batched(*f.client, none, 0, std::nullopt, std::nullopt, f.clock));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().message(), "chunk size must be non-zero");
}

TEST(ClientExtension, ChunksOfAHundredKeysMergeIntoOneMapOfTheAccountsThatExist) {
  Fixture f(101);
  std::vector<Pubkey> list = keys(0, 100);
  list.push_back(key(4));  // 101 keys, one of them listed twice: one entry
  auto fetched = run_awaitable(get_multiple_accounts_chunked(*f.client, list, f.clock));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().full_message();
  EXPECT_THAT(f.request_sizes(), ::testing::UnorderedElementsAre(100, 1));  // concurrent
  // The 50 are the even keys 0 to 98. key(100) exists on the node but is not requested, and the
  // duplicate key(4) collapses into one entry.
  EXPECT_EQ(fetched->accounts.size(), 50u);
  EXPECT_EQ(fetched->accounts.at(key(98)), account(98));
  EXPECT_FALSE(fetched->accounts.contains(key(99)));
  // The node double answers at slot 1000 unless a slot step is set.
  EXPECT_EQ(fetched->context_slot, 1000u);

  // Every request asks for base64+zstd at the client's commitment, nothing more.
  EXPECT_EQ(json::to_string(f.node->requests()[0].params.elements()[1]),
            R"({"encoding":"base64+zstd","commitment":"finalized"})");
}

TEST(ClientExtension, TheConfiguredFetchPairsEveryKeyWithItsAccountOrNothingInKeyOrder) {
  Fixture f(4);
  solana::rpc::RpcAccountInfoConfig config;
  config.encoding = "base64";
  config.min_context_slot = 900;
  // The shuffled order, with odd keys that have no account, shows that pairing follows the request
  // order and not the answer order.
  const std::vector<Pubkey> list = {key(1), key(2), key(0), key(3)};
  auto chunks =
      run_awaitable(get_multiple_accounts_chunked_with_config(*f.client, list, config, f.clock));
  ASSERT_TRUE(chunks.has_value()) << chunks.error().full_message();
  ASSERT_EQ(chunks->size(), 1u);
  const ChunkAccounts& chunk = (*chunks)[0];
  EXPECT_EQ(chunk.context_slot, 1000u);
  ASSERT_EQ(chunk.accounts.size(), 4u);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(chunk.accounts[i].first, list[i]);
  EXPECT_FALSE(chunk.accounts[0].second.has_value());
  EXPECT_EQ(chunk.accounts[1].second, solana::rpc::MaybeAccount(account(2)));
  EXPECT_EQ(chunk.accounts[2].second, solana::rpc::MaybeAccount(account(0)));
  EXPECT_FALSE(chunk.accounts[3].second.has_value());
  // min_context_slot travels with the caller's configuration, after the commitment.
  EXPECT_EQ(json::to_string(f.node->requests()[0].params.elements()[1]),
            R"({"encoding":"base64","commitment":"finalized","minContextSlot":900})");
}

TEST(ClientExtension, AChunkThatFailsThenSucceedsWithinItsLimitRecovers) {
  // Each fault kind gets a fresh fixture, so requests and sleeps from one case do not leak into
  // the next.
  for (NodeFault fault : {NodeFault::rpc_error(-32005, "Node is behind"), NodeFault::http_error(),
                          NodeFault::drop()}) {
    Fixture f(150);
    // Two failures: a dropped connection is sent again once by libcurl itself.
    f.node->inject_fault("getMultipleAccounts", fault, 2);
    auto fetched = run_awaitable(get_multiple_accounts_chunked(*f.client, keys(0, 150), f.clock));
    ASSERT_TRUE(fetched.has_value()) << fetched.error().full_message();
    EXPECT_EQ(fetched->accounts.size(), 75u);
    // A recorded sleep shows that the recovery went through the back-off on the fake clock.
    EXPECT_FALSE(f.clock.sleeps().empty());
  }
}

TEST(ClientExtension, AChunkThatKeepsFailingFailsTheCallAtItsLimit) {
  struct Case {
    std::optional<std::chrono::nanoseconds> timeout;
    std::size_t attempts;  // with the middle draw: waits of 0.5, 0.75, 1.125, ... s
  };
  // Attempts start at 0, 0.5, 1.25, 2.375, 4.06 and 6.59 s. The next would start at 10.39 s, past
  // the 10 s default, so there are 6. With 61 s, starts at 10.39, 16.1, 24.6, 37.4 and 56.7 s come
  // before the next at 85.5 s, giving 11.
  for (const Case& c : {Case{std::nullopt, 6}, Case{61s, 11}}) {
    Fixture f(10);
    // A count of 0 keeps every request failing, as the expectations below require.
    f.node->inject_fault("getMultipleAccounts", NodeFault::rpc_error(-32005, "Node is behind"), 0);
    auto fetched = run_awaitable(
        get_multiple_accounts_chunked_with_timeout(*f.client, keys(0, 10), c.timeout, f.clock));
    ASSERT_FALSE(fetched.has_value());
    // The error is the last attempt's, passed through unchanged.
    EXPECT_EQ(fetched.error().message(), "RPC response error -32005: Node is behind");
    EXPECT_EQ(f.node->request_count("getMultipleAccounts"), c.attempts);
  }

  // With several chunks failing, the whole call fails and returns nothing of the others.
  Fixture f(300);
  // 300 keys with a batch of 5000 make one batch of three concurrent chunks, and every one of them
  // answers 502.
  f.node->inject_fault("getMultipleAccounts", NodeFault::http_error(502), 0);
  auto fetched = run_awaitable(get_multiple_accounts_batched(*f.client, keys(0, 300), 5000,
                                                             std::nullopt, std::nullopt, f.clock));
  ASSERT_FALSE(fetched.has_value());
  EXPECT_THAT(fetched.error().message(), HasSubstr("HTTP status 502"));
}

TEST(ClientExtension, BatchesRunOneAfterAnotherEachFollowedByThePause) {
  Fixture f(250);
  f.node->set_slot_step(1);  // every answer one slot later
  auto fetched = run_awaitable(
      get_multiple_accounts_batched(*f.client, keys(0, 250), 100, 250ms, std::nullopt, f.clock));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().full_message();
  EXPECT_EQ(fetched->accounts.size(), 125u);
  // Batches of 100 are single chunks, so the sizes arrive in order.
  EXPECT_THAT(f.request_sizes(), ElementsAre(100, 100, 50));
  // Three batches give three pauses, the last batch included.
  EXPECT_THAT(f.clock.sleeps(), ElementsAre(250ms, 250ms, 250ms));
  EXPECT_EQ(fetched->context_slot, 1002u);  // the largest of 1000, 1001 and 1002

  // A fresh clock isolates this call's sleeps. Ten keys with a batch of 5000 make one batch,
  // followed by the default 500 ms pause.
  FakeRetryClock clock;
  auto defaulted = run_awaitable(get_multiple_accounts_batched(*f.client, keys(0, 10), 5000,
                                                               std::nullopt, std::nullopt, clock));
  ASSERT_TRUE(defaulted.has_value());
  EXPECT_THAT(clock.sleeps(), ElementsAre(500ms));
}

TEST(ClientExtension, TheFoldKeepsTheLargestContextSlotOfTheChunks) {
  // The scripted sender answers successive calls in queue order, at slots 500, 498 and 503, each
  // with 100 nulls.
  auto sender = std::make_shared<ScriptedSender>();
  const auto answer = [](std::uint64_t slot, std::size_t n) {
    std::string nulls;
    for (std::size_t i = 0; i < n; ++i) nulls += i == 0 ? "null" : ",null";
    // Doubled braces are literal braces in the fmt format string.
    return fmt::format(R"({{"context":{{"slot":{}}},"value":[{}]}})", slot, nulls);
  };
  sender->answer("getMultipleAccounts", answer(500, 100));
  sender->answer("getMultipleAccounts", answer(498, 100));
  sender->answer("getMultipleAccounts", answer(503, 100));
  RpcClient client(sender);
  FakeRetryClock clock;
  // 300 keys make three chunks of 100. Each chunk pairs all its keys with null, so no account is
  // kept.
  auto fetched =
      run_awaitable(get_multiple_accounts_chunked_with_timeout(client, keys(0, 300), 61s, clock));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().full_message();
  // The result is the maximum, 503, whichever chunk received which answer.
  EXPECT_EQ(fetched->context_slot, 503u);
  EXPECT_TRUE(fetched->accounts.empty());
  EXPECT_EQ(sender->calls().size(), 3u);
}

TEST(ClientExtension, AnUndecodableAccountIsReportedForItsKeyAndTheRestArrives) {
  Fixture f(6);
  // Replaces the data the node serves for key(2) with text that does not decode.
  f.node->set_encoded_data_override(key(2), "KLUv/QBYAAAAAAAAAAAAAAAA");
  log::LogCapture capture(CLIENT_EXTENSION_LOG_TARGET);
  auto fetched = run_awaitable(get_multiple_accounts_chunked(*f.client, keys(0, 6), f.clock));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().full_message();
  // Of keys 0 to 5, keys 0, 2 and 4 exist. key(2) does not decode, which leaves 2 accounts.
  EXPECT_EQ(fetched->accounts.size(), 2u);
  EXPECT_FALSE(fetched->accounts.contains(key(2)));
  ASSERT_EQ(fetched->undecodable.size(), 1u);
  EXPECT_EQ(fetched->undecodable[0].first, key(2));
  EXPECT_EQ(f.node->request_count("getMultipleAccounts"), 1u);  // not retried
  EXPECT_THAT(capture.messages(CLIENT_EXTENSION_LOG_TARGET),
              ElementsAre(HasSubstr(fmt::format("Failed to decode account {}", key(2)))));
}

TEST(ClientExtension, SingleAccountReadAndErrorConversions) {
  Fixture f(2);
  // Fixture(2) stores only key(0), so key(1) is missing.
  auto found = run_awaitable(get_account(*f.client, key(0)));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, account(0));
  auto missing = run_awaitable(get_account(*f.client, key(1)));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), fmt::format("AccountNotFound: pubkey={}", key(1)));
  // getAccountInfo sends the key followed by the same configuration the chunked fetches use.
  EXPECT_EQ(json::to_string(f.node->requests()[0].params),
            fmt::format(R"(["{}",{{"encoding":"base64+zstd","commitment":"finalized"}}])", key(0)));

  log::LogCapture capture(CLIENT_EXTENSION_LOG_TARGET);
  // The detailed message goes to the error log, and the caller gets only the plain text.
  EXPECT_EQ(convert_rpc_error(Error("RPC response error -32005: Node is behind")).message(),
            "RPC client error");
  EXPECT_THAT(capture.messages(CLIENT_EXTENSION_LOG_TARGET, log::Level::Error),
              ElementsAre("RPC response error -32005: Node is behind"));

  // The first two texts decode to the wrong number of bytes, the second from 31 bytes. The third
  // uses characters outside the base58 alphabet.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {std::string(45, '1'), "Parse error: WrongSize"},
      {solana::base58_encode(std::vector<std::uint8_t>(31, 7)), "Parse error: WrongSize"},
      {"0OIl", "Parse error: Invalid"},
  };
  for (const auto& [text, message] : texts) {
    const auto parsed = Pubkey::decode_base58(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(to_parse_error(parsed.error()).message(), message) << text;
  }
}

TEST(ClientExtension, TheEnginesFetcherInterfaceFetchesInBatches) {
  Fixture f(20);
  // The fetcher shares the fixture's client, so it talks to the same node.
  RpcBatchedAccountFetcher fetcher(f.client);
  auto fetched = run_awaitable(
      fetcher.get_multiple_accounts_batched(keys(0, 20), 5000, std::chrono::milliseconds(1)));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().full_message();
  // The 10 accounts are the even keys of 0 to 19.
  EXPECT_EQ(fetched->accounts.size(), 10u);
  EXPECT_EQ(fetched->context_slot, 1000u);
}

}  // namespace
}  // namespace kestrom::common
