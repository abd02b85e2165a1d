#include "solana/rpc/http_client.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "solana/rpc/testing/node_double.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::solana::rpc {
namespace {

namespace asio = boost::asio;
using ::testing::HasSubstr;
using testing::NodeDouble;
using testing::NodeFault;
using namespace std::chrono_literals;

template <class F>
bool eventually(F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Calls sent through one client from an event loop of their own; the node double holds every
// call it receives until released. Whatever a test asserts, the node lets its calls go before
// the loop is joined.
class HeldNode {
 public:
  HeldNode() {
    auto node = NodeDouble::start();
    EXPECT_TRUE(node) << node.error().message();
    node_ = std::move(*node);
    node_->inject_fault("", NodeFault::held(), 0);
    runner_ = std::thread([this] { io_.run(); });
  }
  ~HeldNode() {
    release();
    work_.reset();
    runner_.join();
  }

  NodeDouble& node() { return *node_; }

  // A getSlot call with this time-out; its answer lands in `answer`, then `answered` counts it.
  // Returns the signal that cancels it (kept here as long as the call may use it).
  std::shared_ptr<asio::cancellation_signal> send(std::chrono::milliseconds timeout,
                                                  std::optional<Result<HttpResponse>>& answer,
                                                  std::atomic<int>& answered) {
    auto cancel = signals_.emplace_back(std::make_shared<asio::cancellation_signal>());
    HttpRequest request;
    request.method = HttpRequest::Method::Post;
    request.url = node_->url();
    request.headers = {"Content-Type: application/json"};
    request.body = R"({"jsonrpc":"2.0","id":1,"method":"getSlot"})";
    request.timeout = timeout;
    asio::co_spawn(
        io_,
        [this, request = std::move(request), &answer, &answered]() -> asio::awaitable<void> {
          answer = co_await http_.send(request);
          ++answered;
        },
        asio::bind_cancellation_slot(cancel->slot(), asio::detached));
    return cancel;
  }

  // Cancels on the loop's thread, where the call's slot lives.
  void cancel(const std::shared_ptr<asio::cancellation_signal>& signal) {
    asio::post(io_, [signal] { signal->emit(asio::cancellation_type::terminal); });
  }

  // Answers the held calls and every later one.
  void release() {
    node_->clear_faults();
    node_->release_held();
  }

 private:
  std::unique_ptr<NodeDouble> node_;
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ =
      asio::make_work_guard(io_);
  HttpClient http_;
  std::thread runner_;
};

// Four times as many calls in flight as the client may open connections: the node never sees
// more than the cap open at once, the calls past it wait for a connection, and all are answered.
TEST(HttpClient, CallsPastTheConnectionCapWaitForAConnection) {
  constexpr int CALLS = 4 * MAX_CONNECTIONS_PER_HOST;
  std::vector<std::optional<Result<HttpResponse>>> answers(CALLS);
  std::atomic<int> answered{0};
  HeldNode held;  // after what its calls write to, so that it ends first
  for (auto& answer : answers) held.send(60s, answer, answered);
  ASSERT_TRUE(eventually([&] { return held.node().held_count() >= MAX_CONNECTIONS_PER_HOST; }))
      << held.node().held_count();
  // Time for connections beyond the cap to open, were any to.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(held.node().held_count(), static_cast<std::size_t>(MAX_CONNECTIONS_PER_HOST));
  EXPECT_EQ(answered.load(), 0);

  held.release();
  ASSERT_TRUE(eventually([&] { return answered.load() == CALLS; })) << answered.load();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error().message() : "no answer");
    EXPECT_EQ((*answer)->status, 200);
  }
  EXPECT_LE(held.node().peak_open_connections(), static_cast<std::size_t>(MAX_CONNECTIONS_PER_HOST));
  EXPECT_EQ(held.node().total_request_count(), static_cast<std::size_t>(CALLS));
}

// While every connection is taken, a call waiting for one still ends at its own time-out or at
// its cancellation, and the calls that hold the connections go on to their answers.
TEST(HttpClient, ACallWaitingForAConnectionEndsAtItsTimeOutOrCancellation) {
  std::vector<std::optional<Result<HttpResponse>>> holding(MAX_CONNECTIONS_PER_HOST);
  std::atomic<int> holding_answered{0};
  std::optional<Result<HttpResponse>> timed, cancelled, later;
  std::atomic<int> waiting_answered{0};
  HeldNode held;  // after what its calls write to, so that it ends first
  for (auto& answer : holding) held.send(60s, answer, holding_answered);
  ASSERT_TRUE(eventually([&] { return held.node().held_count() >= MAX_CONNECTIONS_PER_HOST; }));

  held.send(300ms, timed, waiting_answered);
  auto cancel = held.send(60s, cancelled, waiting_answered);
  held.cancel(cancel);
  ASSERT_TRUE(eventually([&] { return waiting_answered.load() == 2; }));
  ASSERT_TRUE(timed && !*timed);
  EXPECT_THAT(timed->error().message(), HasSubstr("timed out after 300 ms"));
  ASSERT_TRUE(cancelled && !*cancelled);
  EXPECT_THAT(cancelled->error().message(), HasSubstr("cancelled"));
  EXPECT_EQ(holding_answered.load(), 0);

  held.release();
  ASSERT_TRUE(eventually([&] { return holding_answered.load() == MAX_CONNECTIONS_PER_HOST; }));
  for (const auto& answer : holding) {
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error().message() : "no answer");
    EXPECT_EQ((*answer)->status, 200);
  }
  // The connections serve on.
  held.send(60s, later, waiting_answered);
  ASSERT_TRUE(eventually([&] { return waiting_answered.load() == 3; }));
  ASSERT_TRUE(later && *later) << later->error().message();
  EXPECT_EQ(held.node().peak_open_connections(), static_cast<std::size_t>(MAX_CONNECTIONS_PER_HOST));
}

}  // namespace
}  // namespace kestrom::solana::rpc
