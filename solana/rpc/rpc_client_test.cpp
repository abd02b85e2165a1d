#include "solana/rpc/rpc_client.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/join.h"
#include "base/testing/run_awaitable.h"
#include "json/parse.h"
#include "json/write.h"
#include "solana/rpc/redacted_url.h"
#include "solana/rpc/stub_rpc_sender.h"
#include "solana/rpc/testing/node_double.h"
#include "solana/zstd.h"

namespace kestrom::solana::rpc {
namespace {

using kestrom::testing::run_awaitable;
using ::testing::HasSubstr;
using testing::NodeDouble;
using testing::NodeFault;
using ::testing::Not;
using namespace std::chrono_literals;

Pubkey key(std::string_view seed) {
  return Pubkey::from_seed_text(seed);
}

Account account_with(std::size_t size, std::uint8_t fill, std::uint64_t lamports = 1'000) {
  Account a;
  a.lamports = lamports;
  a.data.assign(size, fill);
  for (std::size_t i = 0; i < size; i += 7) a.data[i] = static_cast<std::uint8_t>(i);
  a.owner = key("owner");
  a.rent_epoch = UINT64_MAX;
  return a;
}

std::unique_ptr<NodeDouble> start_node() {
  auto node = NodeDouble::start();
  EXPECT_TRUE(node.has_value()) << node.error().message();
  return std::move(*node);
}

RpcAccountInfoConfig zstd_config() {
  RpcAccountInfoConfig config;
  config.encoding = "base64+zstd";
  return config;
}

TEST(RedactedUrl, KeepsSchemeHostAndPortOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://mainnet.example.com/?api-key=SECRET", "https://mainnet.example.com/..."},
      {"https://rpc.example.com/v2/SECRET", "https://rpc.example.com/..."},
      {"http://user:SECRET@127.0.0.1:8899/x?y#z", "http://127.0.0.1:8899/..."},
      {"http://127.0.0.1:8899", "http://127.0.0.1:8899/..."},
      {"https://host.example.com?token=SECRET", "https://host.example.com/..."},
      {"not a url SECRET", "..."},
  };
  for (const auto& [url, redacted] : cases) EXPECT_EQ(redacted_url(url), redacted) << url;
}

TEST(RpcClient, GetMultipleAccountsDecodesZstdAndPairsNullsInKeyOrder) {
  auto node = start_node();
  const Account big = account_with(3000, 0xAB);
  const Account small = account_with(0, 0, 7);
  node->put_account(key("a"), big);
  node->put_account(key("c"), small);
  auto client = RpcClient::new_http(node->url(), Commitment::Confirmed);

  const std::vector<Pubkey> keys = {key("a"), key("b"), key("c"), key("a")};
  auto answer = run_awaitable(client->get_multiple_accounts_with_config(keys, zstd_config()));
  ASSERT_TRUE(answer.has_value()) << answer.error().full_message();
  EXPECT_EQ(answer->context_slot, 1000u);
  ASSERT_EQ(answer->value.size(), 4u);
  EXPECT_EQ(answer->value[0], MaybeAccount(big));
  EXPECT_EQ(answer->value[1], MaybeAccount());
  EXPECT_EQ(answer->value[2], MaybeAccount(small));
  EXPECT_EQ(answer->value[3], MaybeAccount(big));

  // The request carries the keys in base58 and the configuration, with the client's commitment.
  const auto requests = node->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "getMultipleAccounts");
  EXPECT_EQ(json::to_string(requests[0].params),
            fmt::format(
                R"([["{}","{}","{}","{}"],{{"encoding":"base64+zstd","commitment":"confirmed"}}])",
                key("a"), key("b"), key("c"), key("a")));
}

TEST(RpcClient, AnAccountThatDoesNotDecodeIsAnErrorForThatAccountOnly) {
  auto node = start_node();
  node->put_account(key("good"), account_with(100, 1));
  node->put_account(key("corrupt"), account_with(100, 2));
  node->put_account(key("not base64"), account_with(100, 3));
  // One byte over the chain's largest account: zeros compress to a few hundred bytes.
  node->put_account(key("oversized"), account_with(MAX_PERMITTED_DATA_LENGTH + 1, 0));
  node->set_encoded_data_override(key("corrupt"), "KLUv/QBYAAAAAAAAAAAAAAAA");
  node->set_encoded_data_override(key("not base64"), "!!!");
  auto client = RpcClient::new_http(node->url());

  const std::vector<Pubkey> keys = {key("corrupt"), key("good"), key("oversized"),
                                    key("not base64")};
  auto answer = run_awaitable(client->get_multiple_accounts_with_config(keys, zstd_config()));
  ASSERT_TRUE(answer.has_value()) << answer.error().full_message();
  ASSERT_EQ(answer->value.size(), 4u);
  ASSERT_TRUE(answer->value[0].has_value());
  EXPECT_FALSE(answer->value[0]->has_value());
  EXPECT_THAT(answer->value[0]->error().message(), HasSubstr("zstd"));
  ASSERT_TRUE(answer->value[1].has_value() && answer->value[1]->has_value());
  EXPECT_EQ((*answer->value[1])->data.size(), 100u);
  ASSERT_TRUE(answer->value[2].has_value());
  EXPECT_EQ(answer->value[2]->error().message(), "Decompressed data exceeds 10485760 bytes");
  ASSERT_TRUE(answer->value[3].has_value());
  EXPECT_FALSE(answer->value[3]->has_value());
}

TEST(RpcClient, ReadsTheOtherMethodsAndSendsTheirParameters) {
  auto node = start_node();
  node->set_slot(5000);
  node->set_latest_blockhash(NodeDouble::derived_blockhash(1), 777);
  node->set_prioritization_fees({{10, 5}, {11, 7}});
  node->put_block(4990, {NodeDouble::derived_blockhash(4990), std::nullopt});
  node->put_account(key("wallet"), account_with(0, 0, 123'456));
  auto client = RpcClient::new_http(node->url());

  auto latest = run_awaitable(client->get_latest_blockhash_with_commitment(Commitment::Finalized));
  ASSERT_TRUE(latest.has_value()) << latest.error().full_message();
  EXPECT_EQ(latest->context_slot, 5000u);
  EXPECT_EQ(latest->value.blockhash, NodeDouble::derived_blockhash(1));
  EXPECT_EQ(latest->value.last_valid_block_height, 777u);

  EXPECT_EQ(run_awaitable(client->get_slot_with_commitment(Commitment::Finalized)), 5000u);

  RpcBlockConfig block_config;
  block_config.commitment = Commitment::Confirmed;
  block_config.transaction_details = "none";
  auto block = run_awaitable(client->get_block_with_config(4999, block_config));
  ASSERT_TRUE(block.has_value()) << block.error().full_message();
  EXPECT_EQ(block->blockhash, NodeDouble::derived_blockhash(4999));
  EXPECT_EQ(block->block_height, 4999u);
  auto no_height = run_awaitable(client->get_block_with_config(4990, block_config));
  ASSERT_TRUE(no_height.has_value());
  EXPECT_EQ(no_height->block_height, std::nullopt);

  auto balance = run_awaitable(client->get_balance(key("wallet")));
  ASSERT_TRUE(balance.has_value());
  EXPECT_EQ(balance->value, 123'456u);

  const std::vector<Pubkey> writable = {key("pool")};
  auto fees = run_awaitable(client->get_recent_prioritization_fees(writable, 7500));
  ASSERT_TRUE(fees.has_value()) << fees.error().full_message();
  ASSERT_EQ(fees->size(), 2u);
  EXPECT_EQ((*fees)[1].slot, 11u);
  EXPECT_EQ((*fees)[1].prioritization_fee, 7u);

  RpcSimulateTransactionConfig sim_config;
  sim_config.replace_recent_blockhash = true;
  sim_config.commitment = Commitment::Processed;
  sim_config.encoding = "base64";
  sim_config.inner_instructions = true;
  node->set_simulation_value(*json::parse(
      R"({"err":null,"logs":["Program log: hi"],"accounts":null,"unitsConsumed":150000,)"
      R"("returnData":null,"innerInstructions":[],"replacementBlockhash":null})"));
  auto sim = run_awaitable(client->simulate_transaction("AQID", sim_config));
  ASSERT_TRUE(sim.has_value()) << sim.error().full_message();
  EXPECT_EQ(sim->value.units_consumed, 150'000u);
  EXPECT_EQ(sim->value.logs, std::vector<std::string>{"Program log: hi"});
  EXPECT_FALSE(sim->value.err.has_value());

  const auto requests = node->requests();
  std::vector<std::string> params;
  for (const auto& r : requests) params.push_back(r.method + " " + json::to_string(r.params));
  EXPECT_THAT(
      params,
      ::testing::ElementsAre(
          R"(getLatestBlockhash [{"commitment":"finalized"}])",
          R"(getSlot [{"commitment":"finalized"}])",
          R"(getBlock [4999,{"transactionDetails":"none","commitment":"confirmed"}])",
          R"(getBlock [4990,{"transactionDetails":"none","commitment":"confirmed"}])",
          fmt::format(R"(getBalance ["{}",{{"commitment":"finalized"}}])", key("wallet")),
          fmt::format(R"(getRecentPrioritizationFees [["{}"],{{"percentile":7500}}])", key("pool")),
          R"(simulateTransaction ["AQID",{"sigVerify":false,"replaceRecentBlockhash":true,)"
          R"("commitment":"processed","encoding":"base64","accounts":null,)"
          R"("minContextSlot":null,"innerInstructions":true}])"));
}

// Unset, the double answers as a node does: the fees of the 150 slots up to the current one,
// zero and non-zero among them; an empty set answers none.
TEST(RpcClient, PrioritizationFeesOfTheRecentSlotsByDefault) {
  auto node = start_node();
  node->set_slot(5000);
  auto client = RpcClient::new_http(node->url());
  const std::vector<Pubkey> writable = {key("pool")};
  auto fees = run_awaitable(client->get_recent_prioritization_fees(writable));
  ASSERT_TRUE(fees.has_value()) << fees.error().full_message();
  ASSERT_EQ(fees->size(), 150u);
  EXPECT_EQ(fees->front().slot, 4851u);
  EXPECT_EQ(fees->back().slot, 5000u);
  const auto zero = std::count_if(fees->begin(), fees->end(), [](const RpcPrioritizationFee& f) {
    return f.prioritization_fee == 0;
  });
  EXPECT_GT(zero, 0);
  EXPECT_LT(zero, 150);

  node->set_prioritization_fees({});
  fees = run_awaitable(client->get_recent_prioritization_fees(writable));
  ASSERT_TRUE(fees.has_value()) << fees.error().full_message();
  EXPECT_TRUE(fees->empty());
}

TEST(RpcClient, ReadsTokenAccountBalances) {
  auto node = start_node();
  // An SPL token account: mint, owner, amount 1_234_500 (decimals 6 from the mint).
  Account token = account_with(165, 0);
  std::fill(token.data.begin(), token.data.end(), 0);
  const Pubkey mint = key("mint");
  std::copy(mint.as_span().begin(), mint.as_span().end(), token.data.begin());
  const std::uint64_t amount = 1'234'500;
  for (int i = 0; i < 8; ++i) token.data[64 + i] = static_cast<std::uint8_t>(amount >> (8 * i));
  token.data[108] = 1;  // initialised
  Account mint_account = account_with(82, 0);
  std::fill(mint_account.data.begin(), mint_account.data.end(), 0);
  mint_account.data[44] = 6;
  mint_account.data[45] = 1;
  node->put_account(key("token"), token);
  node->put_account(mint, mint_account);
  auto client = RpcClient::new_http(node->url());
  auto balance = run_awaitable(client->get_token_account_balance(key("token")));
  ASSERT_TRUE(balance.has_value()) << balance.error().full_message();
  EXPECT_EQ(balance->value.amount, "1234500");
  EXPECT_EQ(balance->value.decimals, 6);
  EXPECT_EQ(balance->value.ui_amount_string, "1.2345");
}

TEST(RpcClient, NodeFaultsBecomeClientErrorsThatNeverShowTheUrlsKey) {
  auto node = start_node();
  const std::string url = node->url() + "/v2/SECRETKEY?api-key=SECRETKEY";
  HttpSenderOptions options;
  options.timeout = 300ms;
  auto client = RpcClient::new_http(url, Commitment::Finalized, options);
  const std::string shown = node->url() + "/...";
  EXPECT_EQ(client->url(), shown);

  struct Case {
    NodeFault fault;
    RpcClientError::Kind kind;
    std::string text;
    std::size_t times = 1;
  };
  const std::vector<Case> cases = {
      {NodeFault::rpc_error(-32005, "Node is behind"), RpcClientError::Kind::Rpc,
       "RPC response error -32005: Node is behind"},
      {NodeFault::http_error(500), RpcClientError::Kind::HttpStatus,
       "HTTP status 500 from " + shown + " for getSlot"},
      // libcurl sends a request again once when a reused connection closes without an answer.
      {NodeFault::drop(), RpcClientError::Kind::Transport, "HTTP request to " + shown + " failed",
       2},
      // A stalled node: the call fails at the client's time-out, long before the node answers.
      {NodeFault::delayed(20s), RpcClientError::Kind::Transport,
       "HTTP request to " + shown + " failed: timed out after 300 ms"},
  };
  for (const Case& c : cases) {
    node->inject_fault("getSlot", c.fault, c.times);
    const auto started = std::chrono::steady_clock::now();
    auto slot = run_awaitable(client->get_slot_with_commitment(Commitment::Finalized));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(slot.has_value()) << c.text;
    EXPECT_THAT(slot.error().full_message(), HasSubstr(c.text));
    EXPECT_THAT(slot.error().full_message(), Not(HasSubstr("SECRETKEY")));
    ASSERT_NE(rpc_client_error_of(slot.error()), nullptr);
    EXPECT_EQ(rpc_client_error_of(slot.error())->kind, c.kind) << c.text;
    EXPECT_LT(elapsed, 10s) << c.text;
  }
  const auto rpc = [&] {
    node->inject_fault("getSlot", NodeFault::rpc_error(-32005, "Node is behind"));
    return run_awaitable(client->get_slot_with_commitment(Commitment::Finalized));
  }();
  EXPECT_EQ(rpc_client_error_of(rpc.error())->rpc->code, -32005);

  // Afterwards the same client works again.
  EXPECT_EQ(run_awaitable(client->get_slot_with_commitment(Commitment::Finalized)), 1000u);
}

// Fails once the node has received a request (a parameter, not a lambda capture: the coroutine
// outlives the lambda object).
boost::asio::awaitable<Result<std::uint64_t>> fail_once_the_node_holds_a_request(NodeDouble& node) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int i = 0; i < 500 && node.total_request_count() == 0; ++i) {
    timer.expires_after(10ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return fail("the other task failed");
}

TEST(RpcClient, ACancelledCallEndsAtOnceWithoutWaitingForTheNode) {
  auto node = start_node();
  node->inject_fault("getSlot", NodeFault::delayed(20s));
  auto client = RpcClient::new_http(node->url());
  std::vector<boost::asio::awaitable<Result<std::uint64_t>>> tasks;
  tasks.push_back(client->get_slot_with_commitment(Commitment::Finalized));
  tasks.push_back(fail_once_the_node_holds_a_request(*node));
  const auto started = std::chrono::steady_clock::now();
  auto joined = run_awaitable(try_join_all(std::move(tasks)));
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message(), "the other task failed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(node->request_count("getSlot"), 1u);
  // The client stays usable: the next call is answered at once.
  EXPECT_EQ(run_awaitable(client->get_slot_with_commitment(Commitment::Finalized)), 1000u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(RpcClient, ANodeThatIsNotThereFailsWithTheRedactedUrl) {
  std::uint16_t port = 0;
  {
    auto node = start_node();
    port = node->port();
  }
  HttpSenderOptions options;
  options.timeout = 2s;
  auto client = RpcClient::new_http(fmt::format("http://127.0.0.1:{}/SECRETKEY", port),
                                    Commitment::Finalized, options);
  auto slot = run_awaitable(client->get_slot_with_commitment(Commitment::Finalized));
  ASSERT_FALSE(slot.has_value());
  EXPECT_THAT(slot.error().message(),
              HasSubstr(fmt::format("HTTP request to http://127.0.0.1:{}/... failed", port)));
  EXPECT_THAT(slot.error().full_message(), Not(HasSubstr("SECRETKEY")));
}

TEST(HttpGet, ChecksTheStatusAndCapsTheAnswer) {
  auto node = start_node();
  HttpClient http;
  // The double answers a GET of a document put on it (whatever the query) and 404 otherwise.
  node->put_document("/doc", "a document of some length");
  auto body = run_awaitable(http_get(http, node->url() + "/doc?key=SECRET", 2s, 1024));
  ASSERT_TRUE(body.has_value()) << body.error().full_message();
  EXPECT_EQ(*body, "a document of some length");
  auto missing = run_awaitable(http_get(http, node->url() + "/other", 2s, 1024));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "HTTP status 404 from " + node->url() + "/...");

  auto capped = run_awaitable(http_get(http, node->url() + "/doc?key=SECRET", 2s, 10));
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().message(),
            "HTTP request to " + node->url() + "/... failed: answer exceeds 10 bytes");

  node->inject_fault("", NodeFault::http_error(503));
  auto status = run_awaitable(http_get(http, node->url() + "/doc?key=SECRET", 2s, 1024));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "HTTP status 503 from " + node->url() + "/...");
}

TEST(StubRpcSender, AnswersFourMethodsAndRefusesTheRest) {
  auto client = stub_rpc_client();
  EXPECT_EQ(client->url(), "bla");
  const std::vector<Pubkey> keys = {key("a"), key("b"), key("c")};
  auto accounts = run_awaitable(client->get_multiple_accounts_with_config(keys, zstd_config()));
  ASSERT_TRUE(accounts.has_value());
  EXPECT_EQ(accounts->context_slot, 0u);
  EXPECT_EQ(accounts->value, std::vector<MaybeAccount>(3));

  auto info = run_awaitable(client->get_account_with_config(key("a"), zstd_config()));
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->value.has_value());

  struct Case {
    std::string method;
    std::string params;
    std::string answer;  // JSON text, or the error's message
  };
  const std::vector<Case> cases = {
      {"getMultipleAccounts", "[]", "Invalid request"},
      {"getMultipleAccounts", R"(["k"])", R"(invalid type: string "k", expected a sequence)"},
      {"getMultipleAccounts", R"([[5]])", "invalid type: integer `5`, expected a string"},
      {"getVersion", "[]", R"({"solana-core":"1.16.16"})"},
      {"getLatestBlockhash", "[]",
       "Method `getLatestBlockhash` not supported by the stub rpc sender"},
      {"getRecentPrioritizationFees", "[]",
       "Method `getRecentPrioritizationFees` not supported by the stub rpc sender"},
  };
  for (const Case& c : cases) {
    auto result = run_awaitable(client->send(c.method, *json::parse(c.params)));
    EXPECT_EQ(result ? json::to_string(*result) : result.error().message(), c.answer) << c.method;
  }
  auto signature = run_awaitable(client->send("sendTransaction", json::Value::array()));
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(signature->find("value")->elements().size(), 64u);
}

}  // namespace
}  // namespace kestrom::solana::rpc

namespace kestrom::solana::rpc {
namespace {

TEST(NodeDouble, ReadsAccountFilesOfKeyedRpcAccounts) {
  const std::string text =
      R"([{"pubkey":"So11111111111111111111111111111111111111112","account":{"lamports":5,)"
      R"("data":["AQID","base64"],"owner":"11111111111111111111111111111111",)"
      R"("executable":true,"rentEpoch":3}}])";
  auto accounts = testing::read_keyed_accounts(text);
  ASSERT_TRUE(accounts.has_value()) << accounts.error().full_message();
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ((*accounts)[0].first.to_base58(), "So11111111111111111111111111111111111111112");
  EXPECT_EQ((*accounts)[0].second.data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE((*accounts)[0].second.executable);
  EXPECT_EQ((*accounts)[0].second.rent_epoch, 3u);

  for (std::string_view bad : {R"({})", R"([{"pubkey":"x"}])",
                               R"([{"pubkey":"So11111111111111111111111111111111111111112",)"
                               R"("account":{"lamports":1}}])"}) {
    EXPECT_FALSE(testing::read_keyed_accounts(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kestrom::solana::rpc
