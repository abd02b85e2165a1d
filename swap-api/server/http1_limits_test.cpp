// The HTTP/1.1 side of the listener against clients that break the rules: malformed framing,
// oversized elements, clients that stall or vanish.

#include <dirent.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "swap-api/server/app_error.h"
#include "swap-api/server/http_server.h"
#include "swap-api/server/request_memory.h"
#include "swap-api/server/route_table.h"
#include "swap-api/server/testing/eventually.h"
#include "swap-api/server/testing/heap_in_use.h"
#include "swap-api/server/testing/raw_client.h"
#include "swap-api/types/answers.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {
namespace {

namespace asio = boost::asio;
using testing::eventually;
using testing::heap_in_use;
using testing::RawClient;
using namespace std::chrono_literals;

std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

constexpr std::size_t HUGE_ANSWER_SIZE = 16 * 1024 * 1024;
std::atomic<unsigned> huge_answers{0};

asio::awaitable<HttpAnswer> slow(const HttpRequest&) {
  // Longer than every time-out of the short-limits server.
  asio::steady_timer timer(co_await asio::this_coro::executor, 1s);
  co_await timer.async_wait(asio::use_awaitable);
  co_return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, "slow"};
}

// A handler that holds its request until released.
std::atomic<bool> uploads_released{false};
std::atomic<unsigned> uploads_held{0};

asio::awaitable<HttpAnswer> hold_upload(const HttpRequest& r) {
  uploads_held.fetch_add(1);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!uploads_released.load() && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(2ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, std::to_string(r.body.size())};
}

std::atomic<unsigned> counted_uploads{0};

std::shared_ptr<RouteTable> routes() {
  auto table = std::make_shared<RouteTable>();
  table->set_layers(false);
  table->add(RouteTable::Method::Get, "/query", [](const HttpRequest& r) {
    return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, r.path + "?" + r.query};
  });
  table->add(RouteTable::Method::Post, "/echo", [](const HttpRequest& r) {
    if (r.body_too_costly) {
      return HttpAnswer{413, std::string(TEXT_CONTENT_TYPE), {},
                        std::string(BODY_MEMORY_REJECTION_TEXT)};
    }
    return HttpAnswer{r.body_too_large ? 413u : 200u, std::string(TEXT_CONTENT_TYPE), {}, r.body};
  });
  table->add(RouteTable::Method::Post, "/count", [](const HttpRequest& r) {
    counted_uploads.fetch_add(1);
    return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, std::to_string(r.body.size())};
  });
  // An answer half as long again as the body.
  table->add(RouteTable::Method::Post, "/expand", [](const HttpRequest& r) {
    return HttpAnswer{
        200, std::string(TEXT_CONTENT_TYPE), {}, r.body + r.body.substr(r.body.size() / 2)};
  });
  table->add(RouteTable::Method::Get, "/slow", RouteHandler(slow));
  table->add(RouteTable::Method::Post, "/hold-upload", RouteHandler(hold_upload));
  table->add(RouteTable::Method::Get, "/huge", [](const HttpRequest&) {
    huge_answers.fetch_add(1);
    return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, std::string(HUGE_ANSWER_SIZE, 'h')};
  });
  return table;
}

class Http1LimitsTest : public ::testing::Test {
 protected:
  void start(ConnectionLimits limits = {}) {
    auto server = HttpServer::start(routes(), "127.0.0.1", 0, 2, limits);
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }
  void SetUp() override { start(); }

  // A server whose time-outs are all short.
  void start_impatient() {
    server_.reset();
    start(ConnectionLimits{.request_head_timeout = 200ms,
                           .request_body_timeout = 200ms,
                           .keep_alive_timeout = 200ms,
                           .send_timeout = 200ms,
                           .linger_timeout = 200ms});
  }

  std::uint16_t port() const { return server_->port(); }

  std::unique_ptr<HttpServer> server_;
};

const std::string CHUNKED_POST =
    "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

// A GET head of `line` bytes of request line and `fields` bytes of header section (Host and
// padding fields, the empty line included), both counted with their CRLFs.
std::string head_of(std::size_t line, std::size_t fields) {
  const std::string start = "GET /query?";
  const std::string end = " HTTP/1.1\r\n";
  std::string out = start + std::string(line - start.size() - end.size(), 'q') + end;
  std::size_t left = fields - std::string_view("Host: x\r\n\r\n").size();
  out += "Host: x\r\n";
  // Fields of at most 8000 bytes each, the last one sized to fit.
  while (left > 0) {
    const std::size_t size = left <= 8000 ? left : std::min<std::size_t>(7000, left - 20);
    out += "X-P: " + std::string(size - 7, 'p') + "\r\n";
    left -= size;
  }
  return out + "\r\n";
}

// `n` one-byte fields, each on a line of its own: "a0:", "a1:", ...
std::string short_fields(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "a" + std::to_string(i) + ":\r\n";
  return out;
}

struct Refused {
  std::string name;
  std::string request;
  unsigned status;
};

TEST_F(Http1LimitsTest, MalformedRequestsAreAnsweredAndTheConnectionCloses) {
  const std::string big_field = "X-Big: " + std::string(70 * 1024, 'b') + "\r\n";
  const std::vector<Refused> cases = {
      {"length and chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       400},
      {"chunked and length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "2\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       400},
      {"two lengths",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {"bad chunk size", CHUNKED_POST + "zz\r\n{}\r\n0\r\n\r\n", 400},
      {"header section too large", "GET /query HTTP/1.1\r\nHost: x\r\n" + big_field + "\r\n", 431},
      {"target too long",
       "GET /query?q=" + std::string(1024 * 1024, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"HTTP/2.0 request line", "GET /query HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"garbled version", "GET /query HTTQ/1.1\r\nHost: x\r\n\r\n", 400},
      {"no host", "GET /query HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET /query HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"two hosts in HTTP/1.0", "GET /query HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"unknown coding", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n{}",
       501},
      {"coding before chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, "
       "chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       501},
      {"chunked twice",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       501},
      {"trailer section too large", CHUNKED_POST + "2\r\n{}\r\n0\r\n" + big_field + "\r\n", 431},
      {"too many fields", "GET /query HTTP/1.1\r\nHost: x\r\n" + short_fields(100) + "\r\n", 431},
      {"too many fields with the trailer's",
       CHUNKED_POST + "2\r\n{}\r\n0\r\n" + short_fields(99) + "\r\n", 431},
      {"chunk extension too long",
       CHUNKED_POST + "2;" + std::string(CHUNK_EXTENSION_LIMIT, 'e') + "\r\n{}\r\n0\r\n\r\n", 400},
      // Refused before its end arrives: what the server holds of a chunk line is bounded.
      {"chunk extension without end", CHUNKED_POST + "2;" + std::string(64 * 1024, 'e'), 400},
      {"trailer section without end",
       CHUNKED_POST + "2\r\n{}\r\n0\r\nX-T: " + std::string(70 * 1024, 't'), 431},
      {"chunked body over the route limit",
       CHUNKED_POST + "300000\r\n" + std::string(3 * 1024 * 1024, 'x') + "\r\n0\r\n\r\n", 413},
      // One bound for the whole head, however the reads split it: here the request line fits
      // the first read and the fields alone fit the bound.
      {"long line with fields", head_of(15'026, 64'020), 431},
      {"longer line with fields", head_of(20'026, 50'020), 431},
      {"whole head one over", head_of(15'026, HEADER_LIMIT - 15'025), 431},
      {"short line, head one over", head_of(100, HEADER_LIMIT - 99), 431},
      {"line alone over the bound", head_of(HEADER_LIMIT + 1, 11), 414},
      // A bare LF ends the first line: the request pipelined after it must not lend its version.
      {"bare LF before a pipelined request",
       "GET /query HTTP/1.1\nHost: x\n\nGET /query HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"HTTP/3.0 before a pipelined request",
       "GET /query HTTP/3.0\r\nHost: x\r\n\r\nGET /query HTTP/1.1\r\nHost: x\r\n\r\n", 505},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    ASSERT_TRUE(client.connected());
    client.send(c.request);
    const std::string head = client.read_head();
    EXPECT_EQ(RawClient::status(head), c.status) << head.substr(0, 200);
    EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head.substr(0, 200);
    EXPECT_TRUE(client.closed_by_server());
  }
  EXPECT_TRUE(eventually([&] { return server_->open_connections() == 0; }));
}

TEST_F(Http1LimitsTest, AnOversizedTrailerFieldIsRefusedAndTheServerLivesOn) {
  // A trailer field whose value the header storage cannot hold: it once ended the process.
  for (const std::size_t size : {65'533u, 65'534u, 200'000u}) {
    SCOPED_TRACE(size);
    RawClient client(port());
    client.send(
        "POST /nope HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "2\r\n{}\r\n0\r\nX-T: " +
        std::string(size, 'a') + "\r\n\r\n");
    EXPECT_EQ(RawClient::status(client.read_head()), 431u);
    EXPECT_TRUE(client.closed_by_server());
  }
  RawClient after(port());
  after.send("GET /query?alive HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(RawClient::status(after.read_head()), 200u);
}

struct Served {
  std::string name;
  std::string request;
  std::vector<std::string> bodies;  // the answers' bodies, in order, all 200
};

TEST_F(Http1LimitsTest, WellFormedRequestsAtTheEdgesAreServed) {
  const std::vector<Served> cases = {
      {"absolute-form target",
       "GET http://example.org/query?a=1 HTTP/1.1\r\nHost: example.org\r\n\r\n",
       {"/query?a=1"}},
      {"absolute-form with port",
       "GET HTTP://example.org:80/query HTTP/1.1\r\nHost: example.org\r\n\r\n",
       {"/query?"}},
      {"HTTP/1.0 without host", "GET /query?b HTTP/1.0\r\n\r\n", {"/query?b"}},
      {"chunked with trailer and extension",
       CHUNKED_POST + "2;" + std::string(CHUNK_EXTENSION_LIMIT - 1, 'e') +
           "\r\n{}\r\n1\r\n!\r\n0\r\nX-T: 1\r\n\r\n",
       {"{}!"}},
      {"longer line with fewer fields",
       head_of(20'026, 40'020),
       {"/query?" + std::string(20'026 - 22, 'q')}},
      {"whole head at the bound",
       head_of(15'026, HEADER_LIMIT - 15'026),
       {"/query?" + std::string(15'026 - 22, 'q')}},
      {"short line, head at the bound",
       head_of(100, HEADER_LIMIT - 100),
       {"/query?" + std::string(100 - 22, 'q')}},
      {"as many fields as a request may have",
       "GET /query?f HTTP/1.1\r\nHost: x\r\n" + short_fields(99) + "\r\n",
       {"/query?f"}},
      {"as many fields with the trailer's",
       CHUNKED_POST + "1\r\nt\r\n0\r\n" + short_fields(98) + "\r\n",
       {"t"}},
      {"pipelined",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc" + CHUNKED_POST +
           "1\r\nd\r\n0\r\n\r\nGET /query?c HTTP/1.1\r\nHost: x\r\n\r\n",
       {"abc", "d", "/query?c"}},
  };
  for (const Served& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    ASSERT_TRUE(client.send(c.request));
    for (const std::string& body : c.bodies) {
      const std::string head = client.read_head();
      ASSERT_EQ(RawClient::status(head), 200u) << head;
      EXPECT_EQ(client.read_exactly(body.size()), body);
    }
  }
}

TEST_F(Http1LimitsTest, ConnectionsClosedWithoutAByteAreReleased) {
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    RawClient client(port());
    ASSERT_TRUE(client.connected());
    if (i % 2 == 1) {
      // Half of them go with a reset rather than an orderly close.
      const ::linger abort{1, 0};
      ASSERT_EQ(::setsockopt(client.descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
  }
  EXPECT_TRUE(eventually([&] { return server_->open_connections() == 0; }))
      << server_->open_connections();
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }))
      << open_descriptors() << " descriptors, " << before << " before";
}

TEST_F(Http1LimitsTest, ClientsThatStallAreCut) {
  start_impatient();
  const std::string request = "GET /query HTTP/1.1\r\nHost: x\r\n\r\n";
  {
    SCOPED_TRACE("silent");
    RawClient client(port());
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    SCOPED_TRACE("head stops");
    RawClient client(port());
    client.send(request.substr(0, 20));
    EXPECT_EQ(client.read_head(), "");
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    SCOPED_TRACE("head trickles");
    // Every byte arrives well within the time-out, the head as a whole does not.
    const std::string padded =
        "GET /query HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n";
    RawClient client(port());
    std::size_t sent = 0;
    while (sent < padded.size() && client.send(padded.substr(sent, 1))) {
      ++sent;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(sent, padded.size());
    EXPECT_EQ(client.read_head(), "");
  }
  {
    SCOPED_TRACE("idle keep-alive");
    RawClient client(port());
    client.send(request);
    EXPECT_EQ(RawClient::status(client.read_head()), 200u);
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    SCOPED_TRACE("body stops");
    RawClient client(port());
    client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
    EXPECT_EQ(client.read_head(), "");
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    SCOPED_TRACE("trailer stops");
    RawClient client(port());
    client.send(CHUNKED_POST + "2\r\n{}\r\n0\r\nX-T: 1");
    EXPECT_EQ(client.read_head(), "");
    EXPECT_TRUE(client.closed_by_server());
  }
  EXPECT_TRUE(eventually([&] { return server_->open_connections() == 0; }));
}

TEST_F(Http1LimitsTest, AnAnswerTheClientDoesNotReadIsCut) {
  start_impatient();
  huge_answers = 0;
  // A small receive window: the answer fills the socket buffers and the server has to wait.
  RawClient client(port(), {10, 0}, 4096);
  client.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(eventually([] { return huge_answers.load() == 1; }));
  EXPECT_TRUE(eventually([&] { return server_->open_connections() == 0; }));
}

TEST_F(Http1LimitsTest, ABodyBelowTheMinimumRateIsCut) {
  // Every byte comes well within the body time-out, the body as a whole too slowly.
  server_.reset();
  start(ConnectionLimits{
      .request_body_timeout = 2s, .min_request_body_rate = 10 * 1024, .min_rate_grace = 200ms});
  for (const std::size_t burst : {std::size_t{0}, std::size_t{1'000'000}}) {
    // A fast start buys no lasting trickle: at the rate, 1 MB would excuse 100 s.
    SCOPED_TRACE(burst);
    RawClient client(port());
    ASSERT_TRUE(client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1500000\r\n\r\n" +
                            std::string(burst, 'b')));
    bool closed = false;
    for (int i = 0; i < 400 && !closed; ++i) {
      closed = !client.send("t") || client.closed_yet();
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(closed);
  }
  // A body that keeps up is served.
  RawClient client(port());
  const std::string body(200'000, 'k');
  client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\n\r\n");
  for (std::size_t sent = 0; sent < body.size(); sent += 20'000) {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(client.send(std::string_view(body).substr(sent, 20'000)));
  }
  EXPECT_EQ(RawClient::status(client.read_head()), 200u);
  EXPECT_EQ(client.read_exactly(body.size()), body);
}

TEST_F(Http1LimitsTest, AnAnswerReadBelowTheMinimumRateIsCut) {
  server_.reset();
  start(ConnectionLimits{
      .send_timeout = 2s, .min_response_rate = 4 * 1024 * 1024, .min_rate_grace = 500ms});
  huge_answers = 0;
  // About 1 MB/s in reads of 100 KB: the server's writes keep progressing within the send
  // time-out, the answer as a whole comes too slowly.
  RawClient slow(port(), {10, 0}, 4096);
  slow.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(eventually([] { return huge_answers.load() == 1; }));
  std::size_t slow_received = 0;
  const auto read_slowly = [&] {
    char chunk[4096];
    for (std::size_t n = 0; n < 100'000;) {
      const ssize_t got = ::recv(slow.descriptor(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (got <= 0) break;
      n += static_cast<std::size_t>(got);
      slow_received += static_cast<std::size_t>(got);
    }
    std::this_thread::sleep_for(100ms);
  };
  read_slowly();

  // A reader at full speed, meanwhile, gets its answer whole.
  {
    RawClient fast(port());
    fast.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(RawClient::status(fast.read_head()), 200u);
    EXPECT_EQ(fast.read_exactly(HUGE_ANSWER_SIZE).size(), HUGE_ANSWER_SIZE);
  }
  EXPECT_TRUE(eventually([&] {
    read_slowly();
    return server_->open_connections() == 0;
  }));
  EXPECT_LT(slow_received, HUGE_ANSWER_SIZE);
}

// A POST /echo head declaring `length` body bytes, and the first `sent` of them.
std::string declared_upload(std::size_t length, std::size_t sent) {
  return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n" + std::string(sent, 'u');
}

TEST_F(Http1LimitsTest, BodiesTakeTheBudgetAsTheyArriveAndLargeOnesLeaveAReserve) {
  server_.reset();
  // The rate grace is long: the uploads below wait on purpose. Of the budget, 128 KiB are left
  // to small requests.
  constexpr std::size_t BUDGET = 1024 * 1024;
  start(ConnectionLimits{.min_rate_grace = 60s, .request_buffer_budget = BUDGET});

  // Lengths declared far past the budget take only what has arrived of them.
  std::vector<std::unique_ptr<RawClient>> declared;
  for (int i = 0; i < 4; ++i) {
    declared.push_back(std::make_unique<RawClient>(port()));
    declared.back()->send(declared_upload(1'000'000, 30'000));
  }
  ASSERT_TRUE(eventually([&] {
    return server_->request_bytes_held() >= 4 * (30'000 - CONNECTION_MEMORY_ALLOWANCE);
  })) << server_->request_bytes_held();
  for (auto& client : declared) EXPECT_FALSE(client->closed_yet());

  // Open uploads of 100,000 bytes (large requests) take the budget until one is refused: they
  // stop short of the reserve.
  std::vector<std::unique_ptr<RawClient>> holders;
  for (bool refused = false; !refused;) {
    ASSERT_LT(holders.size(), 20u);
    const std::size_t before = server_->request_bytes_held();
    auto client = std::make_unique<RawClient>(port());
    client->send(declared_upload(100'000, 99'999));
    ASSERT_TRUE(eventually([&] {
      refused = client->closed_yet();
      return refused || server_->request_bytes_held() >= before + 80'000;
    }));
    if (!refused) holders.push_back(std::move(client));
  }
  ASSERT_GE(holders.size(), 7u);

  // A small request is served from the reserve, and so is one without a body.
  {
    RawClient small(port());
    small.send(declared_upload(60'000, 60'000));
    const std::string head = small.read_head();
    EXPECT_EQ(RawClient::status(head), 200u) << head;
    EXPECT_EQ(small.read_exactly(60'000), std::string(60'000, 'u'));
    RawClient get(port());
    get.send("GET /query?small HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(RawClient::status(get.read_head()), 200u);
  }

  // An upload holding the budget completes; when the others leave, all they held comes back and
  // an upload within the route's limit completes.
  holders.front()->send("u");
  EXPECT_EQ(RawClient::status(holders.front()->read_head()), 200u);
  EXPECT_EQ(holders.front()->read_exactly(100'000).size(), 100'000u);
  holders.clear();
  declared.clear();
  EXPECT_TRUE(eventually([&] { return server_->request_bytes_held() == 0; }))
      << server_->request_bytes_held();
  RawClient after(port());
  after.send(declared_upload(800'000, 800'000));
  EXPECT_EQ(RawClient::status(after.read_head()), 200u);
  EXPECT_EQ(after.read_exactly(800'000).size(), 800'000u);
  EXPECT_TRUE(eventually([&] { return server_->request_bytes_held() == 0; }))
      << server_->request_bytes_held();
}

// An allocator that counts the bytes it has handed out and not taken back.
template <class T>
struct CountingAllocator {
  using value_type = T;
  explicit CountingAllocator(std::size_t* counter) : counter(counter) {}
  template <class U>
  CountingAllocator(const CountingAllocator<U>& other) : counter(other.counter) {}
  T* allocate(std::size_t n) {
    *counter += n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    *counter -= n * sizeof(T);
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const CountingAllocator<U>& other) const {
    return counter == other.counter;
  }
  std::size_t* counter;
};

TEST(HeadMemory, ParsedFieldsTakeNoMoreThanTheBudgetCounts) {
  namespace http = boost::beast::http;
  using Fields = http::basic_fields<CountingAllocator<char>>;
  for (const std::size_t size : {0, 1, 7, 40, 600}) {
    SCOPED_TRACE(size);
    std::size_t allocated = 0;
    http::request_parser<http::empty_body, CountingAllocator<char>> parser{
        http::request_header<Fields>{CountingAllocator<char>(&allocated)}};
    parser.header_limit(HEADER_LIMIT);
    std::string head = "GET /query HTTP/1.1\r\nHost: x\r\n";
    std::size_t counted = 8 + 1 + PARSED_FIELD_MEMORY + 4 + 1;
    for (int i = 0; i < 99; ++i) {
      const std::string name = "a" + std::to_string(i);
      head += name + ": " + std::string(size, 'v') + "\r\n";
      counted += PARSED_FIELD_MEMORY + name.size() + size;
    }
    head += "\r\n";
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(head), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(parser.is_header_done());
    // What the allocator rounds each block up to is within PARSED_FIELD_MEMORY too.
    EXPECT_LE(allocated + 100 * 16, counted);
  }
}

TEST_F(Http1LimitsTest, HeadsTakeTheBudgetAsTheMemoryTheirFieldsTake) {
  server_.reset();
  constexpr std::size_t BUDGET = 4 * 1024 * 1024;
  start(ConnectionLimits{.min_rate_grace = 60s, .request_buffer_budget = BUDGET});
  // Heads of 100 fields near the head bound, their chunked bodies open: each holds what its
  // fields take as stored (each a node with links of its own, 48 bytes at the least) beside
  // their bytes, less the connection's allowance.
  std::string head = CHUNKED_POST.substr(0, CHUNKED_POST.size() - 2);
  for (int i = 0; i < 97; ++i)
    head += "X-P" + std::to_string(i) + ": " + std::string(600, 'p') + "\r\n";
  head += "\r\n";
  ASSERT_LT(head.size(), HEADER_LIMIT);
  constexpr int CLIENTS = 20;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    clients.back()->send(head + "1\r\nb\r\n");
  }
  const std::size_t at_least = CLIENTS * (head.size() + 100 * 48 - CONNECTION_MEMORY_ALLOWANCE);
  ASSERT_TRUE(eventually([&] { return server_->request_bytes_held() >= at_least; }))
      << server_->request_bytes_held() << " of at least " << at_least;
  for (auto& client : clients) EXPECT_FALSE(client->closed_yet());
  clients.clear();
  EXPECT_TRUE(eventually([&] { return server_->request_bytes_held() == 0; }))
      << server_->request_bytes_held();
}

TEST_F(Http1LimitsTest, RefusedAndOverLongBodiesAreFreedBeforeTheirAnswer) {
  // A chunked body that passes the route's limit, and one that passes the budget: each is
  // answered, and the client keeps its connection open while the server lingers. What the body
  // took is freed, and given back, before the answer.
  std::string body;
  for (std::size_t sent = 0; sent + 64 * 1024 <= DEFAULT_BODY_LIMIT - 64 * 1024;
       sent += 64 * 1024) {
    body += "10000\r\n" + std::string(64 * 1024, 'u') + "\r\n";
  }
  // A chunk that declares more than the limit leaves.
  body += "20000\r\n";
  struct Case {
    std::string name;
    std::size_t budget;
    unsigned status;
  };
  for (const Case& c :
       {Case{"past the route's limit", 0, 413}, Case{"past the budget", 1536 * 1024, 503}}) {
    SCOPED_TRACE(c.name);
    server_.reset();
    // The server lingers far longer than the test waits for the memory to be freed.
    start(ConnectionLimits{.linger_timeout = 300s, .request_buffer_budget = c.budget});
    const std::size_t before = heap_in_use();
    RawClient client(port());
    // Sent whole: the server reads on as it lingers.
    ASSERT_TRUE(client.send(CHUNKED_POST + body));
    EXPECT_EQ(RawClient::status(client.read_head()), c.status);
    EXPECT_TRUE(eventually(
        [&] { return server_->request_bytes_held() == 0 && heap_in_use() < before + 1024 * 1024; },
        30s))
        << server_->request_bytes_held() << " held, " << (heap_in_use() - before)
        << " bytes more than before";
  }
}

// `declared_upload`, to another path.
std::string upload_to(const std::string& path, std::size_t length, std::size_t sent) {
  return declared_upload(length, sent).replace(5, 5, path);
}

TEST_F(Http1LimitsTest, AnswersAndRunningRequestsAreCounted) {
  server_.reset();
  constexpr std::size_t BUDGET = 32 * 1024 * 1024;
  // What handlers may build from a body of 300,000 bytes fits in their budget, from one of
  // 600,000 never.
  start(ConnectionLimits{.request_buffer_budget = BUDGET,
                         .handler_memory_budget = HANDLER_BODY_FACTOR * 300'000 * 3 / 2,
                         .handler_memory_wait = 200ms});
  {
    // An answer the client does not read is held, counted, until it is written.
    RawClient client(port(), {10, 0}, 4096);
    client.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(eventually([&] {
      return server_->request_bytes_held() + server_->handler_bytes_held() >= HUGE_ANSWER_SIZE;
    })) << server_->request_bytes_held()
        << " + " << server_->handler_bytes_held();
  }
  EXPECT_TRUE(eventually(
      [&] { return server_->request_bytes_held() + server_->handler_bytes_held() == 0; }));
  {
    // A request is counted while its handler runs.
    uploads_released = false;
    const unsigned held = uploads_held.load();
    RawClient client(port());
    client.send(upload_to("/hold-upload", 300'000, 300'000));
    ASSERT_TRUE(eventually([&] { return uploads_held.load() == held + 1; }));
    EXPECT_GE(server_->request_bytes_held(), 300'000 - CONNECTION_MEMORY_ALLOWANCE);
    EXPECT_GE(server_->handler_bytes_held(), HANDLER_BODY_FACTOR * 300'000);
    // Another waits for room, and is refused without running once it has waited its time.
    RawClient refused(port());
    refused.send(upload_to("/count", 200'000, 200'000));
    const unsigned counted = counted_uploads.load();
    EXPECT_EQ(RawClient::status(refused.read_head()), 503u);
    EXPECT_EQ(counted_uploads.load(), counted);
    uploads_released = true;
    EXPECT_EQ(RawClient::status(client.read_head()), 200u);
    EXPECT_EQ(client.read_exactly(6), "300000");
    EXPECT_TRUE(eventually([&] { return server_->request_bytes_held() == 0; }));
  }
  {
    // A body whose handler may build more than the handlers' budget could ever hold is freed
    // unparsed: the route answers it as too costly at once. A smaller one is served.
    RawClient refused(port());
    refused.send(declared_upload(600'000, 600'000));
    EXPECT_EQ(RawClient::status(refused.read_head()), 413u);
    RawClient served(port());
    served.send(declared_upload(200'000, 200'000));
    EXPECT_EQ(RawClient::status(served.read_head()), 200u);
    EXPECT_EQ(served.read_exactly(200'000).size(), 200'000u);
  }
  {
    // An answer neither budget has room for is refused.
    server_.reset();
    start(ConnectionLimits{.request_buffer_budget = HUGE_ANSWER_SIZE / 2,
                           .handler_memory_budget = HUGE_ANSWER_SIZE / 2});
    RawClient client(port());
    client.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(RawClient::status(client.read_head()), 503u);
  }
}

TEST_F(Http1LimitsTest, AnAnswerThatDoesNotFitTheRequestBudgetIsHeldInRoomItBorrows) {
  // Uploads held open fill the request budget as far as large requests may; a request admitted
  // beside them is answered, its answer held in room the request budget borrows from the
  // handlers' budget, not refused after the work.
  server_.reset();
  constexpr std::size_t BUDGET = 2 * 1024 * 1024;
  start(ConnectionLimits{.min_rate_grace = 60s, .request_buffer_budget = BUDGET});
  RawClient holder(port());
  holder.send(declared_upload(1'400'000, 1'300'000));
  ASSERT_TRUE(eventually([&] { return server_->request_bytes_held() >= 1'200'000; }));
  RawClient client(port());
  client.send(upload_to("/expand", 400'000, 400'000));
  EXPECT_EQ(RawClient::status(client.read_head()), 200u);
  EXPECT_EQ(client.read_exactly(600'000).size(), 600'000u);
}

TEST_F(Http1LimitsTest, ARequestWaitingForRoomIsDroppedWhenItsClientLeaves) {
  server_.reset();
  // Room for the handlers of 437,500 body bytes at a time.
  start(ConnectionLimits{.handler_memory_budget = HANDLER_BODY_FACTOR * 500'000});
  uploads_released = false;
  const unsigned held = uploads_held.load();
  RawClient holder(port());
  holder.send(upload_to("/hold-upload", 400'000, 400'000));
  ASSERT_TRUE(eventually([&] { return uploads_held.load() == held + 1; }));
  // Two requests wait for room; the client of one leaves once both are queued (their bodies are
  // counted as they arrive, before they wait).
  const std::size_t base = server_->request_bytes_held();
  const unsigned counted = counted_uploads.load();
  auto leaving = std::make_unique<RawClient>(port());
  leaving->send(upload_to("/count", 300'000, 300'000));
  RawClient staying(port());
  staying.send(upload_to("/count", 300'000, 300'000));
  ASSERT_TRUE(eventually([&] { return server_->requests_waiting_for_room() == 2; }))
      << server_->requests_waiting_for_room();
  ASSERT_GE(server_->request_bytes_held(), base + 2 * 280'000);
  leaving.reset();
  EXPECT_TRUE(eventually([&] { return server_->request_bytes_held() < base + 2 * 280'000; }, 10s));
  uploads_released = true;
  EXPECT_EQ(RawClient::status(holder.read_head()), 200u);
  EXPECT_EQ(RawClient::status(staying.read_head()), 200u);
  EXPECT_EQ(staying.read_exactly(6), "300000");
  // Only the client that stayed had its request run.
  EXPECT_TRUE(eventually(
      [&] { return server_->request_bytes_held() + server_->handler_bytes_held() == 0; }));
  EXPECT_EQ(counted_uploads.load(), counted + 1);
}

TEST_F(Http1LimitsTest, ABodyIsCountedAsWhatParsingItBuilds) {
  // A body of small values parses into far more memory than its bytes: its handler's room counts
  // the parsed form, and a body whose parsed form could never fit is answered as too large without
  // being parsed. A body of the same size that parses small is served.
  server_.reset();
  start(ConnectionLimits{.handler_memory_budget = 4 * 1024 * 1024});
  std::string zeros = "[0";
  while (zeros.size() < 200'000) zeros += ",0";
  zeros += "]";
  std::string text = "\"" + std::string(zeros.size() - 2, 't') + "\"";
  for (const auto& [body, status] : {std::pair{zeros, 413u}, std::pair{text, 200u}}) {
    RawClient client(port());
    client.send(
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string head = client.read_head();
    EXPECT_EQ(RawClient::status(head), status) << body.substr(0, 10);
    // Not the text of a body past the route's limit: this one was within it.
    if (status == 413u) {
      EXPECT_EQ(client.read_exactly(BODY_MEMORY_REJECTION_TEXT.size()), BODY_MEMORY_REJECTION_TEXT)
          << head;
    }
  }
  EXPECT_TRUE(eventually(
      [&] { return server_->request_bytes_held() + server_->handler_bytes_held() == 0; }));
}

TEST_F(Http1LimitsTest, ARequestBeingAnsweredIsNeverCut) {
  start_impatient();
  RawClient client(port());
  client.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string head = client.read_head();
  EXPECT_EQ(RawClient::status(head), 200u) << head;
  EXPECT_EQ(client.read_exactly(4), "slow");
}

}  // namespace
}  // namespace kestrom::api
