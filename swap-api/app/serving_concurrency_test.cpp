// Requests that wait (on the node, on the server's own routes) hold no serving thread: the API
// served on a single thread over the router of the test market file and the node double.
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/parse.h"
#include "swap-api/app/testing/served_api.h"
#include "swap-api/app/testing/swap_routes_peers.h"
#include "swap-api/types/swap_request.h"

namespace kestrom::api {
namespace {

using solana::rpc::testing::NodeFault;
using testing::CurlResult;
using testing::ServedApi;

template <class F>
bool eventually(F&& done) {
  // `done` is polled every 5 ms. The function returns true as soon as it holds, and false once 30
  // s have passed without it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ServingConcurrencyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The peers are released into a raw static and deleted in `TearDownTestSuite`. `fixture_`
    // points into them, so it is valid only while `peers_` lives.
    peers_ = testing::start_swap_routes_peers().release();
    ASSERT_NE(peers_, nullptr);
    fixture_ = &peers_->fixture;
    auto state = std::make_shared<ApiState>();
    state->router = fixture_->router();
    api_ = new ServedApi(testing::serve_api_state(state, true, 1));
  }
  static void TearDownTestSuite() {
    // Faults are cleared and held node requests released before the server is deleted, so that no
    // request is still blocked on the node during shutdown.
    fixture_->node().clear_faults();
    fixture_->node().release_held();
    delete api_;
    delete peers_;
  }

  static std::string quote_target() {
    return fmt::format("/quote?inputMint={}&outputMint={}&amount=1000000", fixture_->mint_a,
                       fixture_->mint_b);
  }

  static inline testing::SwapRoutesPeers* peers_ = nullptr;
  static inline kestrom::testing::SwapBuildRouter* fixture_ = nullptr;
  static inline ServedApi* api_ = nullptr;
};

TEST_F(ServingConcurrencyTest, SwapsWaitingOnTheNodeLeaveTheServingThreadFree) {
  auto& node = fixture_->node();
  // The node double holds its requests instead of answering them until `release_held` is called.
  node.inject_fault("", NodeFault::held(), 0);
  SwapRequest request;
  request.user_public_key = solana::Pubkey::from_seed_text("serving concurrency user");
  request.quote_response = fixture_->one_hop();
  const std::string body = swap_request_serialize(request);
  std::vector<std::future<CurlResult>> swaps;
  for (int i = 0; i < 16; ++i) {
    // Each of the 16 swaps runs on its own thread, so all of them can be waiting on the node at
    // the same time.
    swaps.push_back(std::async(std::launch::async, [&] { return api_->post_json("/swap", body); }));
  }
  // Every swap has reached the node and waits there.
  ASSERT_TRUE(eventually([&] { return node.held_count() >= 16; })) << node.held_count();

  const CurlResult health = api_->get("/health");
  EXPECT_EQ(health.status, 200u) << health.body;
  const CurlResult quote = api_->get(quote_target());
  EXPECT_EQ(quote.status, 200u) << quote.body;
  // A zero wait that times out shows that no swap had been answered while /health and /quote were
  // served on the single thread.
  for (auto& swap : swaps) {
    EXPECT_EQ(swap.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }

  // Faults are cleared before the release, so the requests that follow reach the node without
  // being held again.
  node.clear_faults();
  node.release_held();
  for (auto& swap : swaps) {
    const CurlResult answer = swap.get();
    EXPECT_EQ(answer.status, 200u) << answer.body;
  }
}

TEST_F(ServingConcurrencyTest, QuoteAndSimulateIsServedByTheServerItCalls) {
  // Each call asks the same single-threaded server for a quote and a swap while it waits.
  fixture_->node().set_simulation_value(
      *json::parse(R"({"err":null,"logs":[],"unitsConsumed":90000})"));
  const std::string target =
      fmt::format("/quote-and-simulate?inputMint={}&outputMint={}&amount=1000000", fixture_->mint_a,
                  fixture_->mint_b);
  std::vector<std::future<CurlResult>> calls;
  // Four concurrent calls each ask this same single-threaded server for a quote and a swap while
  // they wait. Serving all of them shows that a waiting request holds no serving thread.
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return api_->get(target); }));
  }
  EXPECT_EQ(api_->get("/health").status, 200u);
  for (auto& call : calls) {
    const CurlResult answer = call.get();
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const auto body = testing::json_body_of(answer);
    EXPECT_NE(body.find("swapTransaction"), nullptr);
  }
}

}  // namespace
}  // namespace kestrom::api
