// HTTP/2 connections under hostile or careless clients: header lists, buffered bodies, time-outs
// and handlers whose client went away.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "swap-api/server/h2_session.h"
#include "swap-api/server/http_server.h"
#include "swap-api/server/route_table.h"
#include "swap-api/server/testing/eventually.h"
#include "swap-api/server/testing/h2_client.h"
#include "swap-api/server/testing/heap_in_use.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {
namespace {

namespace asio = boost::asio;
using testing::eventually;
using testing::H2Client;
using testing::heap_in_use;
using namespace std::chrono_literals;

constexpr std::size_t UPLOAD_LIMIT = 2 * 1024 * 1024;
constexpr std::size_t LARGE_UPLOAD_LIMIT = 12 * 1024 * 1024;
constexpr std::size_t MEDIUM_UPLOAD_LIMIT = 3 * 1024 * 1024;
constexpr std::size_t SMALL_UPLOAD_LIMIT = 100 * 1024;
constexpr std::size_t BIG_ANSWER = 1024 * 1024;

// Handlers that wait: /slow until cancelled (or 20 s), /held until released. Each counts how it
// ended.
struct WaitingHandlers {
  std::atomic<unsigned> started{0};
  std::atomic<unsigned> cancelled{0};
  std::atomic<unsigned> completed{0};
  std::atomic<bool> released{false};
};
WaitingHandlers waiting;

asio::awaitable<HttpAnswer> wait_in_handler(bool until_released) {
  waiting.started.fetch_add(1);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  try {
    while (std::chrono::steady_clock::now() < deadline &&
           !(until_released && waiting.released.load())) {
      timer.expires_after(until_released ? 2ms : 20s);
      co_await timer.async_wait(asio::use_awaitable);
    }
  } catch (const boost::system::system_error&) {
    waiting.cancelled.fetch_add(1);
    throw;
  }
  waiting.completed.fetch_add(1);
  co_return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, "done"};
}

// A handler that goes on with its work when cancelled (as a job already running does) until
// released; counts how many run at once.
struct StubbornHandlers {
  std::atomic<unsigned> started{0};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<bool> released{false};
};
StubbornHandlers stubborn;

// Releases the stubborn handlers when a test ends, however it ends, before its server stops.
struct ReleaseStubborn {
  ReleaseStubborn() { stubborn.released = false; }
  ~ReleaseStubborn() { stubborn.released = true; }
};

asio::awaitable<HttpAnswer> stubborn_handler() {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  stubborn.started.fetch_add(1);
  const int now = stubborn.running.fetch_add(1) + 1;
  for (int most = stubborn.most.load();
       now > most && !stubborn.most.compare_exchange_weak(most, now);) {
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!stubborn.released.load() && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(2ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  stubborn.running.fetch_sub(1);
  co_return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, "done"};
}

// A handler that takes a body and goes on, cancelled or not, until released; counts its starts.
struct HeldUploads {
  std::atomic<unsigned> started{0};
  std::atomic<bool> released{false};
};
HeldUploads held_uploads;

asio::awaitable<HttpAnswer> hold_upload(const HttpRequest& request) {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  held_uploads.started.fetch_add(1);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!held_uploads.released.load() && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(2ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return HttpAnswer{
      200, std::string(TEXT_CONTENT_TYPE), {}, std::to_string(request.body.size())};
}

// Releases the held uploads when a test ends, however it ends, before its server stops.
struct ReleaseHeldUploads {
  ReleaseHeldUploads() { held_uploads.released = false; }
  ~ReleaseHeldUploads() { held_uploads.released = true; }
};

std::atomic<unsigned> counted_starts{0};
std::atomic<unsigned> big_starts{0};

HttpAnswer body_size(const HttpRequest& request) {
  if (request.body_too_large) return HttpAnswer{413, {}, {}, {}};
  return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, std::to_string(request.body.size())};
}

// Counts requests as the metrics layer sees them.
struct CountingObserver : RequestObserver {
  void started(std::string_view, std::string_view) override { in.fetch_add(1); }
  void finished(std::string_view, std::string_view, unsigned, std::chrono::duration<double>,
                std::size_t) override {
    out.fetch_add(1);
  }
  std::atomic<unsigned> in{0};
  std::atomic<unsigned> out{0};
};

std::shared_ptr<RouteTable> routes() {
  auto table = std::make_shared<RouteTable>();
  table->add(RouteTable::Method::Get, "/version", [](const HttpRequest&) {
    return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, "v"};
  });
  table->add(RouteTable::Method::Get, "/slow",
             RouteHandler([](const HttpRequest&) { return wait_in_handler(false); }));
  table->add(RouteTable::Method::Get, "/held",
             RouteHandler([](const HttpRequest&) { return wait_in_handler(true); }));
  table->add(RouteTable::Method::Get, "/big", [](const HttpRequest&) {
    big_starts.fetch_add(1);
    return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, std::string(BIG_ANSWER, 'b')};
  });
  table->add(RouteTable::Method::Post, "/upload", body_size, UPLOAD_LIMIT);
  table->add(RouteTable::Method::Get, "/stubborn",
             RouteHandler([](const HttpRequest&) { return stubborn_handler(); }));
  table->add(RouteTable::Method::Post, "/upload-large", body_size, LARGE_UPLOAD_LIMIT);
  table->add(RouteTable::Method::Post, "/upload-medium", body_size, MEDIUM_UPLOAD_LIMIT);
  table->add(RouteTable::Method::Post, "/upload-small", body_size, SMALL_UPLOAD_LIMIT);
  table->add(RouteTable::Method::Post, "/hold-upload",
             RouteHandler([](const HttpRequest& r) { return hold_upload(r); }), UPLOAD_LIMIT);
  table->add(RouteTable::Method::Get, "/count", [](const HttpRequest&) {
    counted_starts.fetch_add(1);
    return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, "c"};
  });
  return table;
}

std::unique_ptr<HttpServer> start(ConnectionLimits limits = {},
                                  std::shared_ptr<RouteTable> table = routes()) {
  auto server = HttpServer::start(std::move(table), "127.0.0.1", 0, 2, limits);
  EXPECT_TRUE(server) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

// One frame as it goes on the wire.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  const std::string& payload) {
  std::string out;
  const std::size_t n = payload.size();
  for (const std::size_t byte :
       {(n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff, std::size_t{type}, std::size_t{flags},
        std::size_t{(stream >> 24) & 0x7f}, std::size_t{(stream >> 16) & 0xff},
        std::size_t{(stream >> 8) & 0xff}, std::size_t{stream & 0xff}}) {
    out.push_back(static_cast<char>(byte));
  }
  return out + payload;
}

// --- header lists ---

using Fields = std::vector<std::pair<std::string, std::string>>;

// The decoded size of a GET request's header list with `extra` fields, as the server counts it.
std::size_t header_list_size(const std::string& path, const Fields& extra) {
  std::size_t size = 0;
  const Fields pseudo = {
      {":method", "GET"}, {":scheme", "http"}, {":authority", "127.0.0.1"}, {":path", path}};
  for (const Fields* fields : {&pseudo, &extra}) {
    for (const auto& [name, value] : *fields) size += name.size() + value.size() + 32;
  }
  return size;
}

// A field that brings a GET /version header list to `size` exactly.
Fields padded_to(std::size_t size) {
  const std::size_t base = header_list_size("/version", {{"x-pad", ""}});
  return {{"x-pad", std::string(size - base, 'p')}};
}

// `n` short fields of distinct names.
Fields short_fields(std::size_t n) {
  Fields out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back("a" + std::to_string(i), "");
  return out;
}

TEST(H2HeaderList, AnsweredUpToTheLimitAndRefusedPastIt) {
  auto server = start();
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  // One small field, sent once into the decoding table and then referred to by one byte per
  // copy: the references span a CONTINUATION frame and decode to far more than the limit.
  Fields bloat(17000, {"x-bloat", std::string(500, 'x')});
  ASSERT_GT(header_list_size("/version", bloat), 100 * std::size_t{H2_HEADER_LIST_LIMIT});
  struct Case {
    std::string name;
    Fields fields;
    bool end;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"at the limit", padded_to(H2_HEADER_LIST_LIMIT), true, 200},
      {"one byte over", padded_to(H2_HEADER_LIST_LIMIT + 1), true, 431},
      {"over, request left open", padded_to(H2_HEADER_LIST_LIMIT + 1), false, 431},
      {"table references", bloat, true, 431},
      {"as many fields as a request may have", short_fields(MAX_HEADER_FIELDS), true, 200},
      {"one field too many", short_fields(MAX_HEADER_FIELDS + 1), true, 431},
      // Short fields cost the server far more than their decoded bytes: their number is bounded.
      {"many short table references", Fields(1978, {"a", "bc"}), true, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t id = client.submit("GET", "/version", c.end, c.fields);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(client.run_until([&] { return client.streams().at(id).closed; }));
    EXPECT_EQ(client.streams().at(id).status, c.status);
    EXPECT_EQ(client.streams().at(id).error_code, 0u);
  }
  // The connection serves on, and no record is left.
  const std::int32_t after = client.submit("GET", "/version");
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(after).closed; }));
  EXPECT_EQ(client.streams().at(after).status, 200u);
  EXPECT_FALSE(client.goaway_error());
  EXPECT_TRUE(eventually([&] { return server->live_h2_streams() == 0; }));
}

TEST(H2HeaderBudget, StreamsPastTheConnectionsHeaderBytesAreRefused) {
  ConnectionLimits limits;
  limits.h2_connection_header_budget = 200 * 1024;
  auto server = start(limits);
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  // About 60 KB decoded each, under the list limit, sent as one table entry and references to it:
  // a connection's budget holds three such requests.
  const Fields bloat(30, {"x-bloat", std::string(2000, 'x')});
  ASSERT_LT(header_list_size("/upload", bloat), std::size_t{H2_HEADER_LIST_LIMIT});
  // Requests left open after their headers hold their fields.
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(client.submit("POST", "/upload", false, bloat, ""));
  const auto closed = [&](std::size_t from) {
    for (std::size_t i = from; i < ids.size(); ++i) {
      if (!client.streams().at(ids[i]).closed) return false;
    }
    return true;
  };
  ASSERT_TRUE(client.run_until([&] { return closed(3); }, 10s));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(client.streams().at(ids[i]).closed, i >= 3);
    if (i >= 3) {
      EXPECT_EQ(client.streams().at(ids[i]).error_code, NGHTTP2_REFUSED_STREAM);
    }
  }
  // Heads past the allowance are held against the server's budget until complete.
  EXPECT_GT(server->request_bytes_held(), 0u);

  // The earlier ones are answered, and their bytes come back: the connection takes as many again.
  for (int i = 0; i < 3; ++i) client.finish(ids[i]);
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }, 10s));
  for (int i = 0; i < 3; ++i) ids.push_back(client.submit("GET", "/version", true, bloat));
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }, 10s));
  for (std::size_t i : {0, 1, 2, 6, 7, 8}) {
    SCOPED_TRACE(std::to_string(i) + " error " +
                 std::to_string(client.streams().at(ids[i]).error_code));
    EXPECT_EQ(client.streams().at(ids[i]).status, 200u);
  }
  EXPECT_TRUE(eventually([&] { return server->request_bytes_held() == 0; }));
}

// --- request bodies held to the connection's budget ---

TEST(H2BodyBudget, OpenUploadsCannotMakeTheServerBufferMoreThanTheBudget) {
  ConnectionLimits limits;
  limits.h2_connection_body_budget = 512 * 1024;
  auto server = start(limits);
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  // Sixteen bodies that together are eight times the budget, none of them ending.
  const std::size_t each = 256 * 1024;
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 16; ++i) {
    ids.push_back(client.submit("POST", "/upload", false, {}, std::string(each, 'u')));
  }
  // Sends until everything is out or nothing more gets through.
  client.run_until(
      [&] {
        return client.uploaded() == 16 * each ||
               (client.upload_blocked() &&
                std::chrono::steady_clock::now() - client.last_upload() > 300ms);
      },
      10s);
  // Every byte sent is a byte the server holds: none of the requests is complete.
  EXPECT_LE(client.uploaded(), limits.h2_connection_body_budget);
  // The budget is used, not starved.
  EXPECT_GE(client.uploaded(),
            h2_receive_windows(limits.h2_connection_body_budget, routes()->largest_body_limit())
                .consumable);

  // Resetting the others frees their share: the last upload completes.
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) client.reset(ids[i]);
  client.finish(ids.back());
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(ids.back()).closed; }, 10s));
  EXPECT_EQ(client.streams().at(ids.back()).status, 200u);
  EXPECT_EQ(client.streams().at(ids.back()).body, std::to_string(each));
  EXPECT_TRUE(eventually([&] { return server->live_h2_streams() == 0; }));
}

TEST(H2BodyBudget, BodiesWithinRouteLimitsCompleteAndLargerOnesAreRefused) {
  struct Case {
    std::size_t budget;
    std::string path;
    std::size_t size;
    unsigned status;
  };
  const std::size_t small_budget = 512 * 1024;
  const std::vector<Case> cases = {
      {H2_CONNECTION_BODY_BUDGET, "/upload-large", LARGE_UPLOAD_LIMIT, 200},
      {H2_CONNECTION_BODY_BUDGET, "/upload-large", LARGE_UPLOAD_LIMIT + 1, 413},
      {small_budget, "/upload", 400 * 1024, 200},
      // Over the route's limit and the budget: dropped as it arrives, so it still completes.
      {small_budget, "/upload-small", 3 * 1024 * 1024, 413},
      {small_budget, "/upload", 300 * 1024, 200},
  };
  std::size_t budget = 0;
  std::unique_ptr<HttpServer> server;
  std::unique_ptr<H2Client> client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.size));
    // Cases of one budget share a connection: each must give its share back.
    if (c.budget != budget) {
      client.reset();
      ConnectionLimits limits;
      limits.h2_connection_body_budget = budget = c.budget;
      server = start(limits);
      ASSERT_TRUE(server);
      client = std::make_unique<H2Client>(server->port());
    }
    const std::int32_t id = client->submit("POST", c.path, true, {}, std::string(c.size, 'u'));
    ASSERT_TRUE(client->run_until([&] { return client->streams().at(id).closed; }, 20s));
    EXPECT_EQ(client->streams().at(id).status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(client->streams().at(id).body, std::to_string(c.size));
    }
  }
}

TEST(H2BodyBudget, ConcurrentBodiesWithinTheirLimitsAllComplete) {
  // Bodies that together need more than the budget, sent side by side on one connection: the
  // oldest gets the window first, the others wait for it without being timed out meanwhile. With
  // many streams, what they may send unasked must leave the oldest room for its limit.
  struct Bodies {
    std::string path;
    unsigned count;
    std::size_t size;
  };
  struct Case {
    std::string name;
    std::vector<Bodies> bodies;
  };
  const std::vector<Case> cases = {
      {"two of 3 MB", {{"/upload-medium", 2, 3'000'000}}},
      {"nine of 1.9 MB", {{"/upload", 9, 1'900'000}}},
      {"forty of 1.9 MB", {{"/upload", 40, 1'900'000}}},
      {"a large one before thirty small ones",
       {{"/upload-medium", 1, 3'000'000}, {"/upload", 30, 300'000}}},
      {"thirty small ones before a large one",
       {{"/upload", 30, 300'000}, {"/upload-medium", 1, 3'000'000}}},
  };
  ConnectionLimits limits;
  limits.h2_connection_body_budget = 5 * 1024 * 1024;
  limits.request_body_timeout = 2s;
  auto server = start(limits);
  ASSERT_TRUE(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H2Client client(server->port());
    std::map<std::int32_t, std::size_t> sizes;
    std::size_t total = 0;
    for (const Bodies& b : c.bodies) {
      for (unsigned i = 0; i < b.count; ++i) {
        sizes[client.submit("POST", b.path, true, {}, std::string(b.size, 'u'))] = b.size;
        total += b.size;
      }
    }
    ASSERT_GT(total, limits.h2_connection_body_budget);
    ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }, 120s));
    for (const auto& [id, size] : sizes) {
      SCOPED_TRACE(std::to_string(id) + " error " +
                   std::to_string(client.streams().at(id).error_code));
      EXPECT_EQ(client.streams().at(id).status, 200u);
      EXPECT_EQ(client.streams().at(id).body, std::to_string(size));
    }
  }
  EXPECT_TRUE(eventually([&] { return server->request_bytes_held() == 0; }));
}

// A request body's time-out, short, and a minimum rate of 512 bytes/s from half of it on.
// Answers are held to no rate: the clients take them at their own pace, and a short grace would
// cut an answer waiting its turn.
ConnectionLimits short_body_clocks(std::chrono::milliseconds timeout) {
  ConnectionLimits limits;
  limits.request_body_timeout = timeout;
  limits.min_request_body_rate = 512;
  limits.min_response_rate = 0;
  limits.min_rate_grace = timeout / 2;
  return limits;
}

TEST(H2BodyBudget, ABodyIsHeldUntimedOnlyWhileItHasNoWindow) {
  // The oldest body has no length (it may need the largest route limit) and trickles above the
  // rate, so the younger bodies are not let grow. One of them sends a byte and stops with window
  // left: it is timed as any other. Another fills its window and waits for more: the server keeps
  // it back, so it waits untimed, far longer than its time-outs, and completes once the oldest is
  // done.
  const ConnectionLimits limits = short_body_clocks(500ms);
  auto server = start(limits);
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  const std::string chunk(1024, 'o');
  const std::int32_t oldest = client.submit("POST", "/upload-large", false, {}, chunk);
  const std::int32_t stalled =
      client.submit("POST", "/upload", false, {{"content-length", "100000"}}, "s");
  const std::size_t size = 1'000'000;
  const std::int32_t held = client.submit(
      "POST", "/upload", true, {{"content-length", std::to_string(size)}}, std::string(size, 'h'));
  // The oldest sends 20 KiB/s until the stalled body is reset, then for four of its time-outs more.
  std::size_t sent = chunk.size();
  const auto trickle = [&](const std::function<bool()>& done) {
    const auto start = std::chrono::steady_clock::now();
    while (!done() && std::chrono::steady_clock::now() - start < 10s) {
      client.append(oldest, chunk);
      sent += chunk.size();
      client.run_until([] { return false; }, 50ms);
    }
  };
  trickle([&] { return client.streams().at(stalled).closed; });
  ASSERT_TRUE(client.streams().at(stalled).closed);
  EXPECT_EQ(client.streams().at(stalled).error_code, NGHTTP2_CANCEL);
  const auto reset = std::chrono::steady_clock::now();
  trickle(
      [&] { return std::chrono::steady_clock::now() - reset > 4 * limits.request_body_timeout; });
  EXPECT_FALSE(client.streams().at(held).closed);
  EXPECT_FALSE(client.streams().at(oldest).closed);

  client.finish(oldest);
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }, 30s));
  EXPECT_EQ(client.streams().at(oldest).status, 200u);
  EXPECT_EQ(client.streams().at(oldest).body, std::to_string(sent));
  EXPECT_EQ(client.streams().at(held).status, 200u);
  EXPECT_EQ(client.streams().at(held).body, std::to_string(size));
  EXPECT_TRUE(eventually([&] { return server->request_bytes_held() == 0; }));
}

TEST(H2BodyBudget, ABodyIsNotTimedWhileCompleteRequestsWaitingForAHandlerHoldItsRoom) {
  // The client leaves five long answers untaken, so that its further requests wait for a handler;
  // a complete upload waits so, holding most of the connection's body budget, and the next upload
  // then gets no window from the server. It waits untimed, far longer than its time-outs, and
  // completes once the client takes its answers and the waiting request runs.
  ConnectionLimits limits = short_body_clocks(300ms);
  limits.h2_connection_body_budget = 1024 * 1024;
  auto server = start(limits);
  ASSERT_TRUE(server);
  H2Client client(server->port(), H2Client::Options{.hold_window = true});
  ASSERT_TRUE(client.connected());
  std::vector<std::int32_t> answers;
  for (int i = 0; i < 5; ++i) answers.push_back(client.submit("GET", "/big"));
  ASSERT_TRUE(client.run_until(
      [&] {
        return std::ranges::all_of(answers,
                                   [&](std::int32_t id) { return client.streams().at(id).status; });
      },
      10s));
  const std::size_t waiting_size = 700'000;
  const std::int32_t waiting_upload =
      client.submit("POST", "/upload", true, {{"content-length", std::to_string(waiting_size)}},
                    std::string(waiting_size, 'w'));
  ASSERT_TRUE(client.run_until([&] { return client.uploaded() == waiting_size; }, 10s));
  const std::size_t held_size = 600'000;
  const std::int32_t held =
      client.submit("POST", "/upload", true, {{"content-length", std::to_string(held_size)}},
                    std::string(held_size, 'h'));
  client.run_until([] { return false; }, 10 * limits.request_body_timeout);
  EXPECT_FALSE(client.streams().at(held).closed);
  EXPECT_FALSE(client.streams().at(waiting_upload).closed);
  EXPECT_LT(client.uploaded(), waiting_size + held_size);

  const auto start_time = std::chrono::steady_clock::now();
  while (!client.all_closed() && std::chrono::steady_clock::now() - start_time < 30s) {
    client.give_back_received();
    client.run_until([] { return false; }, 20ms);
  }
  EXPECT_EQ(client.streams().at(waiting_upload).status, 200u);
  EXPECT_EQ(client.streams().at(waiting_upload).body, std::to_string(waiting_size));
  EXPECT_EQ(client.streams().at(held).error_code, 0u);
  EXPECT_EQ(client.streams().at(held).status, 200u);
  EXPECT_EQ(client.streams().at(held).body, std::to_string(held_size));
}

// Opens an upload with no length that sends one byte, so that it may need the largest route limit,
// and then `younger` such uploads that send what they may unasked and wait for window, which the
// server does not give them while the oldest may still need its limit. The settings are
// exchanged first, so that the client knows what it may send unasked.
void open_held_bodies(H2Client& client, const ConnectionLimits& limits, int younger) {
  const std::int32_t first = client.submit("GET", "/version");
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(first).closed; }, 10s));
  client.submit("POST", "/upload-large", false, {}, "o");
  const std::size_t initial =
      h2_receive_windows(limits.h2_connection_body_budget, routes()->largest_body_limit()).initial;
  for (int i = 0; i < younger; ++i) {
    client.submit("POST", "/upload-large", false, {}, std::string(4 * initial, 'y'));
  }
}

// A budget of 1 MiB, of which 128 KiB are left to small requests, and a long rate grace: the
// uploads of the tests that use it wait on purpose.
ConnectionLimits small_budget_patient_clocks() {
  ConnectionLimits limits;
  limits.request_buffer_budget = 1024 * 1024;
  limits.min_rate_grace = 60s;
  return limits;
}

TEST(H2BodyBudget, HeldBodiesAreCutWhenTheConnectionsBodiesStop) {
  // Bodies held behind the oldest, and then the client falls silent: its bodies are cut together,
  // not one by one as each becomes the oldest.
  const ConnectionLimits limits = short_body_clocks(500ms);
  auto server = start(limits);
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  open_held_bodies(client, limits, H2_MAX_CONCURRENT_STREAMS - 1);
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }, 15s));
  for (const auto& [id, stream] : client.streams()) {
    SCOPED_TRACE(id);
    if (id > 1) {
      EXPECT_EQ(stream.error_code, NGHTTP2_CANCEL);
    }
  }
  EXPECT_TRUE(eventually([&] { return server->request_bytes_held() == 0; }));
}

TEST(H2RequestBudget, HeldBodiesLeaveTheReserveToRequestsThatMove) {
  const ConnectionLimits limits = small_budget_patient_clocks();
  auto server = start(limits);
  ASSERT_TRUE(server);
  // Held bodies, each small, together more than the budget: they stop short of its reserve.
  H2Client holder(server->port());
  open_held_bodies(holder, limits, 48);
  std::size_t settled = 0;
  holder.run_until(
      [&] {
        const std::size_t now = server->request_bytes_held();
        const bool still = now == settled;
        settled = now;
        return still && holder.upload_blocked() && now > 0;
      },
      10s);
  EXPECT_LE(server->request_bytes_held(), limits.request_buffer_budget * 7 / 8);
  // A small upload is served from the reserve.
  H2Client other(server->port());
  const std::int32_t small = other.submit("POST", "/upload", true, {}, std::string(60'000, 's'));
  ASSERT_TRUE(other.run_until([&] { return other.all_closed(); }, 10s));
  EXPECT_EQ(other.streams().at(small).status, 200u);
  EXPECT_EQ(other.streams().at(small).body, "60000");
}

TEST(H2RequestBudget, LargeUploadsLeaveAReserveToSmallRequests) {
  const ConnectionLimits limits = small_budget_patient_clocks();
  auto server = start(limits);
  ASSERT_TRUE(server);
  // Open uploads of 100,000 bytes (large requests) take the budget until one is refused.
  H2Client holder(server->port());
  std::vector<std::int32_t> held;
  for (;;) {
    ASSERT_LT(held.size(), 20u);
    const std::size_t before = server->request_bytes_held();
    const std::int32_t id = holder.submit("POST", "/upload", false, {{"content-length", "100000"}},
                                          std::string(99'999, 'u'));
    ASSERT_TRUE(holder.run_until(
        [&] {
          return holder.streams().at(id).closed || server->request_bytes_held() >= before + 80'000;
        },
        10s));
    if (holder.streams().at(id).closed) {
      // Refused when its body passed what large requests may take.
      EXPECT_EQ(holder.streams().at(id).status, 503u);
      break;
    }
    held.push_back(id);
  }
  ASSERT_GE(held.size(), 7u);

  // A small upload is served from the reserve, and so is a request without a body.
  H2Client other(server->port());
  const std::int32_t small = other.submit("POST", "/upload", true, {}, std::string(60'000, 's'));
  const std::int32_t get = other.submit("GET", "/version");
  ASSERT_TRUE(other.run_until([&] { return other.all_closed(); }, 10s));
  EXPECT_EQ(other.streams().at(small).status, 200u);
  EXPECT_EQ(other.streams().at(small).body, "60000");
  EXPECT_EQ(other.streams().at(get).status, 200u);

  // An upload holding the budget completes; what the others held comes back when they leave, and
  // an upload within its limit completes.
  holder.append(held.front(), "u");
  holder.finish(held.front());
  ASSERT_TRUE(holder.run_until([&] { return holder.streams().at(held.front()).closed; }, 10s));
  EXPECT_EQ(holder.streams().at(held.front()).body, "100000");
  holder.close();
  EXPECT_TRUE(eventually([&] { return server->request_bytes_held() == 0; }, 10s));
  const std::int32_t after = other.submit("POST", "/upload", true, {}, std::string(400'000, 'u'));
  ASSERT_TRUE(other.run_until([&] { return other.streams().at(after).closed; }, 10s));
  EXPECT_EQ(other.streams().at(after).status, 200u);
  EXPECT_EQ(server->request_bytes_held(), 0u);
}

// --- memory held for clients: freed when given back, and counted until then ---

TEST(H2ClientMemory, ABodyPastItsLimitIsFreedWhileItsStreamStaysOpen) {
  auto server = start();
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  // Bodies pushed past their route's limit, their streams left open: what they buffered is
  // dropped, and freed, as they pass it.
  constexpr int STREAMS = 4;
  const std::size_t size = MEDIUM_UPLOAD_LIMIT + 64 * 1024;
  std::vector<std::int32_t> ids;
  for (int i = 0; i < STREAMS; ++i) {
    ids.push_back(client.submit("POST", "/upload-medium", false, {}, std::string(size, 'u')));
  }
  const std::size_t before = heap_in_use();
  ASSERT_TRUE(client.run_until([&] { return client.uploaded() == STREAMS * size; }, 20s));
  EXPECT_TRUE(eventually([&] { return heap_in_use() < before + 2 * 1024 * 1024; }, 10s))
      << (heap_in_use() - before) << " bytes more than before";
  for (const std::int32_t id : ids) EXPECT_FALSE(client.streams().at(id).closed);
  for (const std::int32_t id : ids) client.finish(id);
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }, 10s));
  for (const std::int32_t id : ids) EXPECT_EQ(client.streams().at(id).status, 413u);
  EXPECT_TRUE(eventually([&] { return server->request_bytes_held() == 0; }));
}

TEST(H2ClientMemory, AnswersAreCountedUntilWrittenAndRefusedWhenNoBudgetHoldsThem) {
  // A client whose streams take one byte of an answer and never open their windows again.
  const H2Client::Options stalled{.hold_window = true, .receive_window = 1, .streams_only = true};
  {
    auto server = start();
    ASSERT_TRUE(server);
    H2Client client(server->port(), stalled);
    ASSERT_TRUE(client.connected());
    // Each answer waits, counted in the request budget (the clients' account, not the handlers'),
    // for the client to take it, and its memory comes back when it goes.
    const std::int32_t first = client.submit("GET", "/big");
    ASSERT_TRUE(client.run_until([&] { return server->request_bytes_held() >= BIG_ANSWER; }))
        << server->request_bytes_held();
    const std::int32_t second = client.submit("GET", "/big");
    ASSERT_TRUE(client.run_until([&] { return server->request_bytes_held() >= 2 * BIG_ANSWER; }))
        << server->request_bytes_held();
    EXPECT_EQ(server->handler_bytes_held(), 0u);
    client.reset(first);
    client.reset(second);
    client.flush();
    EXPECT_TRUE(eventually([&] { return server->request_bytes_held() == 0; }));
    EXPECT_EQ(server->handler_bytes_held(), 0u);
  }
  {
    // An answer neither budget has room for is refused.
    ConnectionLimits limits;
    limits.request_buffer_budget = BIG_ANSWER / 2;
    limits.handler_memory_budget = BIG_ANSWER / 2;
    auto server = start(limits);
    ASSERT_TRUE(server);
    H2Client client(server->port(), stalled);
    const std::int32_t big = client.submit("GET", "/big");
    const std::int32_t small = client.submit("GET", "/version");
    ASSERT_TRUE(client.run_until(
        [&] { return client.streams().at(big).status != 0 && client.streams().at(small).closed; }));
    EXPECT_EQ(client.streams().at(big).status, 503u);
    EXPECT_EQ(client.streams().at(small).status, 200u);
  }
}

TEST(H2ClientMemory, ARequestIsCountedUntilItsHandlerEndsEvenAfterAReset) {
  ReleaseHeldUploads release;
  ConnectionLimits limits;
  limits.request_buffer_budget = 64 * 1024 * 1024;
  // What one handler may build from a body of `size` fits in the handlers' budget, twice not.
  const std::size_t size = 500'000;
  limits.handler_memory_budget = HANDLER_BODY_FACTOR * size * 3 / 2;
  limits.handler_memory_wait = 200ms;
  auto server = start(limits);
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  const unsigned started = held_uploads.started.load();
  const std::int32_t id = client.submit("POST", "/hold-upload", true, {}, std::string(size, 'u'));
  ASSERT_TRUE(client.run_until([&] { return held_uploads.started.load() == started + 1; }, 10s));
  EXPECT_GE(server->request_bytes_held(), size - CONNECTION_MEMORY_ALLOWANCE);
  // The client goes; the handler does not, and neither does the body it holds.
  client.reset(id);
  client.run_until([] { return false; }, 200ms);
  EXPECT_GE(server->request_bytes_held(), size - CONNECTION_MEMORY_ALLOWANCE);
  // What the handler may build is taken too: a body whose handler would pass that budget waits,
  // and is refused without running once it has waited its time.
  const std::int32_t refused =
      client.submit("POST", "/hold-upload", true, {}, std::string(size, 'r'));
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(refused).closed; }, 10s));
  EXPECT_EQ(client.streams().at(refused).status, 503u);
  EXPECT_EQ(held_uploads.started.load(), started + 1);
  held_uploads.released = true;
  EXPECT_TRUE(eventually([&] { return server->request_bytes_held() == 0; }));
  const std::int32_t after =
      client.submit("POST", "/hold-upload", true, {}, std::string(size, 'a'));
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(after).closed; }, 10s));
  EXPECT_EQ(client.streams().at(after).status, 200u);
  EXPECT_EQ(client.streams().at(after).body, std::to_string(size));
}

TEST(H2ClientMemory, RequestsWaitForTheHandlersBudgetInTheOrderTheyCame) {
  ReleaseHeldUploads release;
  ConnectionLimits limits;
  limits.request_buffer_budget = 64 * 1024 * 1024;
  // Room for handlers of 437,500 body bytes at a time, past what small requests may use.
  limits.handler_memory_budget = HANDLER_BODY_FACTOR * 500'000;
  auto server = start(limits);
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  const unsigned started = held_uploads.started.load();
  const std::int32_t running =
      client.submit("POST", "/hold-upload", true, {}, std::string(300'000, 'r'));
  ASSERT_TRUE(client.run_until([&] { return held_uploads.started.load() == started + 1; }, 10s));
  // A large request waits for room; a smaller one whose turn comes after it (it came more than
  // the difference of their rooms at the waiters' rate later: 0.14 s) and would fit now, but not
  // beside it, waits behind it; a small one passes both.
  const std::int32_t large =
      client.submit("POST", "/hold-upload", true, {}, std::string(400'000, 'l'));
  client.run_until([] { return false; }, 500ms);
  const std::int32_t later = client.submit("POST", "/upload", true, {}, std::string(100'000, 'm'));
  const std::int32_t small = client.submit("GET", "/version");
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(small).closed; }, 10s));
  EXPECT_EQ(client.streams().at(small).status, 200u);
  client.run_until([] { return false; }, 300ms);
  EXPECT_FALSE(client.streams().at(later).closed);
  EXPECT_EQ(held_uploads.started.load(), started + 1);
  // As room comes back they run in turn.
  held_uploads.released = true;
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }, 10s));
  EXPECT_EQ(client.streams().at(running).body, "300000");
  EXPECT_EQ(client.streams().at(large).body, "400000");
  EXPECT_EQ(client.streams().at(later).body, "100000");
  EXPECT_TRUE(eventually([&] { return server->handler_bytes_held() == 0; }));
}

// --- time-outs ---

ConnectionLimits short_timeouts() {
  ConnectionLimits limits;
  limits.request_head_timeout = 200ms;
  limits.request_body_timeout = 200ms;
  limits.h2_idle_timeout = 200ms;
  limits.send_timeout = 200ms;
  return limits;
}

TEST(H2Timeouts, AnIdleConnectionGetsGoawayAndIsClosed) {
  auto server = start(short_timeouts());
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  const std::int32_t id = client.submit("GET", "/version");
  ASSERT_TRUE(client.run_until([&] { return client.peer_closed(); }, 10s));
  EXPECT_EQ(client.streams().at(id).status, 200u);
  EXPECT_EQ(client.goaway_error(), std::optional<std::uint32_t>(NGHTTP2_NO_ERROR));
}

TEST(H2Timeouts, StalledRequestsAndAnswersAreResetButRunningHandlersAreNot) {
  waiting.released = false;
  auto server = start(short_timeouts());
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  // A request whose handler runs far longer than every time-out.
  const std::int32_t held = client.submit("GET", "/held");
  // A request whose headers came but whose body stops.
  const std::int32_t body = client.submit("POST", "/upload", false, {}, std::string(1000, 'u'));
  // The stalled one is reset; the running handler is not cut, however long it takes.
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(body).closed; }, 10s));
  EXPECT_EQ(client.streams().at(body).error_code, NGHTTP2_CANCEL);
  EXPECT_TRUE(eventually([&] { return server->live_h2_streams() == 1; }, 10s));
  client.run_until([] { return false; }, 600ms);
  EXPECT_FALSE(client.streams().at(held).closed);
  EXPECT_EQ(server->live_h2_streams(), 1u);

  waiting.released = true;
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(held).closed; }, 10s));
  EXPECT_EQ(client.streams().at(held).status, 200u);
  EXPECT_EQ(client.streams().at(held).body, "done");
}
// Reads frames from `fd` until one of `type` on `stream` arrives (its payload then goes to
// `payload`, when given), the peer closes or 10 s pass.
bool frame_arrives(int fd, std::uint8_t type, std::uint32_t stream,
                   std::string* payload = nullptr) {
  std::string in;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    while (in.size() >= 9) {
      const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(in[i]));
      };
      const std::size_t length = byte(0) << 16 | byte(1) << 8 | byte(2);
      if (in.size() < 9 + length) break;
      const std::uint32_t id = (byte(5) & 0x7f) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8);
      if (byte(3) == type && id == stream) {
        if (payload != nullptr) *payload = in.substr(9, length);
        return true;
      }
      in.erase(0, 9 + length);
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[16384];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    in.append(chunk, static_cast<std::size_t>(got));
  }
  return false;
}

// A raw connection to 127.0.0.1:`port`; -1 when it fails.
int connect_raw(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(H2Timeouts, AClientThatLeavesTheSettingsUnacknowledgedGetsGoaway) {
  ConnectionLimits limits;
  limits.h2_settings_timeout = 300ms;
  auto server = start(limits);
  ASSERT_TRUE(server);
  // The preface and the client's settings, then an open upload, and never an acknowledgement.
  const int fd = connect_raw(server->port());
  ASSERT_GE(fd, 0);
  const std::string opening =
      std::string(H2_CLIENT_PREFACE) + frame(NGHTTP2_SETTINGS, 0, 0, "") +
      frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 1, "\x83\x86\x84\x41\x01x");
  ASSERT_EQ(::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(opening.size()));
  std::string body;
  for (int i = 0; i < 3; ++i) body += frame(NGHTTP2_DATA, 0, 1, std::string(16000, 'b'));
  ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
  ASSERT_TRUE(eventually([&] { return server->request_bytes_held() > 0; }, 10s))
      << server->live_h2_streams();
  std::string goaway;
  ASSERT_TRUE(frame_arrives(fd, NGHTTP2_GOAWAY, 0, &goaway));
  ASSERT_EQ(goaway.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(goaway[7]), NGHTTP2_SETTINGS_TIMEOUT);
  // The connection ends, and what it held goes, while the client still holds its socket.
  EXPECT_TRUE(eventually([&] { return server->open_connections() == 0; }, 10s));
  EXPECT_EQ(server->request_bytes_held(), 0u);
  ::close(fd);
}

TEST(H2Timeouts, AHeaderSectionThatNeverEndsIsReset) {
  auto server = start(short_timeouts());
  ASSERT_TRUE(server);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // GET / in a HEADERS frame without END_HEADERS, and then nothing: the CONTINUATION never comes.
  const std::string opening = std::string(H2_CLIENT_PREFACE) + frame(NGHTTP2_SETTINGS, 0, 0, "") +
                              frame(NGHTTP2_HEADERS, 0, 1, "\x82\x86\x84");
  ASSERT_EQ(::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(opening.size()));
  EXPECT_TRUE(frame_arrives(fd, NGHTTP2_RST_STREAM, 1));
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return server->live_h2_streams() == 0; }, 10s));
}

TEST(H2Timeouts, AnAnswerTheClientDoesNotTakeIsCut) {
  auto server = start(short_timeouts());
  ASSERT_TRUE(server);
  {
    // The client reads but never reopens its window: the answer stops after 64 KiB.
    H2Client client(server->port(), H2Client::Options{.hold_window = true});
    const std::int32_t id = client.submit("GET", "/big");
    ASSERT_TRUE(client.run_until([&] { return client.streams().at(id).closed; }, 10s));
    EXPECT_EQ(client.streams().at(id).error_code, NGHTTP2_CANCEL);
    EXPECT_LT(client.streams().at(id).body.size(), BIG_ANSWER);
  }
  {
    // The client opens wide windows and stops reading: the socket's buffers fill and the
    // server's write makes no progress.
    H2Client client(server->port(), H2Client::Options{.receive_window = 1 << 30});
    for (int i = 0; i < 48; ++i) client.submit("GET", "/big");
    ASSERT_TRUE(client.flush());
    ASSERT_TRUE(eventually([&] { return server->live_h2_streams() > 0; }, 10s));
    EXPECT_TRUE(eventually([&] { return server->live_h2_streams() == 0; }, 20s));
  }
}

TEST(H2Timeouts, AnUploadGoesOnWhileTheClientTakesLongAnswersSlowly) {
  // Long answers that the client takes slowly, through a small socket buffer, and an upload on the
  // same connection above the minimum rate: the server reads the upload while its writes wait, so
  // the upload is answered long before the answers are taken, and not reset for the server's delay.
  const ConnectionLimits limits = short_body_clocks(2s);
  auto server = start(limits);
  ASSERT_TRUE(server);
  H2Client client(server->port(),
                  H2Client::Options{.receive_window = 1 << 30, .socket_receive_buffer = 64 * 1024});
  ASSERT_TRUE(client.connected());
  const std::int32_t upload = client.submit("POST", "/upload", false, {}, "u");
  std::vector<std::int32_t> answers;
  for (int i = 0; i < 32; ++i) answers.push_back(client.submit("GET", "/big"));
  const auto taken = [&] {
    std::size_t bytes = 0;
    for (const std::int32_t id : answers) bytes += client.streams().at(id).body.size();
    return bytes;
  };
  // The upload sends 100 bytes every 50 ms: first while the client reads at once until every
  // request has been read (the last answer has begun), then for twice the body's time-out while
  // the client takes about 64 KiB of the answers every 50 ms, or less when they come slower.
  // Then the client goes on taking the answers as slowly until the upload is answered: its
  // handler may wait for the answers ahead of it to drain, but the body is never cut.
  std::size_t sent = 1;
  const auto upload_some = [&] {
    client.append(upload, std::string(100, 'u'));
    sent += 100;
  };
  const auto begun = [&] { return client.streams().at(answers.back()).status != 0; };
  const auto start = std::chrono::steady_clock::now();
  while (!begun() && std::chrono::steady_clock::now() - start < 10s) {
    upload_some();
    client.run_until(begun, 50ms);
  }
  ASSERT_TRUE(begun());
  const auto take_some = [&] {
    const auto next = std::chrono::steady_clock::now() + 50ms;
    const std::size_t before = taken();
    client.run_until([&] { return taken() >= before + 64 * 1024; }, 50ms);
    std::this_thread::sleep_until(next);
  };
  for (auto i = 2 * limits.request_body_timeout / 50ms; i > 0; --i) {
    upload_some();
    take_some();
  }
  client.finish(upload);
  const auto finished = std::chrono::steady_clock::now();
  while (!client.streams().at(upload).closed && std::chrono::steady_clock::now() - finished < 60s) {
    take_some();
  }
  EXPECT_TRUE(client.streams().at(upload).closed);
  EXPECT_EQ(client.streams().at(upload).error_code, 0u);
  EXPECT_EQ(client.streams().at(upload).status, 200u);
  EXPECT_EQ(client.streams().at(upload).body, std::to_string(sent));
  // The answers are all taken in the end.
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }, 60s));
  for (const std::int32_t id : answers) {
    EXPECT_EQ(client.streams().at(id).status, 200u);
    EXPECT_EQ(client.streams().at(id).body.size(), BIG_ANSWER);
  }
}

TEST(H2Timeouts, AnUploadIsNotTimedWhileItsWindowUpdateWaitsBehindAnswers) {
  // The client asks for long answers and stops reading; then it sends what an upload may send
  // unasked, and waits for window. The server gives it at once, but the update waits behind the
  // answers the client does not take: the upload is not timed until the update is written.
  const ConnectionLimits limits = short_body_clocks(1s);
  auto server = start(limits);
  ASSERT_TRUE(server);
  H2Client client(server->port(),
                  H2Client::Options{.receive_window = 1 << 30, .socket_receive_buffer = 64 * 1024});
  ASSERT_TRUE(client.connected());
  std::vector<std::int32_t> answers;
  for (int i = 0; i < 16; ++i) answers.push_back(client.submit("GET", "/big"));
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(answers[0]).status != 0; }, 10s));
  // The server's writes fill the socket's buffers and wait.
  std::this_thread::sleep_for(1s);
  const std::size_t size = 200'000;
  const std::int32_t upload = client.submit(
      "POST", "/upload", true, {{"content-length", std::to_string(size)}}, std::string(size, 'u'));
  ASSERT_TRUE(client.flush());
  std::this_thread::sleep_for(3 * limits.request_body_timeout);
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(upload).closed; }, 60s));
  EXPECT_EQ(client.streams().at(upload).error_code, 0u);
  EXPECT_EQ(client.streams().at(upload).status, 200u);
  EXPECT_EQ(client.streams().at(upload).body, std::to_string(size));
}

// --- minimum data rates ---

ConnectionLimits min_rates() {
  ConnectionLimits limits;
  limits.min_request_body_rate = 10 * 1024;
  limits.min_response_rate = 64 * 1024;
  limits.min_rate_grace = 200ms;
  return limits;
}

TEST(H2MinimumRates, ABodyBelowTheRateIsResetAndOneAboveItIsNot) {
  auto server = start(min_rates());
  ASSERT_TRUE(server);
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  // A few bytes every 50 ms, each in time for the inactivity time-out, on one stream; 8 KiB
  // every 50 ms on another.
  const std::int32_t slow = client.submit("POST", "/upload", false, {}, "s");
  const std::int32_t fast = client.submit("POST", "/upload", false, {}, "f");
  const auto start = std::chrono::steady_clock::now();
  while (!client.streams().at(slow).closed && std::chrono::steady_clock::now() - start < 10s) {
    client.append(slow, std::string(10, 's'));
    client.append(fast, std::string(8192, 'f'));
    client.run_until([] { return false; }, 50ms);
  }
  EXPECT_TRUE(client.streams().at(slow).closed);
  EXPECT_EQ(client.streams().at(slow).error_code, NGHTTP2_CANCEL);
  EXPECT_FALSE(client.streams().at(fast).closed);
  client.finish(fast);
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(fast).closed; }, 10s));
  EXPECT_EQ(client.streams().at(fast).status, 200u);
  EXPECT_TRUE(eventually([&] { return server->request_bytes_held() == 0; }));
  EXPECT_TRUE(eventually([&] { return server->live_h2_streams() == 0; }));
}

TEST(H2MinimumRates, AnswersAreHeldToTheRateEachOnItsOwn) {
  auto server = start(min_rates());
  ASSERT_TRUE(server);
  // Wide stream windows, and a connection window that the client opens by one byte at a time:
  // every answer's own window stays open while the connection trickles.
  H2Client client(server->port(), H2Client::Options{
                                      .hold_window = true,
                                      .receive_window = 1 << 20,
                                      .streams_only = true,
                                  });
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(client.submit("GET", "/big"));
  const auto start = std::chrono::steady_clock::now();
  while (!client.all_closed() && std::chrono::steady_clock::now() - start < 20s) {
    client.open_window(0, 1);
    client.run_until([] { return false; }, 100ms);
  }
  for (const std::int32_t id : ids) {
    EXPECT_TRUE(client.streams().at(id).closed);
    EXPECT_EQ(client.streams().at(id).error_code, NGHTTP2_CANCEL);
  }
  // A client that reads is not cut.
  H2Client reader(server->port());
  const std::int32_t id = reader.submit("GET", "/big");
  ASSERT_TRUE(reader.run_until([&] { return reader.streams().at(id).closed; }, 10s));
  EXPECT_EQ(reader.streams().at(id).body.size(), BIG_ANSWER);
}

TEST(H2MinimumRates, AFastStartBuysNoMoreThanTheInactivityTimeOut) {
  // Far ahead of the rate after the first bytes, each transfer then trickles below it, too often
  // for its inactivity time-out: it is cut once that time-out has passed, not when the rate
  // catches up with the first bytes (minutes later).
  ConnectionLimits limits;
  limits.min_request_body_rate = 1024;
  limits.min_response_rate = 1024;
  limits.min_rate_grace = 200ms;
  limits.request_body_timeout = 1s;
  limits.send_timeout = 1s;
  auto server = start(limits);
  ASSERT_TRUE(server);
  {
    SCOPED_TRACE("body");
    H2Client client(server->port());
    const std::int32_t id =
        client.submit("POST", "/upload", false, {}, std::string(200 * 1024, 'u'));
    ASSERT_TRUE(client.run_until([&] { return client.uploaded() == 200 * 1024; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    while (!client.streams().at(id).closed && std::chrono::steady_clock::now() - start < 10s) {
      client.append(id, std::string(10, 't'));
      client.run_until([] { return false; }, 100ms);
    }
    EXPECT_TRUE(client.streams().at(id).closed);
    EXPECT_EQ(client.streams().at(id).error_code, NGHTTP2_CANCEL);
  }
  {
    SCOPED_TRACE("answer");
    // The connection's window (64 KiB) is taken at once, then opened a byte at a time.
    H2Client client(server->port(), H2Client::Options{
                                        .hold_window = true,
                                        .receive_window = 1 << 20,
                                        .streams_only = true,
                                    });
    const std::int32_t id = client.submit("GET", "/big");
    ASSERT_TRUE(client.run_until([&] { return client.streams().at(id).body.size() >= 65535; }));
    const auto start = std::chrono::steady_clock::now();
    while (!client.streams().at(id).closed && std::chrono::steady_clock::now() - start < 10s) {
      client.open_window(0, 1);
      client.run_until([] { return false; }, 100ms);
    }
    EXPECT_TRUE(client.streams().at(id).closed);
    EXPECT_EQ(client.streams().at(id).error_code, NGHTTP2_CANCEL);
  }
  EXPECT_TRUE(eventually([&] { return server->live_h2_streams() == 0; }));
  EXPECT_TRUE(eventually([&] { return server->request_bytes_held() == 0; }));
}

// --- handlers of streams that went away ---

void open_slow_streams(H2Client& client, unsigned count) {
  const unsigned before = waiting.started.load();
  ASSERT_TRUE(client.connected());
  for (unsigned i = 0; i < count; ++i) client.submit("GET", "/slow");
  ASSERT_TRUE(client.run_until([&] { return waiting.started.load() == before + count; }, 10s));
}

// Ends `client`'s connection or its streams as `ending` says.
void end_streams(H2Client& client, const std::string& ending) {
  if (ending == "reset streams") {
    for (const auto& [id, stream] : client.streams()) client.reset(id);
    client.flush();
  } else if (ending == "dropped socket") {
    client.close();
  } else {
    // DATA on stream 0 is a connection error.
    client.send_raw(frame(NGHTTP2_DATA, 0, 0, ""));
  }
}

const std::vector<std::string> ENDINGS = {"reset streams", "dropped socket", "protocol error"};

TEST(H2HandlerCancellation, HandlersEndWithTheirStreamOrConnection) {
  auto server = start();
  ASSERT_TRUE(server);
  const unsigned completed = waiting.completed.load();
  const unsigned count = 20;
  for (const std::string& ending : ENDINGS) {
    SCOPED_TRACE(ending);
    const unsigned cancelled = waiting.cancelled.load();
    H2Client client(server->port());
    open_slow_streams(client, count);
    end_streams(client, ending);
    EXPECT_TRUE(eventually([&] { return waiting.cancelled.load() == cancelled + count; }));
    EXPECT_TRUE(eventually([&] { return server->live_h2_streams() == 0; }));
  }
  EXPECT_EQ(waiting.completed.load(), completed);
}

TEST(H2HandlerCancellation, CancelledRequestsAreCountedOnce) {
  auto observer = std::make_shared<CountingObserver>();
  auto table = routes();
  table->set_observer(observer);
  auto server = start({}, table);
  ASSERT_TRUE(server);
  const unsigned count = 8;
  for (const std::string& ending : ENDINGS) {
    SCOPED_TRACE(ending);
    const unsigned cancelled = waiting.cancelled.load();
    H2Client client(server->port());
    open_slow_streams(client, count);
    end_streams(client, ending);
    ASSERT_TRUE(eventually([&] { return waiting.cancelled.load() == cancelled + count; }));
  }
  // Each request went in and came out of the metrics layer once: none is left in progress.
  EXPECT_TRUE(eventually([&] { return observer->out.load() == observer->in.load(); }, 10s));
  EXPECT_EQ(observer->in.load(), count * ENDINGS.size());
}

TEST(H2HandlerCancellation, StopCancelsHandlersOfOpenAndDroppedConnections) {
  auto server = start();
  ASSERT_TRUE(server);
  const unsigned cancelled = waiting.cancelled.load();
  const unsigned completed = waiting.completed.load();
  H2Client dropped(server->port());
  open_slow_streams(dropped, 16);
  dropped.close();
  H2Client open(server->port());
  open_slow_streams(open, 16);
  // A connection whose writes wait on a client that takes nothing, while it waits for the rest of
  // an upload.
  H2Client full(server->port(),
                H2Client::Options{.receive_window = 1 << 30, .socket_receive_buffer = 64 * 1024});
  for (int i = 0; i < 16; ++i) full.submit("GET", "/big");
  full.submit("POST", "/upload", false, {}, "u");
  ASSERT_TRUE(full.flush());
  ASSERT_TRUE(eventually([&] { return server->live_h2_streams() == 16 + 17; }));
  // Stop waits for every connection and handler; the handlers end because they are cancelled,
  // not because they are done.
  server->stop();
  EXPECT_EQ(waiting.cancelled.load(), cancelled + 32);
  EXPECT_EQ(waiting.completed.load(), completed);
  EXPECT_EQ(server->live_h2_streams(), 0u);
}

// --- the handlers a connection starts while its answers wait ---

TEST(H2HandlerGate, AClientThatTakesLongAnswersLateIsNotHeldBackOnceItHasTakenThem) {
  // A client far away: the protocol's 64 KiB windows, given back only every 20 ms. Its long
  // answers wait on its windows for a while, and it goes on asking short things meanwhile; once
  // it has taken them, its requests run side by side again, as on a fresh connection.
  ReleaseStubborn release;
  auto server = start();
  ASSERT_TRUE(server);
  H2Client client(server->port(), H2Client::Options{.hold_window = true});
  ASSERT_TRUE(client.connected());
  std::vector<std::int32_t> downloads;
  for (int i = 0; i < 3; ++i) downloads.push_back(client.submit("GET", "/big"));
  const auto start_time = std::chrono::steady_clock::now();
  while (!client.all_closed() && std::chrono::steady_clock::now() - start_time < 60s) {
    client.submit("GET", "/version");
    client.run_until([] { return false; }, 20ms);
    client.give_back_received();
  }
  for (const auto& [id, stream] : client.streams()) EXPECT_EQ(stream.status, 200u);
  for (const std::int32_t id : downloads) {
    EXPECT_EQ(client.streams().at(id).body.size(), BIG_ANSWER);
  }
  stubborn.most = 0;
  const unsigned started = stubborn.started.load();
  for (int i = 0; i < 8; ++i) client.submit("GET", "/stubborn");
  EXPECT_TRUE(client.run_until([&] { return stubborn.started.load() == started + 8; }, 10s));
  EXPECT_EQ(stubborn.most.load(), 8);
  stubborn.released = true;
  EXPECT_TRUE(client.run_until([&] { return client.all_closed(); }, 20s));
}

TEST(H2HandlerGate, ARequestIsAnsweredWhileLongAnswersWaitOnItsClientsWindows) {
  // The client opens its connection's window wide, takes the first 64 KiB of three long answers
  // (their streams' windows) and opens their windows only once a short request sent after them
  // is answered.
  auto server = start();
  ASSERT_TRUE(server);
  H2Client client(server->port(), H2Client::Options{.hold_window = true});
  ASSERT_TRUE(client.connected());
  client.open_window(0, 1 << 30);
  std::vector<std::int32_t> downloads;
  for (int i = 0; i < 3; ++i) downloads.push_back(client.submit("GET", "/big"));
  ASSERT_TRUE(client.run_until(
      [&] {
        return std::ranges::all_of(downloads, [&](std::int32_t id) {
          return client.streams().at(id).body.size() == NGHTTP2_INITIAL_WINDOW_SIZE;
        });
      },
      10s));
  const std::int32_t shortly = client.submit("GET", "/version");
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(shortly).closed; }, 5s));
  EXPECT_EQ(client.streams().at(shortly).status, 200u);
  const auto start_time = std::chrono::steady_clock::now();
  while (!client.all_closed() && std::chrono::steady_clock::now() - start_time < 30s) {
    client.give_back_received();
    client.run_until([] { return false; }, 20ms);
  }
  for (const std::int32_t id : downloads) {
    EXPECT_EQ(client.streams().at(id).body.size(), BIG_ANSWER);
  }
}

// The largest a TCP socket's send buffer grows to (the last of net.ipv4.tcp_wmem), 4 MiB when it
// cannot be read.
std::size_t largest_send_buffer() {
  std::ifstream settings("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, initial = 0, largest = 0;
  return settings >> least >> initial >> largest ? largest : 4 * 1024 * 1024;
}

TEST(H2HandlerGate, AClientThatDoesNotReadItsSocketGetsNoMoreAnswersBuiltThanTheBacklog) {
  auto server = start();
  ASSERT_TRUE(server);
  {
    // An answer to another client shows how long /big answers are.
    H2Client earlier(server->port());
    const std::int32_t id = earlier.submit("GET", "/big");
    ASSERT_TRUE(earlier.run_until([&] { return earlier.streams().at(id).closed; }, 10s));
  }
  // Windows wide open, and the socket never read.
  H2Client reader(server->port(),
                  H2Client::Options{.receive_window = 1 << 30, .socket_receive_buffer = 4096});
  ASSERT_TRUE(reader.connected());
  const unsigned before = big_starts.load();
  for (int i = 0; i < 64; ++i) reader.submit("GET", "/big");
  ASSERT_TRUE(reader.flush());
  ASSERT_TRUE(eventually([&] { return big_starts.load() > before; }, 10s));
  // The answers built stop at the backlog's room, beside what the kernel takes into the socket's
  // send buffer (at most the largest it grows to), whatever the windows.
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(big_starts.load() - before,
            (H2_ANSWER_BACKLOG + largest_send_buffer()) / BIG_ANSWER + 2);
  // Another client is served meanwhile.
  H2Client other(server->port());
  const std::int32_t id = other.submit("GET", "/version");
  ASSERT_TRUE(other.run_until([&] { return other.streams().at(id).closed; }, 10s));
  EXPECT_EQ(other.streams().at(id).status, 200u);
}

// --- handlers that outlive their stream ---

// Opens `count` streams to /stubborn and waits until their handlers run.
void open_stubborn_streams(H2Client& client, unsigned count) {
  const unsigned before = stubborn.started.load();
  for (unsigned i = 0; i < count; ++i) client.submit("GET", "/stubborn");
  ASSERT_TRUE(client.run_until([&] { return stubborn.started.load() == before + count; }, 10s));
}

TEST(H2HandlerSlots, AResetStreamsHandlerHoldsItsSlotUntilItEnds) {
  auto server = start();
  ASSERT_TRUE(server);
  ReleaseStubborn release;
  stubborn.most = 0;
  const unsigned started = stubborn.started.load();
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  open_stubborn_streams(client, H2_MAX_CONCURRENT_STREAMS);
  for (const auto& [id, stream] : client.streams()) client.reset(id);
  // New requests wait while the reset streams' handlers still run.
  std::vector<std::int32_t> next;
  for (unsigned i = 0; i < H2_MAX_CONCURRENT_STREAMS; ++i) {
    next.push_back(client.submit("GET", "/stubborn"));
  }
  client.run_until([] { return false; }, 300ms);
  EXPECT_EQ(stubborn.started.load(), started + H2_MAX_CONCURRENT_STREAMS);

  stubborn.released = true;
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }, 20s));
  for (const std::int32_t id : next) EXPECT_EQ(client.streams().at(id).status, 200u);
  EXPECT_EQ(stubborn.most.load(), static_cast<int>(H2_MAX_CONCURRENT_STREAMS));
  EXPECT_TRUE(eventually([&] { return server->live_h2_streams() == 0; }));
}

TEST(H2HandlerSlots, AFloodOfWaitingRequestsEndsTheConnection) {
  ConnectionLimits limits;
  limits.h2_max_waiting_handlers = 16;
  auto server = start(limits);
  ASSERT_TRUE(server);
  ReleaseStubborn release;
  const unsigned started = stubborn.started.load();
  H2Client client(server->port());
  ASSERT_TRUE(client.connected());
  open_stubborn_streams(client, H2_MAX_CONCURRENT_STREAMS);
  for (const auto& [id, stream] : client.streams()) client.reset(id);
  // Requests reset as soon as sent: each waits for a slot, and is dropped without running.
  for (int i = 0; i < 64 && client.connected(); ++i) {
    const std::int32_t id = client.submit("GET", "/stubborn");
    client.flush();
    client.reset(id);
    client.flush();
  }
  ASSERT_TRUE(client.run_until([&] { return client.goaway_error().has_value(); }, 10s));
  EXPECT_EQ(client.goaway_error(), std::optional<std::uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  EXPECT_TRUE(client.run_until([&] { return client.peer_closed(); }, 10s));
  EXPECT_EQ(stubborn.started.load(), started + H2_MAX_CONCURRENT_STREAMS);
  stubborn.released = true;
  EXPECT_TRUE(eventually([&] { return server->live_h2_streams() == 0; }));
}

}  // namespace
}  // namespace kestrom::api
