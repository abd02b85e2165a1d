// No request waits on another request's forecast or on another client's reading: small requests
// run beside large ones on one connection, answers a client leaves untaken hold no handler room,
// the streams holding the most untaken for the longest give way under pressure, a request that
// fits beside a waiting large one runs at once, and a route's error answers do not make it large.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "swap-api/server/http_server.h"
#include "swap-api/server/route_table.h"
#include "swap-api/server/testing/eventually.h"
#include "swap-api/server/testing/h2_client.h"
#include "swap-api/types/answers.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {
namespace {

namespace asio = boost::asio;
using testing::eventually;
using testing::H2Client;
using testing::shut_windows;
using testing::take_everything;
using namespace std::chrono_literals;

constexpr std::size_t BIG_ANSWER = 200'000;
constexpr std::size_t HUGE_ANSWER = 1'000'000;
constexpr std::size_t BAD_QUERY_ANSWER = 200'000;

// The handlers' starts in the order they came ("hold 300000", "upload 30000", "big"), and the
// latch that the /hold and /first handlers wait on.
struct Events {
  std::mutex mutex;
  std::vector<std::string> started;
  std::atomic<bool> open{false};

  void note(std::string what) {
    std::lock_guard lock(mutex);
    started.push_back(std::move(what));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return started;
  }
  std::size_t count(const std::string& what) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::ranges::count(started, what));
  }
};
Events events;

// Clears the record when a test begins, and opens the latch when it ends, however it ends, before
// its server stops (declared after the server).
struct OpenLatchOnExit {
  OpenLatchOnExit() {
    std::lock_guard lock(events.mutex);
    events.started.clear();
    events.open = false;
  }
  ~OpenLatchOnExit() { events.open = true; }
};

// Waits until the latch opens, going on when cancelled, as work already running does. The limit
// (60 s) only bounds a test that fails before it opens the latch.
asio::awaitable<void> wait_for_latch() {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!events.open.load() && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(2ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

HttpAnswer text(unsigned status, std::string body) {
  return HttpAnswer{status, std::string(TEXT_CONTENT_TYPE), {}, std::move(body)};
}

asio::awaitable<HttpAnswer> hold(const HttpRequest& request) {
  events.note("hold " + std::to_string(request.body.size()));
  co_await wait_for_latch();
  co_return text(200, std::to_string(request.body.size()));
}

asio::awaitable<HttpAnswer> first(const HttpRequest&) {
  events.note("first");
  co_await wait_for_latch();
  co_return text(200, "f");
}

std::shared_ptr<RouteTable> routes() {
  auto table = std::make_shared<RouteTable>();
  table->set_layers(false);
  table->add(RouteTable::Method::Get, "/version", [](const HttpRequest&) { return text(200, "v"); });
  table->add(RouteTable::Method::Get, "/big", [](const HttpRequest&) {
    events.note("big");
    return text(200, std::string(BIG_ANSWER, 'b'));
  });
  table->add(RouteTable::Method::Get, "/huge", [](const HttpRequest&) {
    return text(200, std::string(HUGE_ANSWER, 'h'));
  });
  // A short answer to a good query, a long one to a bad query.
  table->add(RouteTable::Method::Get, "/lookup", [](const HttpRequest& request) {
    events.note("lookup " + request.query);
    return request.query == "q=good" ? text(200, "ok")
                                     : text(400, std::string(BAD_QUERY_ANSWER, 'e'));
  });
  table->add(RouteTable::Method::Get, "/first",
             RouteHandler([](const HttpRequest& r) { return first(r); }));
  table->add(RouteTable::Method::Post, "/upload", [](const HttpRequest& request) {
    events.note("upload " + std::to_string(request.body.size()));
    return text(200, std::to_string(request.body.size()));
  });
  table->add(RouteTable::Method::Post, "/hold",
             RouteHandler([](const HttpRequest& r) { return hold(r); }));
  return table;
}

std::unique_ptr<HttpServer> start(const ConnectionLimits& limits) {
  auto server = HttpServer::start(routes(), "127.0.0.1", 0, 2, limits);
  EXPECT_TRUE(server) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

// Budgets of this listener's own, and clocks that cut nobody within a test: the clients that
// leave answers untaken here do so on purpose, and only the defences under test may end them.
ConnectionLimits patient_limits() {
  ConnectionLimits limits;
  limits.request_buffer_budget = 64 * 1024 * 1024;
  limits.handler_memory_budget = 32 * 1024 * 1024;
  limits.send_timeout = 60s;
  limits.min_rate_grace = 60s;
  return limits;
}

// An answer backlog of 1 MiB per connection.
ConnectionLimits small_backlog_limits() {
  ConnectionLimits limits = patient_limits();
  limits.h2_answer_backlog = 1024 * 1024;
  return limits;
}

std::string body(std::size_t size) { return std::string(size, 'x'); }

bool closed(H2Client& client, std::int32_t id, std::chrono::milliseconds limit = 10s) {
  return client.run_until([&] { return client.streams().at(id).closed; }, limit);
}

// Asks `path` on a client that takes what it is given, and checks the whole answer came: the
// route's answers are then known to the server.
void fetch(std::uint16_t port, const std::string& path, unsigned status, std::size_t size) {
  H2Client client(port);
  const std::int32_t id = client.submit("GET", path);
  ASSERT_TRUE(closed(client, id));
  EXPECT_EQ(client.streams().at(id).status, status);
  EXPECT_EQ(client.streams().at(id).body.size(), size);
}

// Sends what the client has queued until `uploaded` body bytes in all are out, and then leaves the
// server a moment to take the requests in (a request waiting for room gives no sign of it).
void send_and_settle(H2Client& client, std::size_t uploaded) {
  ASSERT_TRUE(client.run_until([&] { return client.uploaded() == uploaded; }, 10s));
  client.run_until([] { return false; }, 300ms);
}

// Asks /big `count` times and waits until every answer is built (its head has come), each then
// waiting on its stream's shut window.
std::vector<std::int32_t> leave_big_answers_untaken(H2Client& client, int count) {
  std::vector<std::int32_t> ids;
  for (int i = 0; i < count; ++i) ids.push_back(client.submit("GET", "/big"));
  const bool built = client.run_until(
      [&] {
        return std::ranges::all_of(ids,
                                   [&](std::int32_t id) { return client.streams().at(id).status; });
      },
      20s);
  EXPECT_TRUE(built) << "answers built: "
                     << std::ranges::count_if(
                            ids, [&](std::int32_t id) { return client.streams().at(id).status; });
  return ids;
}

// --- one connection: a small request is not held back by a large one's forecast ---

TEST(FairnessH2Gate, SmallRequestsRunBesideARunningBodyWhoseAnswerForecastPassesTheBacklog) {
  const ConnectionLimits limits = small_backlog_limits();
  auto server = start(limits);
  ASSERT_TRUE(server);
  OpenLatchOnExit latch;
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  // A body whose answer is expected to take twice its size, past the backlog, in a handler that
  // runs until the latch opens.
  const std::size_t large = 600'000;
  ASSERT_GT(2 * large, limits.h2_answer_backlog);
  const std::int32_t running = client.submit("POST", "/hold", true, {}, body(large));
  ASSERT_TRUE(client.run_until([&] { return events.count("hold 600000") == 1; }, 10s));

  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::size_t body;
  };
  const std::vector<Case> small = {
      {"a GET of a route not answered yet", "GET", "/version", 0},
      {"the same GET once its route has answered", "GET", "/version", 0},
      {"a swap-sized body", "POST", "/upload", 1'000},
  };
  for (const Case& c : small) {
    SCOPED_TRACE(c.name);
    const std::int32_t id =
        c.body == 0 ? client.submit(c.method, c.path)
                    : client.submit(c.method, c.path, true, {}, body(c.body));
    EXPECT_TRUE(closed(client, id)) << "not answered while the large body's handler runs";
    EXPECT_EQ(client.streams().at(id).status, 200u);
  }
  EXPECT_FALSE(client.streams().at(running).closed);

  // A second large body is still held while the first one's answer is expected.
  const std::int32_t second = client.submit("POST", "/upload", true, {}, body(large));
  client.run_until([] { return false; }, 1s);
  EXPECT_EQ(events.count("upload 600000"), 0u);

  events.open = true;
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }, 20s));
  EXPECT_EQ(client.streams().at(running).body, "600000");
  EXPECT_EQ(client.streams().at(second).body, "600000");
}

// --- one connection: answers on the client's shut windows hold back only large requests ---

TEST(FairnessH2Gate, AnswersWaitingOnShutWindowsHoldBackLargeRequestsButNotSmallOnes) {
  const ConnectionLimits limits = small_backlog_limits();
  auto server = start(limits);
  ASSERT_TRUE(server);
  OpenLatchOnExit latch;
  // Another client shows how long /big answers are: each is a large request from then on.
  fetch(server->port(), "/big", 200, BIG_ANSWER);
  fetch(server->port(), "/version", 200, 1);

  // As many /big answers as the backlog starts: together past it, all on their windows.
  H2Client client(server->port(), shut_windows());
  ASSERT_TRUE(client.connected());
  const int past_backlog = 6;
  ASSERT_LT((past_backlog - 1) * BIG_ANSWER, limits.h2_answer_backlog);
  ASSERT_GE(past_backlog * (BIG_ANSWER - 1), limits.h2_answer_backlog);
  const std::vector<std::int32_t> waiting = leave_big_answers_untaken(client, past_backlog);
  ASSERT_FALSE(HasFailure());

  // A small request is answered meanwhile: the answers wait on the client's windows, not on the
  // server's socket.
  const std::int32_t small = client.submit("GET", "/version");
  EXPECT_TRUE(closed(client, small)) << "a small request waits on the client's windows";
  EXPECT_EQ(client.streams().at(small).status, 200u);
  EXPECT_EQ(client.streams().at(small).body, "v");
  // A large one is not started until the client takes its answers.
  const std::int32_t large = client.submit("GET", "/big");
  client.run_until([] { return false; }, 1s);
  EXPECT_EQ(events.count("big"), 1u + past_backlog);
  EXPECT_EQ(client.streams().at(large).status, 0u);

  ASSERT_TRUE(take_everything(client));
  for (const std::int32_t id : waiting) {
    EXPECT_EQ(client.streams().at(id).status, 200u);
    EXPECT_EQ(client.streams().at(id).body.size(), BIG_ANSWER);
  }
  EXPECT_EQ(client.streams().at(large).status, 200u);
  EXPECT_EQ(client.streams().at(large).body.size(), BIG_ANSWER);
}

// --- answers one client leaves untaken, and the other clients' large requests ---

// A slow client leaves 34 answers of /big untaken on its shut windows: 6.8 MB, more than the
// handlers' budget of 8 MiB leaves beside an honest client's large request (a body of 60 KB,
// whose handler may build 960 KB, or a GET of 1 MB answers).
constexpr int UNTAKEN_ANSWERS = 34;
constexpr std::size_t HONEST_UPLOAD = 60'000;

ConnectionLimits untaken_answer_limits(std::size_t request_budget) {
  ConnectionLimits limits = patient_limits();
  limits.request_buffer_budget = request_budget;
  limits.handler_memory_budget = 8 * 1024 * 1024;
  limits.handler_memory_wait = 2s;
  limits.h2_answer_backlog = 16 * 1024 * 1024;
  return limits;
}

// A server whose handlers' budget is 8 MiB, and a slow client that has left UNTAKEN_ANSWERS answers
// of /big untaken on its shut windows.
class FairnessUntakenAnswers : public ::testing::Test {
 protected:
  void start_with_slow_client(std::size_t request_budget) {
    limits_ = untaken_answer_limits(request_budget);
    server_ = start(limits_);
    ASSERT_TRUE(server_);
    fetch(server_->port(), "/big", 200, BIG_ANSWER);
    slow_.emplace(server_->port(), shut_windows());
    ASSERT_TRUE(slow_->connected());
    untaken_ = leave_big_answers_untaken(*slow_, UNTAKEN_ANSWERS);
  }

  ConnectionLimits limits_;
  std::unique_ptr<HttpServer> server_;
  OpenLatchOnExit latch_;
  std::optional<H2Client> slow_;
  std::vector<std::int32_t> untaken_;
};

TEST_F(FairnessUntakenAnswers, AnswersAClientLeavesUntakenHoldNoRoomOfOtherClientsHandlers) {
  ASSERT_NO_FATAL_FAILURE(start_with_slow_client(64 * 1024 * 1024));
  ASSERT_FALSE(HasFailure());
  const std::size_t large_limit = limits_.handler_memory_budget / 8 * 7;
  ASSERT_GT(UNTAKEN_ANSWERS * BIG_ANSWER + HANDLER_BODY_FACTOR * HONEST_UPLOAD, large_limit);
  ASSERT_GT(UNTAKEN_ANSWERS * BIG_ANSWER + HUGE_ANSWER, large_limit);
  fetch(server_->port(), "/huge", 200, HUGE_ANSWER);

  // The honest client's large requests run at once: a body, and a GET of a long answer.
  H2Client honest(server_->port());
  const std::int32_t upload = honest.submit("POST", "/upload", true, {}, body(HONEST_UPLOAD));
  const std::int32_t download = honest.submit("GET", "/huge");
  ASSERT_TRUE(honest.run_until([&] { return honest.all_closed(); }, 20s));
  EXPECT_EQ(honest.streams().at(upload).status, 200u);
  EXPECT_EQ(honest.streams().at(upload).body, std::to_string(HONEST_UPLOAD));
  EXPECT_EQ(honest.streams().at(download).status, 200u);
  EXPECT_EQ(honest.streams().at(download).body.size(), HUGE_ANSWER);

  // Nothing pressed the request budget: the slow client keeps its answers and takes them all.
  H2Client& slow = *slow_;
  slow.run_until([] { return false; }, 100ms);
  EXPECT_FALSE(slow.goaway_error());
  EXPECT_FALSE(slow.peer_closed());
  ASSERT_TRUE(take_everything(slow));
  for (const std::int32_t id : untaken_) {
    EXPECT_EQ(slow.streams().at(id).status, 200u);
    EXPECT_EQ(slow.streams().at(id).body.size(), BIG_ANSWER);
  }
  EXPECT_TRUE(eventually([&] { return server_->handler_bytes_held() == 0; }, 10s));
}

TEST_F(FairnessUntakenAnswers, UnderPressureTheStreamsHoldingTheMostForTheLongestGiveWay) {
  // A request budget of 8 MiB: the slow client's 6.8 MB of untaken answers pass three quarters of
  // it, and are held well past a second before the honest client comes.
  ASSERT_NO_FATAL_FAILURE(start_with_slow_client(8 * 1024 * 1024));
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(UNTAKEN_ANSWERS * BIG_ANSWER, limits_.request_buffer_budget / 4 * 3);
  H2Client& slow = *slow_;
  ASSERT_TRUE(eventually(
      [&] { return server_->slow_client_holdings().old_pieces == untaken_.size(); }, 60s));

  // The honest client's large body is answered; then it leaves a long answer of its own untaken
  // past its stream's window for a while (its windows are given back only when it says).
  H2Client honest(server_->port(), H2Client::Options{.hold_window = true});
  const std::int32_t upload = honest.submit("POST", "/upload", true, {}, body(HONEST_UPLOAD));
  ASSERT_TRUE(closed(honest, upload, 20s));
  EXPECT_EQ(honest.streams().at(upload).status, 200u);
  EXPECT_EQ(honest.streams().at(upload).body, std::to_string(HONEST_UPLOAD));
  const std::int32_t own = honest.submit("GET", "/big");
  ASSERT_TRUE(honest.run_until([&] { return honest.streams().at(own).status != 0; }, 10s));

  // The slow client's streams that hold are reset, its connection kept; the honest client's
  // stream is not, and it takes its answer.
  EXPECT_TRUE(slow.run_until(
      [&] {
        return std::ranges::all_of(untaken_,
                                   [&](std::int32_t id) { return slow.streams().at(id).closed; });
      },
      10s))
      << "the streams holding the untaken answers are still served";
  for (const std::int32_t id : untaken_) {
    EXPECT_EQ(slow.streams().at(id).error_code, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
  }
  EXPECT_FALSE(slow.goaway_error());
  EXPECT_FALSE(slow.peer_closed());
  for (const auto start_time = std::chrono::steady_clock::now();
       !honest.streams().at(own).closed && std::chrono::steady_clock::now() - start_time < 20s;) {
    honest.give_back_received();
    honest.run_until([] { return false; }, 20ms);
  }
  EXPECT_FALSE(honest.goaway_error());
  EXPECT_FALSE(honest.peer_closed());
  EXPECT_EQ(honest.streams().at(own).status, 200u);
  EXPECT_EQ(honest.streams().at(own).body.size(), BIG_ANSWER);

  // A newcomer is served.
  fetch(server_->port(), "/big", 200, BIG_ANSWER);
}

// --- the handlers' queue: a request that fits beside the waiting large one runs at once ---

// Room for handlers of 437,500 body bytes at a time, past what small requests may use: 7,000,000
// bytes for large requests.
constexpr std::size_t QUEUE_BUDGET = HANDLER_BODY_FACTOR * 500'000;
constexpr std::size_t RUNNING_BODY = 300'000;

ConnectionLimits queue_limits() {
  ConnectionLimits limits = patient_limits();
  limits.handler_memory_budget = QUEUE_BUDGET;
  return limits;
}

// Running work of 4.8 MB (a body of 300 KB, its handler held until the latch opens), and behind it
// a large request, a body of `waiting_body`, that waits for room. Returns their streams.
std::pair<std::int32_t, std::int32_t> run_and_wait_behind(H2Client& worker,
                                                          std::size_t waiting_body) {
  const std::int32_t running = worker.submit("POST", "/hold", true, {}, body(RUNNING_BODY));
  EXPECT_TRUE(worker.run_until([&] { return events.count("hold 300000") == 1; }, 10s));
  const std::int32_t waiting = worker.submit("POST", "/hold", true, {}, body(waiting_body));
  send_and_settle(worker, RUNNING_BODY + waiting_body);
  return {running, waiting};
}

TEST(FairnessHandlerQueue, ARequestThatFitsBesideTheWaitingLargeOneRunsAtOnce) {
  auto server = start(queue_limits());
  ASSERT_TRUE(server);
  OpenLatchOnExit latch;
  H2Client worker(server->port());
  H2Client other(server->port());
  ASSERT_TRUE(worker.connected() && other.connected());
  // Running work of 4.8 MB; a large request of 6.4 MB waits behind it, and a request of 1.6 MB
  // waits behind that one: 1.6 + 6.4 MB would not fit beside each other.
  const auto [running, waiting] = run_and_wait_behind(worker, 400'000);
  const std::int32_t behind = worker.submit("POST", "/upload", true, {}, body(100'000));
  send_and_settle(worker, 800'000);
  ASSERT_FALSE(HasFailure());

  // Another client's request of 480 KB fits beside the waiting large one (6.88 MB of 7 MB): it is
  // answered while the running work goes on.
  const std::int32_t beside = other.submit("POST", "/upload", true, {}, body(30'000));
  EXPECT_TRUE(closed(other, beside)) << "waits behind the large request";
  EXPECT_EQ(other.streams().at(beside).status, 200u);
  EXPECT_EQ(other.streams().at(beside).body, "30000");
  EXPECT_FALSE(worker.streams().at(running).closed);
  EXPECT_FALSE(worker.streams().at(behind).closed);

  // Once the running work ends the large request runs, and then the one that waited behind it.
  events.open = true;
  ASSERT_TRUE(worker.run_until([&] { return worker.all_closed(); }, 20s));
  EXPECT_EQ(worker.streams().at(running).body, "300000");
  EXPECT_EQ(worker.streams().at(waiting).body, "400000");
  EXPECT_EQ(worker.streams().at(behind).body, "100000");
  const std::vector<std::string> expected = {"hold 300000", "upload 30000", "hold 400000",
                                             "upload 100000"};
  EXPECT_EQ(events.seen(), expected);
  EXPECT_TRUE(eventually([&] { return server->handler_bytes_held() == 0; }, 10s));
}

// --- a route's class comes from its own good answers ---

TEST(FairnessRouteEstimates, ARoutesErrorAnswersDoNotMakeItsGoodRequestsLarge) {
  auto server = start(queue_limits());
  ASSERT_TRUE(server);
  OpenLatchOnExit latch;
  // The route answers a good query shortly and a bad one at length.
  fetch(server->port(), "/lookup?q=good", 200, 2);
  fetch(server->port(), "/lookup?q=bad", 400, BAD_QUERY_ANSWER);

  // Running work of 4.8 MB, and a large request of 6.9 MB waiting behind it: a request of the
  // bad answer's size (200 KB) would not fit beside it.
  H2Client worker(server->port());
  const auto [running, waiting] = run_and_wait_behind(worker, 431'250);
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(BAD_QUERY_ANSWER + HANDLER_BODY_FACTOR * 431'250, QUEUE_BUDGET / 8 * 7);

  // A good query is small, as the route's good answers are: it passes the waiting request.
  H2Client other(server->port());
  const std::int32_t good = other.submit("GET", "/lookup?q=good");
  EXPECT_TRUE(closed(other, good)) << "the good query waits behind the large request";
  EXPECT_EQ(other.streams().at(good).status, 200u);
  EXPECT_EQ(other.streams().at(good).body, "ok");
  EXPECT_FALSE(worker.streams().at(running).closed);

  events.open = true;
  ASSERT_TRUE(worker.run_until([&] { return worker.all_closed(); }, 20s));
  EXPECT_EQ(worker.streams().at(waiting).body, "431250");
}

TEST(FairnessRouteEstimates, ARouteNotAnsweredYetTakesRoomWhileItsFirstHandlerRuns) {
  auto server = start(patient_limits());
  ASSERT_TRUE(server);
  OpenLatchOnExit latch;
  H2Client client(server->port());
  const std::int32_t id = client.submit("GET", "/first");
  ASSERT_TRUE(client.run_until([&] { return events.count("first") == 1; }, 10s));
  EXPECT_GE(server->handler_bytes_held(), SMALL_REQUEST_MEMORY);
  events.open = true;
  ASSERT_TRUE(closed(client, id));
  EXPECT_EQ(client.streams().at(id).status, 200u);
  EXPECT_TRUE(eventually([&] { return server->handler_bytes_held() == 0; }, 10s));
}

}  // namespace
}  // namespace kestrom::api
