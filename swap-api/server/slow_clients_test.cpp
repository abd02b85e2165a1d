// What the server holds for clients, in one account, and who gives way under pressure: an answer
// built while the account is full leaves the handlers' room once the account has room again;
// under pressure a stalled upload gives way and a steady reader does not; pressure from the
// server's own work (requests waiting for their handlers, on either protocol) closes no slow
// reader and refuses none of the waiting requests; and an h2c connection gives up only the
// streams that hold, its other streams going on, and gives those up too once they hold.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "swap-api/server/h2_receive_flow.h"
#include "swap-api/server/http_server.h"
#include "swap-api/server/route_table.h"
#include "swap-api/server/testing/eventually.h"
#include "swap-api/server/testing/h2_client.h"
#include "swap-api/server/testing/raw_client.h"
#include "swap-api/types/answers.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {
namespace {

namespace asio = boost::asio;
using testing::eventually;
using testing::H2Client;
using testing::RawClient;
using testing::shut_windows;
using testing::take_everything;
using namespace std::chrono_literals;

constexpr std::size_t BIG_ANSWER = 200'000;
constexpr std::size_t HUGE_ANSWER = 1'000'000;
constexpr std::size_t LONG_ANSWER = 8'000'000;

// Opened when a test ends, however it ends, so that /hold handlers finish before the server stops.
std::atomic<bool> latch{false};
struct OpenLatchOnExit {
  OpenLatchOnExit() { latch = false; }
  ~OpenLatchOnExit() { latch = true; }
};

HttpAnswer text(std::string body) {
  return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, std::move(body)};
}

// The /hold handlers started so far.
std::atomic<unsigned> holds_started{0};

// Answers its body's size once the latch opens (60 s at most), as running work does, going on
// when cancelled.
asio::awaitable<HttpAnswer> hold(const HttpRequest& request) {
  holds_started.fetch_add(1);
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!latch.load() && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(2ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return text(std::to_string(request.body.size()));
}

std::unique_ptr<HttpServer> start(std::size_t request_budget, std::size_t handler_budget) {
  auto table = std::make_shared<RouteTable>();
  table->set_layers(false);
  table->add(RouteTable::Method::Get, "/version", [](const HttpRequest&) { return text("v"); });
  table->add(RouteTable::Method::Get, "/big",
             [](const HttpRequest&) { return text(std::string(BIG_ANSWER, 'b')); });
  table->add(RouteTable::Method::Get, "/huge",
             [](const HttpRequest&) { return text(std::string(HUGE_ANSWER, 'h')); });
  table->add(RouteTable::Method::Get, "/long",
             [](const HttpRequest&) { return text(std::string(LONG_ANSWER, 'l')); });
  table->add(RouteTable::Method::Post, "/upload",
             [](const HttpRequest& request) { return text(std::to_string(request.body.size())); });
  table->add(RouteTable::Method::Post, "/hold",
             RouteHandler([](const HttpRequest& r) { return hold(r); }));
  // Clocks that cut nobody within a test: only the defence under test may end a client.
  ConnectionLimits limits;
  limits.request_buffer_budget = request_budget;
  limits.handler_memory_budget = handler_budget;
  limits.send_timeout = 60s;
  limits.min_rate_grace = 60s;
  limits.request_body_timeout = 60s;
  auto server = HttpServer::start(table, "127.0.0.1", 0, 2, limits);
  EXPECT_TRUE(server) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

// A request budget of 4 MiB: large takers may bring it to 3.5 MiB, and past 3 MiB it is pressed.
constexpr std::size_t REQUEST_BUDGET = 4 * 1024 * 1024;
constexpr std::size_t PRESSURE_MARK = REQUEST_BUDGET / 4 * 3;

// An HTTP/1.1 upload to `path` declaring `length` body bytes, of which `sent` go now.
std::unique_ptr<RawClient> upload(std::uint16_t port, const std::string& path, std::size_t length,
                                  std::size_t sent) {
  auto client = std::make_unique<RawClient>(port);
  client->send("POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n" + std::string(sent, 'u'));
  return client;
}

// Asks `path` on a client that takes what it is given, and checks the whole answer came.
void fetch(std::uint16_t port, const std::string& path, std::size_t size) {
  H2Client client(port);
  const std::int32_t id = client.submit("GET", path);
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(id).closed; }, 20s));
  EXPECT_EQ(client.streams().at(id).status, 200u);
  EXPECT_EQ(client.streams().at(id).body.size(), size);
}

// Asks `path` `count` times and waits until every answer is built (its head has come).
std::vector<std::int32_t> leave_untaken(H2Client& client, const std::string& path, int count) {
  std::vector<std::int32_t> ids;
  for (int i = 0; i < count; ++i) ids.push_back(client.submit("GET", path));
  EXPECT_TRUE(client.run_until(
      [&] {
        for (const std::int32_t id : ids) {
          if (client.streams().at(id).status == 0) return false;
        }
        return true;
      },
      20s));
  return ids;
}

// Lets the pieces held so far age past the age at which they may give way.
void let_age(H2Client& client) {
  client.run_until([] { return false; }, 1500ms);
}

TEST(SlowClients, AnAnswerBuiltWhileTheAccountIsFullLeavesTheHandlersRoomOnceItHasRoom) {
  // Handlers' budget of 2 MiB: one 1 MB answer held there leaves no room for another large one.
  auto server = start(REQUEST_BUDGET, 2 * 1024 * 1024);
  ASSERT_TRUE(server);
  OpenLatchOnExit open;
  fetch(server->port(), "/huge", HUGE_ANSWER);
  // Uploads fill the account as far as large requests may; an answer built then does not fit.
  std::vector<std::unique_ptr<RawClient>> uploads;
  for (int i = 0; i < 2; ++i) {
    uploads.push_back(upload(server->port(), "/upload", 1'700'000, 1'650'000));
  }
  ASSERT_TRUE(eventually([&] { return server->request_bytes_held() >= 3'300'000; }));
  H2Client reads_nothing(server->port(), shut_windows());
  const std::vector<std::int32_t> untaken = leave_untaken(reads_nothing, "/huge", 1);
  ASSERT_FALSE(HasFailure());

  // The uploads go. The answer stays with its client, in the clients' account: the handlers'
  // budget holds nothing, and another client's large request runs.
  uploads.clear();
  EXPECT_TRUE(eventually([&] { return server->handler_bytes_held() == 0; }, 10s))
      << server->handler_bytes_held() << " bytes still held in the handlers' room";
  EXPECT_GE(server->request_bytes_held(), HUGE_ANSWER);
  H2Client honest(server->port());
  const std::int32_t id = honest.submit("GET", "/huge");
  ASSERT_TRUE(honest.run_until([&] { return honest.streams().at(id).closed; }, 20s));
  EXPECT_EQ(honest.streams().at(id).status, 200u);
  EXPECT_EQ(honest.streams().at(id).body.size(), HUGE_ANSWER);

  // Nothing pressed the account since: the client that read nothing takes its whole answer.
  ASSERT_TRUE(take_everything(reads_nothing));
  EXPECT_EQ(reads_nothing.streams().at(untaken[0]).status, 200u);
  EXPECT_EQ(reads_nothing.streams().at(untaken[0]).body.size(), HUGE_ANSWER);
  EXPECT_TRUE(eventually(
      [&] { return server->request_bytes_held() + server->handler_bytes_held() == 0; }, 10s));
}

// What a reader of GET /long took, and whether the server cut it short.
struct Read {
  std::size_t body = 0;
  bool cut = false;
};

// Reads GET /long at about 1 MB/s, 64 KB every 50 ms: a slow client that keeps moving, far too
// slow to take the answer before others press. Over h2c its windows are opened as it reads; over
// HTTP/1.1 its socket's receive buffer is 64 KB.
Read read_steadily(std::uint16_t port, bool h2) {
  constexpr int WINDOW = 64 * 1024;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  Read read;
  if (h2) {
    H2Client client(port, H2Client::Options{.hold_window = true, .receive_window = WINDOW});
    const std::int32_t id = client.submit("GET", "/long");
    while (!client.streams().at(id).closed && std::chrono::steady_clock::now() < deadline) {
      client.give_back_received();
      client.run_until([] { return false; }, 50ms);
    }
    read.body = client.streams().at(id).body.size();
    read.cut =
        client.peer_closed() || client.goaway_error() || client.streams().at(id).error_code != 0;
    return read;
  }
  RawClient client(port, {30, 0}, WINDOW);
  client.send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string received;
  std::size_t head = std::string::npos;
  std::vector<char> chunk(WINDOW);
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::recv(client.descriptor(), chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    received.append(chunk.data(), static_cast<std::size_t>(n));
    if (head == std::string::npos && (head = received.find("\r\n\r\n")) != std::string::npos) {
      head += 4;
    }
    if (head != std::string::npos && received.size() - head >= LONG_ANSWER) break;
    std::this_thread::sleep_for(50ms);
  }
  read.body = head == std::string::npos ? 0 : received.size() - head;
  read.cut = read.body < LONG_ANSWER;
  return read;
}

TEST(SlowClients, UnderPressureAStalledUploadGivesWayAndASteadyReaderDoesNot) {
  // A request budget of 32 MiB: large takers may bring it to 28 MiB, and past 24 MiB it is
  // pressed.
  constexpr std::size_t BUDGET = 32 * 1024 * 1024;
  for (const bool h2 : {true, false}) {
    SCOPED_TRACE(h2 ? "h2c reader" : "HTTP/1.1 reader");
    auto server = start(BUDGET, 64 * 1024 * 1024);
    ASSERT_TRUE(server);
    OpenLatchOnExit open;
    Read read;
    std::thread reader([&] { read = read_steadily(server->port(), h2); });
    struct Join {
      std::thread& thread;
      ~Join() {
        if (thread.joinable()) thread.join();
      }
    } join{reader};
    ASSERT_TRUE(eventually([&] { return server->request_bytes_held() >= LONG_ANSWER; }, 10s));
    // Ten uploads stall short of their end, taking the account past its pressure mark (on a slow
    // machine the first of them may stall long enough to give way while the last still arrive).
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 10; ++i) {
      stalled.push_back(upload(server->port(), "/upload", 1'900'000, 1'850'000));
    }
    const auto upload_gave_way = [&] {
      bool cut = false;
      for (auto& client : stalled) cut = client->closed_yet() || cut;
      return cut;
    };
    ASSERT_TRUE(eventually([&] {
      return server->request_bytes_held() >= LONG_ANSWER + 10 * 1'850'000 || upload_gave_way();
    }));
    std::this_thread::sleep_for(1500ms);
    // A newcomer's upload presses further: a stalled upload gives way.
    auto newcomer = upload(server->port(), "/upload", 100'000, 100'000);
    EXPECT_EQ(RawClient::status(newcomer->read_head()), 200u);
    EXPECT_TRUE(eventually(upload_gave_way, 10s)) << "no stalled upload gave way";
    // The reader was never cut, and took its whole answer.
    reader.join();
    EXPECT_FALSE(read.cut);
    EXPECT_EQ(read.body, LONG_ANSWER);
  }
}

TEST(SlowClients, PressureFromRequestsWaitingForTheirHandlersClosesNoSlowReader) {
  // Complete uploads wait for their handlers, held in the clients' account: pressure the server's
  // own work makes, which the admission answers. Over HTTP/1.1 they wait for handler room, which
  // running work takes most of; over h2c for a slot of their connection, whose every slot a
  // running handler holds.
  for (const bool h2 : {true, false}) {
    SCOPED_TRACE(h2 ? "h2c uploads" : "HTTP/1.1 uploads");
    auto server = start(REQUEST_BUDGET, 32 * 1024 * 1024);
    ASSERT_TRUE(server);
    OpenLatchOnExit open;
    fetch(server->port(), "/big", BIG_ANSWER);
    H2Client slow(server->port(), shut_windows());
    const std::vector<std::int32_t> untaken = leave_untaken(slow, "/big", 1);
    ASSERT_EQ(slow.streams().at(untaken[0]).status, 200u);
    auto running = upload(server->port(), "/hold", 900'000, 900'000);
    ASSERT_TRUE(eventually([&] { return server->handler_bytes_held() >= 16 * 900'000; }));
    std::vector<std::unique_ptr<RawClient>> waiting;
    std::optional<H2Client> h2_waiting;
    std::vector<std::int32_t> h2_uploads;
    if (h2) {
      h2_waiting.emplace(server->port());
      // Handlers that run until the work ends take every slot; their streams are reset, so that
      // the uploads' streams may open.
      const unsigned before = holds_started.load();
      for (unsigned i = 0; i < H2_MAX_CONCURRENT_STREAMS; ++i) h2_waiting->submit("POST", "/hold");
      ASSERT_TRUE(h2_waiting->run_until(
          [&] { return holds_started.load() == before + H2_MAX_CONCURRENT_STREAMS; }, 20s));
      for (const auto& [id, stream] : h2_waiting->streams()) h2_waiting->reset(id);
      // Those handlers hold their requests in the account too (about 200 KB): the uploads are a
      // little smaller than over HTTP/1.1.
      for (int i = 0; i < 2; ++i) {
        h2_uploads.push_back(h2_waiting->submit(
            "POST", "/upload", true, {{"content-length", "1100000"}}, std::string(1'100'000, 'u')));
      }
      ASSERT_TRUE(h2_waiting->run_until([&] {
        return h2_waiting->uploaded() == 2 * 1'100'000 && server->request_bytes_held() >= 3'300'000;
      }));
    } else {
      for (int i = 0; i < 2; ++i) {
        waiting.push_back(upload(server->port(), "/upload", 1'200'000, 1'200'000));
      }
      ASSERT_TRUE(eventually([&] { return server->request_bytes_held() >= 3'300'000; }));
    }
    ASSERT_GT(server->request_bytes_held(), PRESSURE_MARK);
    // The slow reader's answer ages while the uploads wait; then another upload presses further.
    // What the slow reader holds cannot relieve the pressure: it is not asked. Nor are the waiting
    // uploads, which wait on the server, not on their clients.
    let_age(slow);
    auto another = upload(server->port(), "/upload", 100'000, 100'000);
    slow.run_until([] { return false; }, 1s);
    EXPECT_FALSE(slow.peer_closed());
    EXPECT_FALSE(slow.goaway_error());
    EXPECT_FALSE(slow.streams().at(untaken[0]).closed);
    if (h2) {
      EXPECT_FALSE(h2_waiting->run_until(
          [&] {
            return h2_waiting->streams().at(h2_uploads[0]).closed ||
                   h2_waiting->streams().at(h2_uploads[1]).closed;
          },
          500ms))
          << "a waiting upload was reset";
    }

    // The work ends; every request is answered, and the slow reader takes its answer.
    latch = true;
    EXPECT_EQ(RawClient::status(running->read_head()), 200u);
    for (auto& client : waiting) EXPECT_EQ(RawClient::status(client->read_head()), 200u);
    if (h2) {
      EXPECT_TRUE(h2_waiting->run_until([&] { return h2_waiting->all_closed(); }, 20s));
      for (const std::int32_t id : h2_uploads) {
        EXPECT_EQ(h2_waiting->streams().at(id).status, 200u);
        EXPECT_EQ(h2_waiting->streams().at(id).body, "1100000");
      }
    }
    EXPECT_EQ(RawClient::status(another->read_head()), 200u);
    ASSERT_TRUE(take_everything(slow));
    EXPECT_EQ(slow.streams().at(untaken[0]).status, 200u);
    EXPECT_EQ(slow.streams().at(untaken[0]).body.size(), BIG_ANSWER);
  }
}

TEST(SlowClients, AnH2ConnectionGivesUpTheStreamsThatHoldAndGoesOn) {
  auto server = start(REQUEST_BUDGET, 32 * 1024 * 1024);
  ASSERT_TRUE(server);
  OpenLatchOnExit open;
  fetch(server->port(), "/big", BIG_ANSWER);
  // A proxy's connection: answers its users leave on shut windows, five (1 MB) since long and
  // five more (1 MB) just asked.
  H2Client proxy(server->port(), shut_windows());
  const std::vector<std::int32_t> early = leave_untaken(proxy, "/big", 5);
  ASSERT_FALSE(HasFailure());
  let_age(proxy);
  const std::vector<std::int32_t> late = leave_untaken(proxy, "/big", 5);
  ASSERT_FALSE(HasFailure());
  const auto closed = [&](const std::vector<std::int32_t>& ids) {
    return proxy.run_until(
        [&] {
          for (const std::int32_t id : ids) {
            if (!proxy.streams().at(id).closed) return false;
          }
          return true;
        },
        10s);
  };

  // Running work takes the account past its pressure mark as its request arrives: the proxy's
  // streams that hold since long give way, reset with CANCEL; its young ones and the connection
  // stay.
  auto work = upload(server->port(), "/hold", 1'300'000, 1'300'000);
  EXPECT_TRUE(closed(early));
  for (const std::int32_t id : early) {
    EXPECT_EQ(proxy.streams().at(id).error_code, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
  }
  for (const std::int32_t id : late) EXPECT_FALSE(proxy.streams().at(id).closed);
  EXPECT_FALSE(proxy.peer_closed());
  EXPECT_FALSE(proxy.goaway_error());

  // Its other streams age in turn, and more work presses again: the connection that gave way
  // once is asked again, and gives them up too.
  let_age(proxy);
  auto more = upload(server->port(), "/hold", 1'200'000, 1'200'000);
  EXPECT_TRUE(closed(late)) << "the proxy was not asked again";
  for (const std::int32_t id : late) {
    EXPECT_EQ(proxy.streams().at(id).error_code, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
  }
  EXPECT_FALSE(proxy.peer_closed());
  EXPECT_FALSE(proxy.goaway_error());

  // The work ends; the connection's next request is answered.
  latch = true;
  EXPECT_EQ(RawClient::status(work->read_head()), 200u);
  EXPECT_EQ(RawClient::status(more->read_head()), 200u);
  const std::int32_t next = proxy.submit("GET", "/version");
  ASSERT_TRUE(proxy.run_until([&] { return proxy.streams().at(next).closed; }, 10s));
  EXPECT_EQ(proxy.streams().at(next).status, 200u);
  EXPECT_EQ(proxy.streams().at(next).body, "v");
  EXPECT_TRUE(eventually(
      [&] { return server->request_bytes_held() + server->handler_bytes_held() == 0; }, 10s));
}

}  // namespace
}  // namespace kestrom::api
