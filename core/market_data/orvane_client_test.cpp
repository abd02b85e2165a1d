// The market-data client against a market-data server started here on 127.0.0.1 with scripted
// answers, a router double that records what it is offered, and a clock moved by hand: no test
// waits for a timer or a back-off.
#include "core/market_data/orvane_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include "base/log.h"
#include "base/testing/silent_listener.h"
#include "core/testing/fake_market_server.h"
#include "protos/orvane.grpc.pb.h"

namespace kestrom::core {
namespace {

using namespace std::chrono_literals;
using solana::Pubkey;
using ::testing::ElementsAre;
using testing::FakeMarketServer;
using ::testing::HasSubstr;

// Waits (in real time, with a generous cap) until `done` holds; no test depends on how long.
bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A clock that moves only when the test moves it. Back-off sleeps are recorded and pass at once,
// moving the clock; sleeps past `free_sleeps` block until the client is stopped, so a client that
// cannot connect does not spin.
class FakeClock final : public ClientClock {
 public:
  static constexpr std::chrono::seconds kWallStart{1'700'000'000};

  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return TimePoint{} + 1000h + elapsed_;
  }
  std::chrono::system_clock::time_point wall_now() override {
    std::lock_guard lock(mutex_);
    return wall_start() + elapsed_;
  }
  static std::chrono::system_clock::time_point wall_start() {
    return std::chrono::system_clock::time_point{} + kWallStart + 123'456'789ns;
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline) override {
    {
      std::lock_guard own(mutex_);
      waiters_.insert({lock.mutex(), &cv});
      if (TimePoint{} + 1000h + elapsed_ >= deadline) return;
    }
    cv.wait(lock);
  }
  void sleep_for(Duration duration, std::stop_token stop) override {
    std::function<void(std::size_t)> hook;
    std::size_t count;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
      count = sleeps_.size();
      hook = on_sleep;
    }
    advance(duration);
    if (hook) hook(count);
    if (count > free_sleeps) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
    }
  }

  void advance(Duration duration) {
    std::set<std::pair<std::mutex*, std::condition_variable*>> waiters;
    {
      std::lock_guard lock(mutex_);
      elapsed_ += duration;
      waiters = waiters_;
    }
    for (auto [mutex, cv] : waiters) {
      std::lock_guard lock(*mutex);
      cv->notify_all();
    }
  }
  std::vector<Duration> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  std::size_t free_sleeps = 0;
  std::function<void(std::size_t)> on_sleep;  // set before the client starts

 private:
  std::mutex mutex_;
  Duration elapsed_{};
  std::vector<Duration> sleeps_;
  std::set<std::pair<std::mutex*, std::condition_variable*>> waiters_;
};

Pubkey key(int n) {
  return Pubkey::from_seed_text(fmt::format("market {}", n));
}
const Pubkey kOwner = Pubkey::from_seed_text("owner");

std::string raw(const Pubkey& k) {
  return std::string(reinterpret_cast<const char*>(k.bytes().data()), Pubkey::kBytes);
}

// A market last updated `age` before the fake clock's wall start (none: no update time).
orvane::Market proto_market(int n, std::optional<std::chrono::nanoseconds> age) {
  orvane::Market m;
  m.set_address(raw(key(n)));
  m.set_owner(raw(kOwner));
  m.set_routing_group(1);
  if (age) {
    const auto at = FakeClock::wall_start().time_since_epoch() - *age;
    m.mutable_routing_updated_at()->set_seconds(
        std::chrono::duration_cast<std::chrono::seconds>(at).count());
    m.mutable_routing_updated_at()->set_nanos(static_cast<int>((at % 1s).count()));
  }
  return m;
}

ServiceTimestamp timestamp_of(const orvane::Market& m) {
  return {m.routing_updated_at().seconds(), m.routing_updated_at().nanos()};
}

orvane::GetMarketsResponse reply(std::initializer_list<orvane::Market> markets) {
  orvane::GetMarketsResponse r;
  for (const auto& m : markets) *r.add_markets() = m;
  return r;
}

orvane::SubscribeUpdate update_with(const orvane::Market& m) {
  orvane::SubscribeUpdate u;
  *u.mutable_market()->mutable_market() = m;
  return u;
}

// The router's add-markets operation as a double: records every offer and answers with
// `answer` (by default: everything added).
class RouterDouble {
 public:
  std::function<Result<std::vector<ServiceMarket>>(const std::vector<ServiceMarket>&)> answer =
      [](const std::vector<ServiceMarket>&) { return std::vector<ServiceMarket>(); };

  AddMarkets add_markets() {
    return [this](std::vector<ServiceMarket> markets) {
      std::lock_guard lock(mutex_);
      offers_.push_back(markets);
      return answer(markets);
    };
  }
  // The addresses of every offer.
  std::vector<std::vector<Pubkey>> offers() {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<Pubkey>> out;
    for (const auto& offer : offers_) {
      out.emplace_back();
      for (const auto& m : offer) out.back().push_back(m.pubkey);
    }
    return out;
  }
  std::size_t offer_count() {
    std::lock_guard lock(mutex_);
    return offers_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<ServiceMarket>> offers_;
};

// A client running on a thread of its own until the test ends.
class RunningClient {
 public:
  RunningClient(OrvaneClientSettings settings, RouterDouble& router, FakeClock& clock)
      : thread_([settings, add = router.add_markets(), &clock](std::stop_token stop) {
          run_orvane_client(settings, add, clock, stop);
        }) {}

 private:
  std::jthread thread_;
};

OrvaneClientSettings settings_for(int port) {
  OrvaneClientSettings settings;
  settings.url = fmt::format("http://127.0.0.1:{}", port);
  return settings;
}

class OrvaneClientTest : public ::testing::Test {
 protected:
  std::size_t count_logs(std::string_view text) {
    std::size_t n = 0;
    for (const auto& m : logs_.messages(ORVANE_CLIENT_LOG_TARGET))
      n += m.find(text) != std::string::npos;
    return n;
  }
  bool logged(std::string_view text, std::size_t times = 1) {
    return eventually([&] { return count_logs(text) >= times; });
  }

  log::LogCapture logs_{"kestrom_core::orvane_client"};
  FakeClock clock_;
  RouterDouble router_;
  FakeMarketServer server_;
};

TEST_F(OrvaneClientTest, WithoutSettingsOrAddressEndsAtOnce) {
  run_orvane_client(std::nullopt, router_.add_markets(), clock_, std::stop_token());
  run_orvane_client(OrvaneClientSettings{}, router_.add_markets(), clock_, std::stop_token());
  EXPECT_TRUE(logs_.lines().empty());
  EXPECT_EQ(router_.offer_count(), 0u);
}

TEST_F(OrvaneClientTest, UnusableUrlsAreConnectionFailures) {
  for (const char* url : {"not a url", "ftp://127.0.0.1:1", "http://", "127.0.0.1:80"}) {
    logs_.clear();
    FakeClock clock;
    OrvaneClientSettings settings;
    settings.url = url;
    {
      RunningClient client(settings, router_, clock);
      ASSERT_TRUE(logged("Failed to connect to orvane: invalid service URL")) << url;
      ASSERT_TRUE(eventually([&] { return clock.sleeps().size() == 1; })) << url;
    }
    EXPECT_THAT(clock.sleeps(), ElementsAre(2s)) << url;
  }
}

TEST_F(OrvaneClientTest, BackOffDoublesToTenSecondsAndResetsOnceConnected) {
  const int port = server_.start();
  ASSERT_NE(port, 0);
  server_.stop();  // nothing listens there until the fifth failure
  clock_.free_sleeps = 5;
  clock_.on_sleep = [&](std::size_t count) {
    if (count == 5) server_.start(port);
  };
  RunningClient client(settings_for(port), router_, clock_);
  ASSERT_TRUE(logged("Connected to orvane server"));
  ASSERT_TRUE(eventually([&] { return server_.polls_answered() >= 1; }));
  server_.stop();
  ASSERT_TRUE(eventually([&] { return clock_.sleeps().size() == 6; }));
  EXPECT_THAT(clock_.sleeps(), ElementsAre(2s, 4s, 8s, 10s, 10s, 2s));
  EXPECT_EQ(count_logs("Failed to connect to orvane: transport error"), 6u);
}

// Polls ask for markets after the newest time seen so far, even when that time moves back;
// stream markets are flushed at once.
TEST_F(OrvaneClientTest, PollsSinceTheLatestTimeAndFlushesNewMarkets) {
  const auto a = proto_market(1, 10s);
  const auto b = proto_market(2, 5s);
  const auto c = proto_market(3, 100s);
  const auto s = proto_market(4, 1s);
  server_.script_poll(reply({a, b}));
  server_.script_poll(reply({c}));
  server_.script_stream(
      FakeMarketServer::stream({update_with(s)}).when([&] { return router_.offer_count() >= 1; }));

  auto settings = settings_for(server_.start());
  settings.routing_updated_after = ServiceTimestamp{42, 7};
  RunningClient client(settings, router_, clock_);

  ASSERT_TRUE(eventually([&] { return router_.offer_count() >= 2; }));
  EXPECT_THAT(router_.offers(), ElementsAre(ElementsAre(key(1), key(2)), ElementsAre(key(4))));
  EXPECT_TRUE(logged(fmt::format("Orvane get markets poll returned 2 markets at Some({})",
                                 to_debug_string(timestamp_of(b)))));
  EXPECT_TRUE(logged(fmt::format("Received 1 markets from subscribe updates: [{}]", key(4))));

  clock_.advance(ORVANE_POLL_INTERVAL);
  ASSERT_TRUE(eventually([&] { return router_.offer_count() >= 3; }));
  clock_.advance(ORVANE_POLL_INTERVAL);
  ASSERT_TRUE(eventually([&] { return server_.poll_requests().size() >= 3; }));
  EXPECT_THAT(server_.poll_requests(),
              ElementsAre(ServiceTimestamp{42, 7}, timestamp_of(b), timestamp_of(c)));
  EXPECT_THAT(router_.offers().back(), ElementsAre(key(3)));
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(OrvaneClientTest, MarketsNotAddedAreOfferedAgainAndAFailedOfferKeepsTheBuffer) {
  server_.script_poll(reply({proto_market(1, 1s), proto_market(2, 1s)}));
  int answers = 0;
  router_.answer =
      [&](const std::vector<ServiceMarket>& offered) -> Result<std::vector<ServiceMarket>> {
    switch (answers++) {
      case 0:
        return fail("router busy");
      case 1:
        return std::vector<ServiceMarket>{offered[1]};
      default:
        return std::vector<ServiceMarket>();
    }
  };
  RunningClient client(settings_for(server_.start()), router_, clock_);

  ASSERT_TRUE(logged("Failed to add markets: router busy"));
  clock_.advance(ORVANE_FLUSH_INTERVAL);
  ASSERT_TRUE(eventually([&] { return router_.offer_count() == 2; }));
  clock_.advance(ORVANE_FLUSH_INTERVAL);
  ASSERT_TRUE(eventually([&] { return router_.offer_count() == 3; }));
  // An empty buffer offers nothing: the next event is the next poll.
  clock_.advance(ORVANE_POLL_INTERVAL);
  ASSERT_TRUE(logged("Orvane get markets poll returned 0 markets"));
  EXPECT_THAT(router_.offers(), ElementsAre(ElementsAre(key(1), key(2)),
                                            ElementsAre(key(1), key(2)), ElementsAre(key(2))));
}

// Stale and timeless buffered markets are dropped only when a poll brings markets; markets from
// the stream are not tested when they arrive.
TEST_F(OrvaneClientTest, GhostMarketsAreDroppedOnAPollThatBringsMarkets) {
  const auto old_streamed = proto_market(1, 1000s);
  auto unconvertible = proto_market(2, 1s);
  unconvertible.set_address("short");
  auto far_future = proto_market(6, std::nullopt);
  far_future.mutable_routing_updated_at()->set_seconds(std::numeric_limits<std::int64_t>::max());
  server_.script_poll(reply({}));
  server_.script_poll(reply({unconvertible}));
  // When the third poll runs the clock has moved by two poll periods: these two are then exactly
  // 600 s and 601 s old.
  const auto moved = 2 * ORVANE_POLL_INTERVAL;
  server_.script_poll(reply({proto_market(3, 600s - moved), proto_market(4, 601s - moved),
                             proto_market(5, std::nullopt), far_future}));
  server_.script_stream(FakeMarketServer::stream({update_with(old_streamed)}).when([&] {
    return server_.polls_answered() >= 1;
  }));
  // The router never takes the old streamed market.
  router_.answer = [](const std::vector<ServiceMarket>& offered) {
    std::vector<ServiceMarket> kept;
    for (const auto& m : offered) {
      if (m.pubkey == key(1)) kept.push_back(m);
    }
    return Result<std::vector<ServiceMarket>>(kept);
  };
  RunningClient client(settings_for(server_.start()), router_, clock_);

  ASSERT_TRUE(eventually([&] { return router_.offer_count() >= 1; }));
  clock_.advance(ORVANE_POLL_INTERVAL);
  ASSERT_TRUE(logged("Could not convert market: could not convert slice to array"));
  ASSERT_TRUE(logged("Orvane get markets poll returned 0 markets", 2));
  EXPECT_EQ(count_logs("ghost markets"), 0u);

  clock_.advance(ORVANE_POLL_INTERVAL);
  ASSERT_TRUE(logged("ghost markets"));
  EXPECT_TRUE(logged(
      fmt::format("Dropped [{}, {}, {}, {}] ghost markets", key(1), key(4), key(5), key(6))));
  EXPECT_TRUE(logged(fmt::format("Market {} does not have routing_updated_at", key(5))));
  EXPECT_TRUE(
      logged(fmt::format("Could not convert system time for {}: OutOfSystemRange(Timestamp {{ "
                         "seconds: {}, nanos: 0 }})",
                         key(6), std::numeric_limits<std::int64_t>::max())));
  ASSERT_TRUE(eventually([&] {
    const auto offers = router_.offers();
    return !offers.empty() && offers.back() == std::vector<Pubkey>{key(3)};
  }));
  for (const auto& offer : router_.offers()) {
    EXPECT_TRUE(offer == std::vector<Pubkey>{key(1)} || offer == std::vector<Pubkey>{key(3)});
  }
}

TEST(GhostMarkets, CutOffAtExactlySixHundredSeconds) {
  log::LogCapture logs("kestrom_core::orvane_client");
  const auto now = FakeClock::wall_start();
  auto market = [&](int n, std::optional<std::chrono::nanoseconds> age) {
    ServiceMarket m;
    m.pubkey = key(n);
    if (age) {
      const auto at = (now - *age).time_since_epoch();
      m.routing_updated_at =
          ServiceTimestamp{std::chrono::duration_cast<std::chrono::seconds>(at).count(),
                           static_cast<std::int32_t>((at % 1s).count())};
    }
    return m;
  };
  std::vector<ServiceMarket> buffer{market(1, 600s + 1ns), market(2, 0s)};
  drop_ghost_markets({market(3, 600s), market(4, 601s), market(5, -1h), market(6, std::nullopt)},
                     buffer, now);
  std::vector<Pubkey> kept;
  for (const auto& m : buffer) kept.push_back(m.pubkey);
  EXPECT_THAT(kept, ElementsAre(key(2), key(3), key(5)));
  EXPECT_THAT(
      logs.messages(ORVANE_CLIENT_LOG_TARGET),
      ElementsAre(fmt::format("Market {} does not have routing_updated_at", key(6)),
                  fmt::format("Dropped [{}, {}, {}] ghost markets", key(1), key(4), key(6))));

  // Nanoseconds beyond a second carry into the seconds before the comparison.
  std::vector<Pubkey> dropped;
  ServiceMarket carried = market(7, std::nullopt);
  const auto cutoff_seconds =
      std::chrono::duration_cast<std::chrono::seconds>((now - 600s).time_since_epoch()).count();
  carried.routing_updated_at = ServiceTimestamp{cutoff_seconds - 1, 1'999'999'999};
  EXPECT_TRUE(is_recent_market(
      std::chrono::system_clock::time_point{} + std::chrono::seconds(cutoff_seconds), carried,
      dropped));
  EXPECT_TRUE(dropped.empty());
}

TEST_F(OrvaneClientTest, StreamBatchesLogPingsAndSkipUnconvertibleMarkets) {
  auto bad = proto_market(9, 1s);
  bad.set_owner("");
  orvane::SubscribeUpdate ping;
  ping.mutable_ping();
  orvane::SubscribeUpdate empty_case;
  empty_case.mutable_market();
  server_.script_stream(
      FakeMarketServer::stream({ping, orvane::SubscribeUpdate(), empty_case, update_with(bad),
                                update_with(proto_market(1, 1s))}));
  RunningClient client(settings_for(server_.start()), router_, clock_);

  ASSERT_TRUE(logged(fmt::format("Received 1 markets from subscribe updates: [{}]", key(1))));
  EXPECT_EQ(count_logs("Received ping from orvane server"), 1u);
  EXPECT_EQ(
      count_logs("Cannot convert protobuf market into market: could not convert slice to array"),
      1u);
  ASSERT_TRUE(eventually([&] { return router_.offer_count() == 1; }));
  EXPECT_THAT(router_.offers(), ElementsAre(ElementsAre(key(1))));
  const auto lines = logs_.lines(ORVANE_CLIENT_LOG_TARGET);
  for (const auto& line : lines) {
    if (line.message.starts_with("Cannot convert")) {
      EXPECT_EQ(line.level, log::Level::Error);
    }
    if (line.message.starts_with("Received 0")) {
      EXPECT_EQ(line.message, "Received 0 markets from subscribe updates: []");
    }
  }
}

// Every failure once connected reconnects without a wait; the since-time and the buffer carry
// over, so the new connection polls from the same time and offers the kept markets at once.
TEST_F(OrvaneClientTest, FailuresAfterConnectingReconnectAtOnce) {
  const auto kept = proto_market(1, 1s);
  const struct {
    const char* name;
    FakeMarketServer::StreamScript first_stream;
    std::string log;
    log::Level level;
  } cases[] = {
      {"stream closed", FakeMarketServer::stream({}, FakeMarketServer::End::Close),
       "Subscribe markets stream closed", log::Level::Warn},
      {"stream error",
       FakeMarketServer::stream({update_with(proto_market(2, 1s))}, FakeMarketServer::End::Fail,
                                grpc::Status(grpc::StatusCode::ABORTED, "gone")),
       "Subscribe markets stream error: ABORTED: gone", log::Level::Warn},
      {"subscription refused",
       FakeMarketServer::stream({}, FakeMarketServer::End::Fail,
                                grpc::Status(grpc::StatusCode::UNAVAILABLE, "not now")),
       "Subscribe markets error: UNAVAILABLE: not now", log::Level::Error},
      {"poll failed", FakeMarketServer::stream({}), "Failed to get markets: INTERNAL: broken",
       log::Level::Warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    FakeClock clock;
    RouterDouble router;
    router.answer = [&](const std::vector<ServiceMarket>& offered) {
      std::vector<ServiceMarket> not_added;
      for (const auto& m : offered) {
        if (m.pubkey == key(1)) not_added.push_back(m);
      }
      return Result<std::vector<ServiceMarket>>(not_added);
    };
    FakeMarketServer server;
    const bool poll_fails = std::string_view(c.name) == "poll failed";
    if (poll_fails) server.script_poll(grpc::Status(grpc::StatusCode::INTERNAL, "broken"));
    const bool refused = std::string_view(c.name) == "subscription refused";
    auto first_stream = c.first_stream;
    if (!poll_fails && !refused) {
      // The first connection fails only after the polled market was offered (and kept).
      server.script_poll(reply({kept}));
      first_stream.send_when = [&] { return router.offer_count() >= 1; };
    }
    server.script_stream(first_stream);
    auto settings = settings_for(server.start());
    settings.routing_updated_after = ServiceTimestamp{7, 0};
    {
      RunningClient client(settings, router, clock);
      ASSERT_TRUE(logged(c.log));
      ASSERT_TRUE(logged("Connected to orvane server", 2));
      ASSERT_TRUE(eventually([&] { return server.subscriptions() >= 2; }));
      if (!poll_fails && !refused) {
        ASSERT_TRUE(eventually([&] { return server.poll_requests().size() >= 2; }));
        EXPECT_EQ(server.poll_requests()[1], timestamp_of(kept));
        // The kept market is offered again on the new connection without any clock movement.
        ASSERT_TRUE(eventually([&] {
          std::size_t n = 0;
          for (const auto& offer : router.offers()) n += offer.front() == key(1);
          return n >= 2;
        }));
      }
    }
    EXPECT_TRUE(clock.sleeps().empty());
    for (const auto& line : logs_.lines(ORVANE_CLIENT_LOG_TARGET)) {
      if (line.message == c.log) {
        EXPECT_EQ(line.level, c.level);
      }
    }
    if (std::string_view(c.name) == "stream error") {
      EXPECT_TRUE(logged(fmt::format("Received 1 markets from subscribe updates: [{}]", key(2))));
    }
  }
}

// A service that takes the call and never answers: the call ends at its time limit and the
// client goes on with a new connection.
TEST_F(OrvaneClientTest, AnUnansweredPollFailsByItsDeadline) {
  server_.script_poll(FakeMarketServer::Hang{});
  auto settings = settings_for(server_.start());
  settings.limits.request_timeout = 200ms;
  RunningClient client(settings, router_, clock_);
  ASSERT_TRUE(logged("Failed to get markets: DEADLINE_EXCEEDED"));
  ASSERT_TRUE(logged("Orvane get markets poll returned 0 markets"));
  EXPECT_GE(server_.subscriptions(), 2u);
  EXPECT_TRUE(clock_.sleeps().empty());
}

// A peer that accepts TCP connections and never speaks: connecting fails by its time limit and
// the client retries after its back-off.
TEST_F(OrvaneClientTest, ASilentPeerFailsTheConnectionByItsTimeLimit) {
  const kestrom::testing::SilentListener listener;
  auto settings = settings_for(listener.port());
  settings.limits.connect_timeout = 200ms;
  settings.limits.request_timeout = 200ms;
  clock_.free_sleeps = 1;
  {
    RunningClient client(settings, router_, clock_);
    ASSERT_TRUE(eventually([&] { return clock_.sleeps().size() == 2; }));
  }
  EXPECT_THAT(clock_.sleeps(), ElementsAre(2s, 4s));
  EXPECT_EQ(count_logs("Failed to connect to orvane: transport error: not connected within 200 ms"),
            2u);
}

}  // namespace
}  // namespace kestrom::core
