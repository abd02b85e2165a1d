// What the server holds for clients, in one account, and who gives way under pressure: an answer
// built while the account is full leaves the handlers' room once the account has room again;
// under pressure a stalled upload gives way and a steady reader does not; pressure from the
// server's own work (requests waiting for their handlers, on either protocol) closes no slow
// reader and refuses none of the waiting requests; a reader whose answer waits on its socket is
// judged by what it has taken when its connection is asked; an h2c connection gives up only the
// streams that hold, its other streams going on, and gives those up too once they hold; and one
// whose client takes nothing frees what it holds and says GOAWAY. Each press comes once the
// server, by its own clock, finds old what is to give way.

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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
#include "swap-api/server/send_queue.h"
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
constexpr std::size_t LARGE_ANSWER = 2'000'000;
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
    timer.expires_after(50ms);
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
  table->add(RouteTable::Method::Get, "/large",
             [](const HttpRequest&) { return text(std::string(LARGE_ANSWER, 'L')); });
  table->add(RouteTable::Method::Get, "/long",
             [](const HttpRequest&) { return text(std::string(LONG_ANSWER, 'l')); });
  table->add(RouteTable::Method::Post, "/upload",
             [](const HttpRequest& request) { return text(std::to_string(request.body.size())); });
  table->add(RouteTable::Method::Post, "/hold",
             RouteHandler([](const HttpRequest& r) { return hold(r); }));
  // Clocks that cut nobody within a test, however slow a sanitizer build on a loaded machine
  // makes it: only the defence under test may end a client.
  ConnectionLimits limits;
  limits.request_buffer_budget = request_budget;
  limits.handler_memory_budget = handler_budget;
  limits.send_timeout = 10min;
  limits.min_rate_grace = 10min;
  limits.request_body_timeout = 10min;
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

// The most a client's progress counts for ahead of now: what a burst takes at the pace.
constexpr auto BURST_CREDIT =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(
        static_cast<double>(GIVE_WAY_BURST) / static_cast<double>(GIVE_WAY_PACE)));
// How long a piece whose client moved its bytes at once and then stalled takes to be old: what
// a burst counts for at the pace, then the age at which it may give way.
constexpr auto STALLED_OLD = BURST_CREDIT + GIVE_WAY_MIN_AGE + 500ms;

// Waits until the server, by its own clock, finds `count` or more of the pieces it holds for slow
// clients old enough to give way: however late its own work made them begin to age (a sanitizer
// build, a loaded machine), a press from then on finds them old.
bool old_by_the_server(const HttpServer& server, std::size_t count) {
  return eventually([&] { return server.slow_client_holdings().old_pieces >= count; }, 60s);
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

// What a reader got: its status, the body bytes, and whether the server cut it short.
struct Outcome {
  unsigned status = 0;
  std::size_t body = 0;
  bool cut = false;
};

// Reads an answer of `size` body bytes over HTTP/1.1 from `client`, at most `chunk` bytes at a
// time, pausing `every` after each while `slow` holds (with no flag, always).
Outcome read_h1(RawClient& client, std::size_t size, std::size_t chunk,
                std::chrono::milliseconds every, const std::atomic<bool>* slow = nullptr) {
  std::string received;
  std::size_t head = std::string::npos;
  std::vector<char> buffer(chunk);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  Outcome out;
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::recv(client.descriptor(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received.append(buffer.data(), static_cast<std::size_t>(n));
    if (head == std::string::npos && (head = received.find("\r\n\r\n")) != std::string::npos) {
      head += 4;
      out.status = RawClient::status(received.substr(0, head));
    }
    if (head != std::string::npos && received.size() - head >= size) break;
    if (slow == nullptr || slow->load()) std::this_thread::sleep_for(every);
  }
  out.body = head == std::string::npos ? 0 : received.size() - head;
  out.cut = out.body < size;
  return out;
}

// Reads GET /long at about 650 KB/s, 64 KB every 100 ms: a slow client that keeps moving, far too
// slow to take the answer before others press. Over h2c its windows are opened as it reads; over
// HTTP/1.1 its socket's receive buffer is 64 KB.
Outcome read_steadily(std::uint16_t port, bool h2) {
  constexpr int WINDOW = 64 * 1024;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  Outcome read;
  if (h2) {
    H2Client client(port, H2Client::Options{.hold_window = true, .receive_window = WINDOW});
    const std::int32_t id = client.submit("GET", "/long");
    while (!client.streams().at(id).closed && std::chrono::steady_clock::now() < deadline) {
      client.give_back_received();
      client.run_until([] { return false; }, 100ms);
    }
    read.body = client.streams().at(id).body.size();
    read.cut =
        client.peer_closed() || client.goaway_error() || client.streams().at(id).error_code != 0;
    return read;
  }
  RawClient client(port, {30, 0}, WINDOW);
  client.send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
  return read_h1(client, LONG_ANSWER, WINDOW, 100ms);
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
    Outcome read;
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
    // They age; once the server finds them old (unless one gave way already), a newcomer's upload
    // presses further: a stalled upload gives way.
    ASSERT_TRUE(eventually(
        [&] {
          return upload_gave_way() || server->slow_client_holdings().old_pieces >= stalled.size();
        },
        60s));
    auto newcomer = upload(server->port(), "/upload", 100'000, 100'000);
    EXPECT_EQ(RawClient::status(newcomer->read_head()), 200u);
    EXPECT_TRUE(eventually(upload_gave_way, 10s)) << "no stalled upload gave way";
    // The reader was never cut, and took its whole answer.
    reader.join();
    EXPECT_FALSE(read.cut);
    EXPECT_EQ(read.body, LONG_ANSWER);
  }
}

// Reads GET /huge as HTTP/2 clients usually do at `rate` bytes a second: the 64 KiB windows given
// back half at a time, each half once the rate has read it, so that the server sends in bursts
// 32 KiB apart, until `slow` is cleared; then takes the rest at once.
Outcome read_h2_in_halves(std::uint16_t port, std::size_t rate, const std::atomic<bool>& slow) {
  constexpr std::size_t HALF = 32 * 1024;
  const auto every = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(static_cast<double>(HALF) / static_cast<double>(rate)));
  H2Client client(port, H2Client::Options{.hold_window = true});
  const std::int32_t id = client.submit("GET", "/huge");
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  auto next = std::chrono::steady_clock::now() + every;
  const auto ended = [&] { return client.streams().at(id).closed || !client.connected(); };
  while (slow.load() && !ended() && std::chrono::steady_clock::now() < deadline) {
    client.run_until(ended, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::max(next - std::chrono::steady_clock::now(),
                                         std::chrono::steady_clock::duration(1ms))));
    if (std::chrono::steady_clock::now() >= next) {
      client.give_back(id, HALF);
      next += every;
    }
  }
  Outcome out;
  if (!ended()) take_everything(client);
  const H2Client::Stream& stream = client.streams().at(id);
  out.status = stream.status;
  out.body = stream.body.size();
  out.cut = stream.error_code != 0 || client.goaway_error().has_value() || client.peer_closed();
  return out;
}

// Reads GET /huge over HTTP/1.1 at `rate` bytes a second through a 16 KB socket buffer, 16 KB at
// a time, its segments held to 1,400 bytes, until `slow` is cleared; then takes the rest at once.
Outcome read_h1_in_lumps(std::uint16_t port, std::size_t rate, const std::atomic<bool>& slow) {
  constexpr std::size_t LUMP = 16 * 1024;
  const auto every = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(static_cast<double>(LUMP) / static_cast<double>(rate)));
  RawClient client(port, {30, 0}, static_cast<int>(LUMP), 1'400);
  client.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
  return read_h1(client, HUGE_ANSWER, LUMP, every, &slow);
}

// Sends 30 KB uploads one after another until `stop`, as an honest busy client: each presses the
// account as it arrives.
void upload_until(std::uint16_t port, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    auto client = upload(port, "/upload", 30'000, 30'000);
    client->read_head();
  }
}

enum class Pressure { running_work, young_uploads_and_a_light_old_piece };

// A reader of GET /huge that keeps more than the pace on average, its bytes moving in bursts more
// than a second apart (over h2c at 20 KB/s, the window given back 32 KiB at a time; over HTTP/1.1
// at 10 KB/s, 16 KB at a time through a small socket buffer), comes while the account is pressed:
// by the server's own work (running uploads), or by an attacker's uploads kept just above the
// pace with a small old piece beside them. Its answer takes the account past its mark by less
// than it holds, more than the old piece does. The pressure goes on for 8 s, renewed by an honest
// client's uploads. The reader is never cut, nor is an upload.
void bursty_reader_beside(Pressure pressure, bool h2) {
  auto server = start(REQUEST_BUDGET, 64 * 1024 * 1024);
  ASSERT_TRUE(server);
  OpenLatchOnExit open;
  fetch(server->port(), "/huge", HUGE_ANSWER);
  std::atomic<bool> slow{true};
  std::atomic<bool> stop{false};
  std::thread trickle, reader, busy;
  struct Join {
    std::vector<std::thread*> threads;
    std::atomic<bool>& slow;
    std::atomic<bool>& stop;
    ~Join() {
      slow = false;
      stop = true;
      for (std::thread* t : threads) {
        if (t->joinable()) t->join();
      }
    }
  } join{{&trickle, &reader, &busy}, slow, stop};

  // The pressure: 2.7 MB of running uploads, or 2.3 MB of the attacker's (which, as large
  // requests, must stay under 3.5 MiB to go on) and 200 KB left untaken.
  constexpr std::size_t UPLOAD = 770'000;
  constexpr std::size_t SENT_AT_ONCE = 650'000;
  std::vector<std::unique_ptr<RawClient>> uploads;
  std::optional<H2Client> light;
  std::atomic<std::size_t> trickled{0};
  if (pressure == Pressure::running_work) {
    for (int i = 0; i < 3; ++i) uploads.push_back(upload(server->port(), "/hold", 900'000, 900'000));
  } else {
    light.emplace(server->port(), shut_windows());
    leave_untaken(*light, "/big", 1);
    ASSERT_TRUE(old_by_the_server(*server, 1));
    for (int i = 0; i < 3; ++i) {
      uploads.push_back(upload(server->port(), "/upload", UPLOAD, SENT_AT_ONCE));
    }
    // 1 KB every 100 ms each: 10 KB/s, young throughout.
    trickle = std::thread([&] {
      for (int tick = 0; tick < 110 && !stop.load(); ++tick) {
        for (auto& client : uploads) client->send(std::string(1'000, 'u'));
        trickled += 1'000;
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return server->request_bytes_held() >= 2'400'000; }, 10s))
      << server->request_bytes_held() << " bytes held";
  const std::size_t pressed = server->request_bytes_held();

  Outcome read;
  reader = std::thread([&] {
    read = h2 ? read_h2_in_halves(server->port(), 20'000, slow)
              : read_h1_in_lumps(server->port(), 10'000, slow);
  });
  ASSERT_TRUE(eventually([&] { return server->request_bytes_held() >= pressed + 900'000; }, 10s))
      << server->request_bytes_held() << " bytes held";
  ASSERT_GT(server->request_bytes_held(), PRESSURE_MARK + 200'000);
  busy = std::thread([&] { upload_until(server->port(), stop); });
  std::this_thread::sleep_for(8s);
  stop = true;
  busy.join();
  if (trickle.joinable()) trickle.join();

  // The pressure ends; the reader takes the rest at once, and the uploads end.
  latch = true;
  light.reset();
  for (auto& client : uploads) {
    if (pressure != Pressure::running_work) {
      client->send(std::string(UPLOAD - SENT_AT_ONCE - trickled.load(), 'u'));
    }
    EXPECT_EQ(RawClient::status(client->read_head()), 200u) << "an upload gave way";
  }
  slow = false;
  reader.join();
  EXPECT_FALSE(read.cut) << "the reader was cut after " << read.body << " bytes";
  EXPECT_EQ(read.status, 200u);
  EXPECT_EQ(read.body, HUGE_ANSWER);
}

TEST(SlowClients, ReadersThatKeepThePaceInBurstsAreKeptUnderPressureFromRunningWork) {
  for (const bool h2 : {true, false}) {
    SCOPED_TRACE(h2 ? "h2c, half a window at a time" : "HTTP/1.1, small socket buffer");
    bursty_reader_beside(Pressure::running_work, h2);
  }
}

TEST(SlowClients, ReadersThatKeepThePaceInBurstsAreKeptBesideYoungUploadsAndALightOldPiece) {
  for (const bool h2 : {true, false}) {
    SCOPED_TRACE(h2 ? "h2c, half a window at a time" : "HTTP/1.1, small socket buffer");
    bursty_reader_beside(Pressure::young_uploads_and_a_light_old_piece, h2);
  }
}

// An h2c reader with windows wide open behind a 16 KB socket buffer, its segments held to 1,400
// bytes: the server's writes wait on its socket, the answer behind the frames gathered.
H2Client::Options behind_its_socket() {
  return H2Client::Options{
      .receive_window = 1 << 30, .socket_receive_buffer = 16 * 1024, .max_segment = 1'400};
}

// Running work near the pressure mark: two uploads whose handlers run until the latch opens.
std::vector<std::unique_ptr<RawClient>> run_work_near_the_mark(std::uint16_t port) {
  const unsigned before = holds_started.load();
  std::vector<std::unique_ptr<RawClient>> running;
  for (int i = 0; i < 2; ++i) running.push_back(upload(port, "/hold", 900'000, 900'000));
  EXPECT_TRUE(eventually([&] { return holds_started.load() == before + 2; }));
  return running;
}

// Another client's upload that takes the account past its mark by `excess`.
void press(const HttpServer& server, std::size_t excess) {
  const std::size_t size =
      PRESSURE_MARK - std::min(PRESSURE_MARK, server.request_bytes_held()) + excess;
  auto pressing = upload(server.port(), "/upload", size, size);
  EXPECT_EQ(RawClient::status(pressing->read_head()), 200u);
}

TEST(SlowClients, AReaderBehindItsSocketThatKeepsThePaceKeepsItsAnswer) {
  auto server = start(REQUEST_BUDGET, 64 * 1024 * 1024);
  ASSERT_TRUE(server);
  OpenLatchOnExit open;
  fetch(server->port(), "/huge", HUGE_ANSWER);
  auto running = run_work_near_the_mark(server->port());
  ASSERT_FALSE(HasFailure());
  // The reader takes GET /huge at about 20 KB/s, 16 KB at a time, for 12 s: the server gathers
  // more of the answer only every several seconds, as its write buffer drains. Whenever the server
  // finds anything of it old, another client presses by less than that: the reader, which keeps
  // the pace, is not cut.
  H2Client reader(server->port(), behind_its_socket());
  const std::int32_t id = reader.submit("GET", "/huge");
  const auto end = std::chrono::steady_clock::now() + 12s;
  int presses = 0;
  auto next = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end && !reader.streams().at(id).closed &&
         !reader.peer_closed()) {
    if (std::chrono::steady_clock::now() >= next) {
      reader.read_some(GIVE_WAY_BURST / 2, 1ms);
      next += 800ms;
    }
    const ClientHoldings::Tally held = server->slow_client_holdings();
    if (held.old_pieces > 0 && presses < 5) {
      press(*server, held.old_bytes / 2);
      ++presses;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(take_everything(reader));
  EXPECT_FALSE(reader.goaway_error()) << "the reader's connection left";
  EXPECT_EQ(reader.streams().at(id).error_code, 0u) << "the reader's answer was dropped";
  EXPECT_EQ(reader.streams().at(id).status, 200u);
  EXPECT_EQ(reader.streams().at(id).body.size(), HUGE_ANSWER);
  latch = true;
  for (auto& client : running) EXPECT_EQ(RawClient::status(client->read_head()), 200u);
}

// The server's end of the connection whose client's end is bound to `client_port`, -1 when none:
// the test shares the server's process, so it reads the server's socket as the server does.
int server_end_of(std::uint16_t client_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == client_port) {
      return fd;
    }
  }
  return -1;
}

// The reader takes from its socket until the server's end shows `at_least` more bytes taken (sent
// and acknowledged once the reader's window opens, its acknowledgements perhaps delayed), 3 times
// that read at most; what the server's end shows taken.
std::size_t take_from_socket(H2Client& reader, int server_end, std::size_t at_least) {
  const std::size_t before = unacknowledged_bytes(server_end);
  const auto taken = [&] { return before - std::min(before, unacknowledged_bytes(server_end)); };
  std::size_t read = 0;
  while (taken() < at_least && read < 3 * at_least) {
    read += reader.read_some(4 * 1024, 1000ms);
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (read >= at_least && taken() < at_least && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
  }
  return taken();
}

TEST(SlowClients, AnH2ConnectionAskedToGiveWayIsJudgedByWhatItsSocketHasTakenThen) {
  auto server = start(REQUEST_BUDGET, 64 * 1024 * 1024);
  ASSERT_TRUE(server);
  OpenLatchOnExit open;
  fetch(server->port(), "/large", LARGE_ANSWER);
  // Readers behind their sockets ask GET /large, in rounds. In each, the reader takes nothing until
  // the server finds old all that it holds (the frames waiting for its socket, the answer behind
  // them), then takes a burst, which the server's end of its socket shows taken, and another
  // client presses at once. While a write waits, the server reads what its socket took only every
  // so often: a round counts when it has not done so since the burst (what the reader holds is
  // still old when the press comes, and its connection is asked). Asked, the connection reads what
  // its client took, finds nothing old, and is kept whole. It must be when what the reader took,
  // counted at the pace, makes up for all the age it can have had when the ask was answered;
  // otherwise either outcome is lawful, and the next reader comes.
  constexpr std::size_t BURST = 24 * 1024;
  int judged = 0;
  for (int readers = 0; judged < 2; ++readers) {
    ASSERT_LT(readers, 8) << judged << " rounds judged";
    H2Client reader(server->port(), behind_its_socket());
    const std::int32_t id = reader.submit("GET", "/large");
    ASSERT_TRUE(reader.flush());
    int server_end = -1;
    ASSERT_TRUE(eventually([&] {
      server_end = server_end_of(reader.local_port());
      return server_end >= 0 && server->slow_client_holdings().pieces > 0;
    }));
    // The server's send buffer grows with the first bursts, its writes following each; the later
    // ones the reader takes from what waits there.
    for (int i = 0; i < 4; ++i) take_from_socket(reader, server_end, BURST);
    bool either_way = false;
    for (int round = 0; round < 4 && judged < 2 && !either_way; ++round) {
      SCOPED_TRACE("reader " + std::to_string(readers) + ", round " + std::to_string(round));
      ASSERT_TRUE(eventually(
          [&] {
            const ClientHoldings::Tally held = server->slow_client_holdings();
            return held.old_pieces == held.pieces;
          },
          60s));
      const auto start = std::chrono::steady_clock::now();
      const ClientHoldings::Tally before = server->slow_client_holdings();
      if (before.pieces == 0) break;  // the server has written the whole answer
      const std::size_t taken = take_from_socket(reader, server_end, BURST);
      const ClientHoldings::Tally held = server->slow_client_holdings();
      // The server read the socket since (a look, or a write that completed): nothing to tell.
      if (held.pieces == 0 || held.old_pieces < held.pieces) continue;
      press(*server, std::min<std::size_t>(held.old_bytes / 2, 100'000));
      // The ask answered, and the pressing client gone: what is held is the reader's.
      ClientHoldings::Tally after;
      ASSERT_TRUE(eventually([&] {
        after = server->slow_client_holdings();
        return after.answered == after.asked && server->open_connections() == 1;
      }));
      if (after.asked == held.asked) continue;  // it did before the press came
      // Each look at the socket (all made after `start`) moves a piece's start later by what was
      // taken since, at the pace, but to no more than a burst's worth past that look.
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const auto made_up = std::chrono::duration<double>(static_cast<double>(taken) /
                                                         static_cast<double>(GIVE_WAY_PACE));
      either_way = before.oldest + elapsed >= GIVE_WAY_MIN_AGE + made_up ||
                   elapsed >= GIVE_WAY_MIN_AGE + BURST_CREDIT;
      if (either_way) break;
      ++judged;
      EXPECT_EQ(after.pieces, held.pieces)
          << "asked just after its client took " << taken << " bytes, the connection gave up "
          << held.pieces - after.pieces << " of its " << held.pieces << " pieces";
    }
    if (!either_way) {
      EXPECT_TRUE(take_everything(reader));
      EXPECT_FALSE(reader.goaway_error()) << "the reader's connection left";
      EXPECT_EQ(reader.streams().at(id).error_code, 0u) << "the reader's answer was dropped";
      EXPECT_EQ(reader.streams().at(id).body.size(), LARGE_ANSWER);
    }
    ASSERT_FALSE(HasFailure());
    reader.close();
    ASSERT_TRUE(eventually([&] { return server->slow_client_holdings().pieces == 0; }, 10s));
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
    // The running work's room is taken before its handler starts: both are waited for, so that
    // the handlers counted next are the h2c ones.
    const unsigned before_running = holds_started.load();
    auto running = upload(server->port(), "/hold", 900'000, 900'000);
    ASSERT_TRUE(eventually([&] {
      return server->handler_bytes_held() >= 16 * 900'000 &&
             holds_started.load() == before_running + 1;
    }));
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
          [&] { return holds_started.load() == before + H2_MAX_CONCURRENT_STREAMS; }, 60s))
          << holds_started.load() - before << " handlers started";
      for (const auto& [id, stream] : h2_waiting->streams()) h2_waiting->reset(id);
      for (int i = 0; i < 2; ++i) {
        h2_uploads.push_back(h2_waiting->submit(
            "POST", "/upload", true, {{"content-length", "1070000"}}, std::string(1'070'000, 'u')));
      }
      ASSERT_TRUE(h2_waiting->run_until([&] {
        return h2_waiting->uploaded() == 2 * 1'070'000 && server->request_bytes_held() >= 3'200'000;
      }));
    } else {
      for (int i = 0; i < 2; ++i) {
        waiting.push_back(upload(server->port(), "/upload", 1'200'000, 1'200'000));
      }
      ASSERT_TRUE(eventually([&] { return server->request_bytes_held() >= 3'200'000; }));
    }
    ASSERT_GT(server->request_bytes_held(), PRESSURE_MARK);
    // A slow reader's answer comes while the account is pressed (before, it could lawfully give
    // way while the excess, growing, was still small). It ages while the uploads wait, long
    // enough for uploads sent at once and then stalled to be old; then another upload presses
    // further. What the slow reader holds cannot relieve the pressure: it is not asked. Nor are
    // the waiting uploads, which wait on the server, not on their clients.
    H2Client slow(server->port(), shut_windows());
    const std::vector<std::int32_t> untaken = leave_untaken(slow, "/big", 1);
    ASSERT_EQ(slow.streams().at(untaken[0]).status, 200u);
    slow.run_until([] { return false; }, STALLED_OLD);
    ASSERT_TRUE(old_by_the_server(*server, 1));
    // The server holds the slow reader's answer alone for a slow client, and finds it old.
    const ClientHoldings::Tally held = server->slow_client_holdings();
    EXPECT_EQ(held.pieces, 1u) << "requests waiting for their handlers held as their clients'";
    EXPECT_EQ(held.old_pieces, 1u);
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

    // The slow reader, never asked, takes its answer. (Once the work ends, the excess shrinks as
    // it goes: an old answer that then covers it may give way.)
    ASSERT_TRUE(take_everything(slow));
    EXPECT_EQ(slow.streams().at(untaken[0]).status, 200u);
    EXPECT_EQ(slow.streams().at(untaken[0]).body.size(), BIG_ANSWER);

    // The work ends; every request is answered.
    latch = true;
    EXPECT_EQ(RawClient::status(running->read_head()), 200u);
    for (auto& client : waiting) EXPECT_EQ(RawClient::status(client->read_head()), 200u);
    if (h2) {
      EXPECT_TRUE(h2_waiting->run_until([&] { return h2_waiting->all_closed(); }, 20s));
      for (const std::int32_t id : h2_uploads) {
        EXPECT_EQ(h2_waiting->streams().at(id).status, 200u);
        EXPECT_EQ(h2_waiting->streams().at(id).body, "1070000");
      }
    }
    EXPECT_EQ(RawClient::status(another->read_head()), 200u);
  }
}

TEST(SlowClients, AnH2ConnectionGivesUpTheStreamsThatHoldAndGoesOn) {
  auto server = start(REQUEST_BUDGET, 32 * 1024 * 1024);
  ASSERT_TRUE(server);
  OpenLatchOnExit open;
  fetch(server->port(), "/big", BIG_ANSWER);
  // A proxy's connection: answers its users leave on shut windows, five (1 MB) since long.
  H2Client proxy(server->port(), shut_windows());
  const std::vector<std::int32_t> early = leave_untaken(proxy, "/big", 5);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(old_by_the_server(*server, early.size()));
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

  // Running work brings the account near its pressure mark; five more answers the proxy's users
  // ask take it past the mark as they are built. The proxy's streams that hold since long give
  // way, reset with CANCEL; the ones just asked, young when the proxy is asked, and the
  // connection stay.
  const unsigned before = holds_started.load();
  auto work = upload(server->port(), "/hold", 1'300'000, 1'300'000);
  ASSERT_TRUE(eventually([&] { return holds_started.load() == before + 1; }));
  ASSERT_LT(server->request_bytes_held(), PRESSURE_MARK);
  const std::vector<std::int32_t> late = leave_untaken(proxy, "/big", 5);
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(closed(early));
  for (const std::int32_t id : early) {
    EXPECT_EQ(proxy.streams().at(id).error_code, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
  }
  for (const std::int32_t id : late) EXPECT_FALSE(proxy.streams().at(id).closed);
  EXPECT_FALSE(proxy.peer_closed());
  EXPECT_FALSE(proxy.goaway_error());

  // Its other streams age in turn, and more work presses again: the connection that gave way
  // once is asked again, and gives them up too.
  ASSERT_TRUE(old_by_the_server(*server, late.size()));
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

TEST(SlowClients, AConnectionWhoseClientTakesNothingFreesWhatItHoldsAndItsGoawayReachesAClientThatReadsAgain) {
  // A request budget of 32 MiB: large takers may bring it to 28 MiB, and past 24 MiB it is
  // pressed.
  constexpr std::size_t BUDGET = 32 * 1024 * 1024;
  auto server = start(BUDGET, 64 * 1024 * 1024);
  ASSERT_TRUE(server);
  OpenLatchOnExit open;
  fetch(server->port(), "/long", LONG_ANSWER);
  ASSERT_TRUE(eventually([&] { return server->open_connections() == 0; }));
  // A client with wide windows and a small socket buffer asks two 8 MB answers, then sends the
  // head of an upload whose body never comes (a stream the server has taken in, but started no
  // handler for), then stops reading its socket: the server's writes wait for room, what it
  // gathered stays unwritten.
  H2Client stuck(server->port(),
                 H2Client::Options{.receive_window = 1 << 30, .socket_receive_buffer = 16 * 1024});
  const std::int32_t first = stuck.submit("GET", "/long");
  const std::int32_t last_started = stuck.submit("GET", "/long");
  ASSERT_TRUE(stuck.run_until(
      [&] {
        return stuck.streams().at(first).status != 0 &&
               stuck.streams().at(last_started).status != 0;
      },
      20s));
  const std::int32_t never_started =
      stuck.submit("POST", "/upload", false, {{"content-length", "100000"}});
  ASSERT_TRUE(stuck.flush());
  ASSERT_TRUE(eventually([&] { return server->live_h2_streams() == 3; }, 10s));
  // Everything the server holds is the stuck client's, in its pieces (its two answers, its
  // unwritten frames, the upload's head), and the server finds every piece old. Bytes its client's
  // socket took in after the server last looked are counted when it is asked, a burst at most
  // (the socket's buffer): once that much more time has passed, the frames are old however the
  // server's writes and the client's socket interleaved.
  ASSERT_TRUE(eventually(
      [&] {
        const ClientHoldings::Tally held = server->slow_client_holdings();
        return held.pieces >= 3 && held.old_pieces == held.pieces &&
               held.bytes == server->request_bytes_held();
      },
      60s))
      << server->slow_client_holdings().old_pieces << " of "
      << server->slow_client_holdings().pieces << " pieces old, holding "
      << server->slow_client_holdings().bytes << " of " << server->request_bytes_held() << " bytes";
  std::this_thread::sleep_for(BURST_CREDIT);

  // Uploads stall short of their end past the pressure mark: the stuck connection, holding the
  // most old bytes, gives way. What it held goes, its unwritten frames with the rest, while its
  // client still reads nothing: the budget comes to hold the uploads' bodies alone.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 6; ++i)
    stalled.push_back(upload(server->port(), "/upload", 1'900'000, 1'850'000));
  EXPECT_TRUE(eventually(
      [&] {
        const ClientHoldings::Tally held = server->slow_client_holdings();
        return held.pieces == stalled.size() && held.bytes >= 6 * 1'850'000 &&
               held.bytes < 6 * 2'100'000 && held.bytes == server->request_bytes_held();
      },
      10s))
      << server->request_bytes_held() << " bytes held, "
      << server->slow_client_holdings().bytes << " of them by the uploads";
  const std::size_t held_while_leaving = server->request_bytes_held();

  // The client reads again a few seconds later: after the frames already on their way, a GOAWAY
  // naming the last stream whose handler started, then the end of the connection.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(stuck.run_until([&] { return stuck.peer_closed(); }, 30s));
  EXPECT_EQ(stuck.goaway_error(), static_cast<std::uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  EXPECT_EQ(stuck.goaway_last_stream(), last_started)
      << "stream " << never_started << " was taken in, but no handler started for it";
  EXPECT_LT(stuck.streams().at(last_started).body.size(), LONG_ANSWER);
  // Nothing of the stuck connection stayed held while it left: once it is gone, the budget holds
  // what it held then, the uploads' bodies.
  stuck.close();
  ASSERT_TRUE(eventually([&] { return server->open_connections() == stalled.size(); }, 10s));
  EXPECT_EQ(held_while_leaving, server->request_bytes_held())
      << "bytes held while the connection left beside the uploads";
  // The uploads were not asked: they end and are answered.
  for (auto& client : stalled) {
    client->send(std::string(50'000, 'u'));
    EXPECT_EQ(RawClient::status(client->read_head()), 200u);
  }
  EXPECT_TRUE(eventually(
      [&] { return server->request_bytes_held() + server->handler_bytes_held() == 0; }, 10s));
}

}  // namespace
}  // namespace kestrom::api
