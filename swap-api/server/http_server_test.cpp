#include "swap-api/server/http_server.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "swap-api/server/app_error.h"
#include "swap-api/server/h2_session.h"
#include "swap-api/server/route_table.h"
#include "swap-api/server/testing/curl.h"
#include "swap-api/server/testing/eventually.h"
#include "swap-api/server/testing/h2_client.h"
#include "swap-api/server/testing/raw_client.h"
#include "swap-api/types/request_bodies.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {
namespace {

namespace asio = boost::asio;
using testing::CurlResult;
using testing::eventually;
using testing::H2Client;
using testing::header_value;
using testing::run_curl;
using testing::run_curl_output;

// Waits without a thread until `done` holds, at most `limit`; true when it held.
template <class F>
asio::awaitable<bool> wait_until(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

// Requests that wait together: each answers "together" once `expected` of them are in the
// handler at the same time, "alone" (503) when that never happens.
struct Gathering {
  std::atomic<unsigned> arrived{0};
  std::atomic<unsigned> expected{0};
};
Gathering gathering;

// Requests held in their handler until the test lets them go.
std::atomic<bool> held_released{false};
std::atomic<unsigned> held_waiting{0};

asio::awaitable<HttpAnswer> gather(const HttpRequest&) {
  gathering.arrived.fetch_add(1);
  const bool together =
      co_await wait_until([] { return gathering.arrived.load() >= gathering.expected.load(); });
  co_return HttpAnswer{
      together ? 200u : 503u, std::string(TEXT_CONTENT_TYPE), {}, together ? "together" : "alone"};
}

asio::awaitable<HttpAnswer> held(const HttpRequest&) {
  held_waiting.fetch_add(1);
  // Counted out however the handler ends, cancelled included.
  struct Leave {
    ~Leave() { held_waiting.fetch_sub(1); }
  } leave;
  co_await wait_until([] { return held_released.load(); });
  co_return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, "released"};
}

// A body of `size` bytes whose every byte depends on its position.
std::string big_body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return body;
}
constexpr std::size_t BIG_BODY_SIZE = 1024 * 1024 + 17;

HttpAnswer echo_diagnostic(const HttpRequest& request) {
  Result<DiagnosticRequest> body =
      json_body<DiagnosticRequest>(request, diagnostic_request_deserialize);
  if (!body) return app_error_into_response(body.error());
  return HttpAnswer{200, std::string(JSON_CONTENT_TYPE), {}, fmt::format("{}", body->usd_value)};
}

class HttpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto table = std::make_shared<RouteTable>();
    table->add(RouteTable::Method::Get, "/version", [](const HttpRequest&) {
      return HttpAnswer{200, std::string(JSON_CONTENT_TYPE), {}, R"({"commitHash":"abc"})"};
    });
    table->add(RouteTable::Method::Get, "/fails", [](const HttpRequest&) {
      return app_error_into_response(Error("Thread pool is fully occupied"));
    });
    table->add(RouteTable::Method::Get, "/throws",
               [](const HttpRequest&) -> HttpAnswer { throw std::runtime_error("boom"); });
    table->add(RouteTable::Method::Get, "/query", [](const HttpRequest& r) {
      return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, r.query};
    });
    table->add(RouteTable::Method::Get, "/gather", RouteHandler(gather));
    table->add(RouteTable::Method::Get, "/held", RouteHandler(held));
    table->add(RouteTable::Method::Get, "/big", [](const HttpRequest&) {
      return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, big_body(BIG_BODY_SIZE)};
    });
    table->add(RouteTable::Method::Post, "/swap", echo_diagnostic);
    table->add(RouteTable::Method::Post, "/quote-multiple-output-mints", echo_diagnostic,
               12 * 1024 * 1024);
    auto server = HttpServer::start(table, "127.0.0.1", 0, 2);
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server).release();
    base_ = fmt::format("http://127.0.0.1:{}", server_->port());
  }
  static void TearDownTestSuite() {
    held_released = true;
    delete server_;
    server_ = nullptr;
  }
  void TearDown() override {
    for (const std::string& file : files_) std::remove(file.c_str());
  }

  static std::string url(std::string_view path) { return "'" + base_ + std::string(path) + "'"; }

  // A file of this test's own, of `size` bytes holding a valid diagnostic body padded with
  // spaces.
  std::string body_file(std::size_t size) {
    const std::string path = testing::unique_temp_file(fmt::format("body_{}", size));
    files_.push_back(path);
    std::string text = R"({"marketAddress":"11111111111111111111111111111111","usdValue":7})";
    text.resize(size, ' ');
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::vector<std::string> files_;

  static inline HttpServer* server_ = nullptr;
  static inline std::string base_;
};

TEST_F(HttpServerTest, AnswersRoutesUnknownPathsAndWrongMethods) {
  const CurlResult ok = run_curl(url("/version"));
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"({"commitHash":"abc"})");
  EXPECT_EQ(header_value(ok.headers, "content-type"), "application/json");
  EXPECT_EQ(header_value(ok.headers, "access-control-allow-origin"), "*");
  EXPECT_EQ(header_value(ok.headers, "access-control-expose-headers"), "*");
  EXPECT_EQ(header_value(ok.headers, "vary"),
            "origin, access-control-request-method, access-control-request-headers");

  const CurlResult missing = run_curl(url("/no-such-path"));
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(header_value(missing.headers, "access-control-allow-origin"), "*");

  const CurlResult post_on_get = run_curl("-X POST " + url("/version"));
  EXPECT_EQ(post_on_get.status, 405u);
  EXPECT_EQ(header_value(post_on_get.headers, "allow"), "GET,HEAD");
  const CurlResult get_on_post = run_curl(url("/swap"));
  EXPECT_EQ(get_on_post.status, 405u);
  EXPECT_EQ(header_value(get_on_post.headers, "allow"), "POST");

  const CurlResult query = run_curl(url("/query?slotsToExpiry=118&x=%20"));
  EXPECT_EQ(query.body, "slotsToExpiry=118&x=%20");
}

TEST_F(HttpServerTest, HeadSendsTheGetHeadersWithoutBody) {
  const CurlResult head = run_curl("-I " + url("/version"));
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(header_value(head.headers, "content-length"), "20");
  EXPECT_EQ(header_value(head.headers, "content-type"), "application/json");
  EXPECT_EQ(head.body, "");
}

TEST_F(HttpServerTest, OptionsIsAPreflightOnAnyPath) {
  for (const char* path : {"/swap", "/no-such-path"}) {
    const CurlResult pre = run_curl(
        "-X OPTIONS -H 'Origin: https://example.org' "
        "-H 'Access-Control-Request-Method: POST' " +
        url(path));
    EXPECT_EQ(pre.status, 200u) << path;
    EXPECT_EQ(pre.body, "");
    EXPECT_EQ(header_value(pre.headers, "access-control-allow-origin"), "*");
    EXPECT_EQ(header_value(pre.headers, "access-control-allow-methods"), "*");
    EXPECT_EQ(header_value(pre.headers, "access-control-allow-headers"), "*");
    EXPECT_EQ(header_value(pre.headers, "access-control-max-age"), "86400");
  }
}

TEST_F(HttpServerTest, FailuresAnswerJsonErrors) {
  const CurlResult fails = run_curl(url("/fails"));
  EXPECT_EQ(fails.status, 500u);
  EXPECT_EQ(fails.body, R"({"error":"Thread pool is fully occupied"})");
  const CurlResult throws = run_curl(url("/throws"));
  EXPECT_EQ(throws.status, 500u);
  EXPECT_EQ(throws.body, R"({"error":"Internal error"})");
  // The server is still up.
  EXPECT_EQ(run_curl(url("/version")).status, 200u);
}

TEST_F(HttpServerTest, JsonBodiesAreClassified) {
  struct Case {
    std::string args;
    unsigned status;
    std::string body_prefix;
  };
  const std::string json = "-H 'Content-Type: application/json' ";
  const std::vector<Case> cases = {
      {json +
           R"(--data-binary '{"marketAddress":"11111111111111111111111111111111","usdValue":5}')",
       200, "5"},
      {R"(-H 'Content-Type: application/vnd.api+json' --data-binary '{"marketAddress":"11111111111111111111111111111111","usdValue":6}')",
       200, "6"},
      {R"(-H 'Content-Type: Application/JSON; charset=utf-8' --data-binary '{"marketAddress":"11111111111111111111111111111111","usdValue":8}')",
       200, "8"},
      {"-H 'Content-Type: text/plain' --data-binary '{}'", 415,
       R"({"error":"Expected request with `Content-Type: application/json`"})"},
      {"-H 'Content-Type:' --data-binary '{}'", 415,
       R"({"error":"Expected request with `Content-Type: application/json`"})"},
      {json + "--data-binary '{'", 400, R"({"error":"Failed to parse the request body as JSON: )"},
      {json + "--data-binary '{}'", 422,
       R"({"error":"Failed to deserialize the JSON body into the target type: missing field)"},
      {json +
           R"(--data-binary '{"marketAddress":"11111111111111111111111111111111","usdValue":"x"}')",
       422,
       R"({"error":"Failed to deserialize the JSON body into the target type: usdValue: invalid type)"},
  };
  for (const Case& c : cases) {
    const CurlResult r = run_curl(c.args + " " + url("/swap"));
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.body;
    EXPECT_EQ(r.body.substr(0, c.body_prefix.size()), c.body_prefix) << c.args;
  }
}

TEST_F(HttpServerTest, BodyLimitsPerRoute) {
  const std::string json = "-H 'Content-Type: application/json' --data-binary @";
  const std::size_t two_mib = 2 * 1024 * 1024;
  const std::size_t twelve_mib = 12 * 1024 * 1024;
  const CurlResult at = run_curl(json + body_file(two_mib) + " " + url("/swap"));
  EXPECT_EQ(at.status, 200u) << at.headers << at.trace;
  const CurlResult over = run_curl(json + body_file(two_mib + 1) + " " + url("/swap"));
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.body, R"({"error":"Failed to buffer the request body: length limit exceeded"})");
  EXPECT_EQ(
      run_curl(json + body_file(twelve_mib) + " " + url("/quote-multiple-output-mints")).status,
      200u);
  EXPECT_EQ(
      run_curl(json + body_file(twelve_mib + 1) + " " + url("/quote-multiple-output-mints")).status,
      413u);
  // A chunked body has no length up front: the limit applies while it is read.
  EXPECT_EQ(run_curl("-H 'Transfer-Encoding: chunked' " + json + body_file(two_mib + 1) + " " +
                     url("/swap"))
                .status,
            413u);
}

// curl's own counters per transfer: new connections made, and the local port used.
std::vector<std::string> connection_lines(const std::string& args) {
  std::istringstream lines(run_curl_output(args));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

TEST_F(HttpServerTest, KeepsConnectionsAlive) {
  const std::string write_out = "-o /dev/null -o /dev/null -w '%{num_connects} %{local_port}\\n' ";
  for (const std::string protocol : {"", "--http2-prior-knowledge "}) {
    SCOPED_TRACE(protocol);
    const std::vector<std::string> lines =
        connection_lines(protocol + write_out + url("/version") + " " + url("/version"));
    ASSERT_EQ(lines.size(), 2u);
    // The second request made no connection of its own and left from the first one's port.
    EXPECT_EQ(lines[0].substr(0, 2), "1 ");
    EXPECT_EQ(lines[1], "0 " + lines[0].substr(2));
  }
}

TEST_F(HttpServerTest, ServesHttp2WithPriorKnowledgeOnTheSamePort) {
  const std::string h2 = "--http2-prior-knowledge ";
  const CurlResult version = run_curl(h2 + url("/version"));
  EXPECT_EQ(version.headers.substr(0, 10), "HTTP/2 200");
  EXPECT_EQ(version.body, R"({"commitHash":"abc"})");
  EXPECT_EQ(header_value(version.headers, "access-control-allow-origin"), "*");

  EXPECT_EQ(run_curl(h2 + url("/no-such-path")).status, 404u);
  const CurlResult head = run_curl(h2 + "-I " + url("/version"));
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(header_value(head.headers, "content-length"), "20");
  EXPECT_EQ(head.body, "");

  const std::string json = "-H 'Content-Type: application/json' --data-binary @";
  EXPECT_EQ(run_curl(h2 + json + body_file(2 * 1024 * 1024) + " " + url("/swap")).body, "7");
  const CurlResult over = run_curl(h2 + json + body_file(2 * 1024 * 1024 + 1) + " " + url("/swap"));
  EXPECT_EQ(over.status, 413u);
}

// --- HTTP/2: concurrent streams, flow control, stream ownership ---

TEST_F(HttpServerTest, AnswersTheStreamsOfOneConnectionConcurrently) {
  // 64 requests on one connection answer only if all 64 handlers run at once.
  gathering.arrived = 0;
  gathering.expected = 64;
  H2Client client(server_->port());
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 64; ++i) client.submit("GET", "/gather");
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }));
  ASSERT_EQ(client.streams().size(), 64u);
  for (const auto& [id, stream] : client.streams()) {
    EXPECT_EQ(stream.status, 200u) << id;
    EXPECT_EQ(stream.body, "together") << id;
  }
}

TEST_F(HttpServerTest, LargeAnswersFollowTheClientsFlowControlWindow) {
  // Eight answers of 1 MiB each, far beyond the client's 64 KiB windows: they arrive whole only
  // when the server waits for the client's window updates.
  H2Client client(server_->port());
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 8; ++i) client.submit("GET", "/big");
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }));
  const std::string expected = big_body(BIG_BODY_SIZE);
  for (const auto& [id, stream] : client.streams()) {
    EXPECT_EQ(stream.status, 200u) << id;
    EXPECT_TRUE(stream.body == expected) << id << ": " << stream.body.size() << " bytes";
  }
}

TEST_F(HttpServerTest, RefusesStreamsBeyondTheAnnouncedLimit) {
  // The client sends before it has read the server's settings, so nothing holds it back.
  H2Client client(server_->port(), 1000);
  ASSERT_TRUE(client.connected());
  const unsigned extra = 3;
  for (unsigned i = 0; i < H2_MAX_CONCURRENT_STREAMS + extra; ++i) {
    client.submit("GET", "/version", false);
  }
  ASSERT_TRUE(client.run_until([&] {
    unsigned refused = 0;
    for (const auto& [id, stream] : client.streams()) {
      refused += stream.closed && stream.error_code == NGHTTP2_REFUSED_STREAM;
    }
    return refused == extra;
  }));
  // The refused streams are the last ones; the others stay open and the connection serves on.
  unsigned open = 0;
  for (const auto& [id, stream] : client.streams()) open += !stream.closed;
  EXPECT_EQ(open, H2_MAX_CONCURRENT_STREAMS);
  EXPECT_FALSE(client.goaway_error());
  for (const auto& [id, stream] : client.streams()) {
    if (!stream.closed) client.reset(id);
  }
  const std::int32_t version = client.submit("GET", "/version");
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(version).closed; }));
  EXPECT_EQ(client.streams().at(version).status, 200u);
  EXPECT_TRUE(eventually([] { return server_->live_h2_streams() == 0; }));
}

// Opens 100 streams on `client` and waits until the server holds a record of each: half are
// requests still open (headers without their end), half complete requests whose handlers wait.
void open_hundred_streams(H2Client& client, const HttpServer& server) {
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 50; ++i) {
    client.submit("POST", "/swap", false, {{"content-type", "application/json"}});
    client.submit("GET", "/held");
  }
  ASSERT_TRUE(client.run_until([&] { return server.live_h2_streams() == 100; }))
      << server.live_h2_streams();
}

TEST_F(HttpServerTest, NoStreamOutlivesItsConnection) {
  held_released = false;
  const std::vector<std::string> endings = {"dropped socket", "goaway", "reset streams"};
  for (const std::string& ending : endings) {
    SCOPED_TRACE(ending);
    H2Client client(server_->port());
    open_hundred_streams(client, *server_);
    if (ending == "dropped socket") {
      client.close();
    } else if (ending == "goaway") {
      client.goaway();
      client.flush();
      client.close();
    } else {
      for (const auto& [id, stream] : client.streams()) client.reset(id);
      client.flush();
    }
    EXPECT_TRUE(eventually([] { return server_->live_h2_streams() == 0; }))
        << server_->live_h2_streams();
  }
  // The handlers left behind were cancelled with their streams; the server answers as before.
  held_released = true;
  EXPECT_TRUE(eventually([] { return held_waiting.load() == 0; }));
  EXPECT_EQ(run_curl("--http2-prior-knowledge " + url("/version")).status, 200u);
  EXPECT_EQ(server_->live_h2_streams(), 0u);
}

TEST(HttpServerStop, FreesOpenStreamsAndCancelsWaitingHandlers) {
  held_released = false;
  auto table = std::make_shared<RouteTable>();
  table->add(RouteTable::Method::Get, "/held", RouteHandler(held));
  table->add(RouteTable::Method::Post, "/swap", echo_diagnostic);
  auto server = HttpServer::start(table, "127.0.0.1", 0, 2);
  ASSERT_TRUE(server) << server.error().message();
  H2Client h2(server.value()->port());
  open_hundred_streams(h2, **server);
  // An HTTP/1.1 request waits in its handler too.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons((*server)->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /held HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(eventually([] { return held_waiting.load() == 51; }));

  // Stop returns once every coroutine has ended: nothing is left waiting or alive.
  (*server)->stop();
  EXPECT_EQ((*server)->live_h2_streams(), 0u);
  EXPECT_EQ(held_waiting.load(), 0u);
  ::close(fd);
}

// --- accept errors ---

// The lowest descriptor number the process could open next.
int lowest_free_descriptor() {
  const int fd = ::dup(0);
  ::close(fd);
  return fd;
}

TEST(HttpServerAccept, AnAcceptErrorLogsOnceAndPauses) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime needs descriptors of its own while the limit is lowered (the
  // undefined-behaviour checks probe memory through a pipe), so in that build every virtual call
  // of the window would be reported as a call through an invalid object.
  GTEST_SKIP() << "takes away every file descriptor, which the sanitizer runtime needs";
#endif
  auto table = std::make_shared<RouteTable>();
  table->add(RouteTable::Method::Get, "/version", [](const HttpRequest&) {
    return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, "v"};
  });
  auto server = HttpServer::start(table, "127.0.0.1", 0, 1);
  ASSERT_TRUE(server) << server.error().message();
  log::LogCapture logs("kestrom_swap_api::server");

  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  const timeval receive_limit{20, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &receive_limit, sizeof receive_limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons((*server)->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // With no descriptor left, the server cannot accept the connection the kernel queued.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const bool connected =
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const bool paused = eventually([&] { return (*server)->accept_pauses() >= 1; });
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(paused);

  // After the pause the queued connection is accepted and answered.
  const std::string request = "GET /version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, n);
  ::close(client);
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;

  // One error line per pause, and a pause of its own after each error: the limit was restored
  // right after the first one, so a listener that retried at once would have logged many.
  const std::vector<std::string> errors =
      logs.messages("kestrom_swap_api::server", log::Level::Error);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.size(), (*server)->accept_pauses());
  EXPECT_LE(errors.size(), 3u);
  for (const std::string& line : errors) {
    EXPECT_EQ(line.rfind("accept error: ", 0), 0u) << line;
  }
  EXPECT_TRUE(logs.messages("kestrom_swap_api::server", log::Level::Warn).empty());
}

TEST(HttpServerAccept, ConnectionsPastTheCapAreClosedAtOnce) {
  auto table = std::make_shared<RouteTable>();
  table->add(RouteTable::Method::Get, "/version", [](const HttpRequest&) {
    return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, "v"};
  });
  auto server = HttpServer::start(table, "127.0.0.1", 0, 2, ConnectionLimits{.max_connections = 3});
  ASSERT_TRUE(server) << server.error().message();
  log::LogCapture logs("kestrom_swap_api::server");
  const std::string request = "GET /version HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto served = [&](testing::RawClient& client) {
    return client.send(request) && testing::RawClient::status(client.read_head()) == 200 &&
           client.read_exactly(1) == "v";
  };

  std::vector<std::unique_ptr<testing::RawClient>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<testing::RawClient>((*server)->port()));
    ASSERT_TRUE(served(*open.back()));
  }
  // Past the cap: closed without waiting for a request or a time-out.
  for (int i = 0; i < 2; ++i) {
    testing::RawClient extra((*server)->port());
    ASSERT_TRUE(extra.connected());
    EXPECT_TRUE(extra.closed_by_server());
  }
  // Those within it go on being served.
  EXPECT_TRUE(served(*open.front()));
  // One line for the refusals, not one each.
  EXPECT_EQ(logs.messages("kestrom_swap_api::server", log::Level::Warn).size(), 1u);

  open.clear();
  EXPECT_TRUE(eventually([&] {
    testing::RawClient again((*server)->port());
    return served(again);
  }));
}

}  // namespace
}  // namespace kestrom::api
