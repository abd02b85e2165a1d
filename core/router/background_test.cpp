// The background work against a router built on the node double: the started signal, the poll
// passes, the optional tasks, and a stop that joins every thread.
#include "core/router/background.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "base/testing/fake_retry_clock.h"
#include "base/testing/run_awaitable.h"
#include "base/testing/temp_file.h"
#include "core/router/router_new.h"
#include "core/testing/clock_account.h"
#include "core/testing/market_file.h"
#include "solana/program_ids.h"
#include "solana/rpc/rpc_client.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using namespace std::chrono_literals;
using kestrom::testing::run_awaitable;
using solana::rpc::testing::NodeDouble;

// A task that runs until the background work stops it.
boost::asio::awaitable<void> until_stopped() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 24h);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(StartedLatch, AnEarlySignalIsNotLost) {
  StartedLatch latch;
  EXPECT_FALSE(latch.wait_for(0ms));
  latch.signal();
  // A wait that begins after the signal returns at once.
  EXPECT_TRUE(latch.wait_for(0ms));
  latch.wait();
  EXPECT_TRUE(latch.is_set());
}

TEST(StartedLatch, ASignalWakesEveryWaiter) {
  StartedLatch latch;
  std::atomic<int> woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      latch.wait();
      ++woken;
    });
  }
  latch.signal();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 3);
}

class BackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = NodeDouble::start().value();
    const auto fixture = testing::market_fixture();
    for (const auto& [key, account] : fixture.accounts) node_->put_account(key, account);
    node_->put_account(solana::SYSVAR_CLOCK_ID, testing::clock_account());
    node_->set_slot_step(1);
    std::ofstream(markets_file_.path()) << testing::markets_json(fixture.markets);
    RouterNewInput in;
    in.market_cache_kind.source = MarketCacheKind::File{markets_file_.path()};
    in.rpc_url = node_->url();
    in.update_thread_count = 2;
    in.snapshot_poll_interval_ms = 20;
    in.retry_clock = &retry_clock_;
    auto router = run_awaitable(router_new(std::move(in)));
    ASSERT_TRUE(router) << router.error().full_message();
    router_ = std::move(*router);
  }

  kestrom::testing::TempFile markets_file_{"background_markets"};
  std::unique_ptr<NodeDouble> node_;
  kestrom::testing::FakeRetryClock retry_clock_;
  Router router_;
};

TEST_F(BackgroundTest, SignalsStartUpPollsAndStopsCleanly) {
  auto ready = std::make_shared<StartedLatch>();
  std::atomic<int> refreshes = 0, market_information = 0;
  BackgroundTaskHooks hooks;
  hooks.token_categories_refresh = [&](Router) -> boost::asio::awaitable<void> {
    ++refreshes;
    co_await until_stopped();
  };
  hooks.market_information = [&](Router, std::string) -> boost::asio::awaitable<void> {
    ++market_information;
    co_await until_stopped();
  };
  std::atomic<int> ended = 0;
  hooks.task_ended = [&](std::string_view, std::string_view) { ++ended; };
  const std::uint64_t slot_at_start = router_.amm_key_to_amm_map->context_slot();
  std::jthread background([&, router = router_](std::stop_token stop) {
    router_background_thread(router, ready, hooks, stop);
  });
  ASSERT_TRUE(ready->wait_for(30s));
  // Passes follow one another: the context slot moves on with the node's.
  for (int i = 0; i < 500 && router_.amm_key_to_amm_map->context_slot() <= slot_at_start + 5; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(router_.amm_key_to_amm_map->context_slot(), slot_at_start + 5);
  EXPECT_GT(node_->request_count("getBlock"), 0u);  // the provider seeded its map

  background.request_stop();
  background.join();
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(market_information.load(), 0);  // no slippage service configured
  EXPECT_EQ(ended.load(), 0);               // tasks stopped are not tasks that ended
  // Nothing asks the node anything once stopped. A request sent just before the stop may be read
  // by the double later, so the last copy of the router goes first, and with it its clients'
  // connections; then the double is asked once more on a connection of the test's own, which it
  // accepts after any connection still waiting. Once that is answered and no connection is open,
  // every request sent before has been counted. A task that outlived the stop would keep its
  // client's connection open or ask later.
  router_ = Router{};
  {
    auto probe = solana::rpc::RpcClient::new_http(node_->url());
    ASSERT_TRUE(run_awaitable(probe->get_slot_with_commitment(solana::rpc::Commitment::Finalized)));
  }
  for (int i = 0; i < 3000 && node_->open_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node_->open_connections(), 0u);
  const std::size_t requests = node_->total_request_count();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(node_->total_request_count(), requests);
}

TEST_F(BackgroundTest, TheMarketInformationTaskRunsOnlyWithASlippageService) {
  router_.qwex_url = "http://127.0.0.1:1";
  auto ready = std::make_shared<StartedLatch>();
  std::atomic<int> market_information = 0;
  std::string url_seen;
  BackgroundTaskHooks hooks;
  hooks.market_information = [&](Router, std::string url) -> boost::asio::awaitable<void> {
    url_seen = url;
    ++market_information;
    co_await until_stopped();
  };
  std::jthread background([&, router = router_](std::stop_token stop) {
    router_background_thread(router, ready, hooks, stop);
  });
  ASSERT_TRUE(ready->wait_for(30s));
  for (int i = 0; i < 500 && market_information.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  background.request_stop();
  background.join();
  EXPECT_EQ(market_information.load(), 1);
  EXPECT_EQ(url_seen, "http://127.0.0.1:1");
}

// Background work on a router without RPC: the geyser driver is a hook, so nothing is fetched.
struct EndedTasks {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> calls;
  std::shared_ptr<StartedLatch> first = std::make_shared<StartedLatch>();

  BackgroundTaskEnded hook() {
    return [this](std::string_view name, std::string_view reason) {
      {
        std::lock_guard lock(mutex);
        calls.emplace_back(name, reason);
      }
      first->signal();
    };
  }
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

Router router_without_rpc() {
  Router router;
  router.update_thread_count = 2;
  router.yellowstone_grpc_config.emplace();
  router.yellowstone_grpc_config->endpoint = "http://127.0.0.1:1";
  return router;
}

// The geyser driver as a hook that blocks until the stop.
Result<void> block_until_stopped(Router, BackgroundSpawn, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait(lock, stop, [] { return false; });
  return {};
}

TEST(BackgroundTaskEnded, TheFirstTaskToEndIsLoggedAndReportedOnceAndAStopIsNoEnd) {
  log::LogCapture capture;
  EndedTasks ended;
  Router router = router_without_rpc();
  router.qwex_url = "http://127.0.0.1:1";
  std::atomic<bool> thrown = false;
  BackgroundTaskHooks hooks;
  // The token-category refresh returns at once; the market-information task throws once the
  // first end was reported.
  hooks.token_categories_refresh = [](Router) -> boost::asio::awaitable<void> { co_return; };
  hooks.market_information = [&](Router, std::string) -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!ended.first->is_set()) {
      timer.expires_after(1ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    thrown = true;
    throw std::runtime_error("market information lost");
  };
  hooks.geyser_updates = block_until_stopped;
  hooks.task_ended = ended.hook();
  auto ready = std::make_shared<StartedLatch>();
  std::jthread background(
      [&](std::stop_token stop) { router_background_thread(router, ready, hooks, stop); });
  ASSERT_TRUE(ended.first->wait_for(30s));
  for (int i = 0; i < 3000 && !thrown; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(thrown.load());
  background.request_stop();
  background.join();

  EXPECT_THAT(ended.seen(), ::testing::ElementsAre(std::pair<std::string, std::string>(
                                "token-category refresh", "it returned")));
  EXPECT_THAT(
      capture.messages(ROUTER_LOG_TARGET, log::Level::Error),
      ::testing::ElementsAre("Background task \"token-category refresh\" ended: it returned"));
}

TEST(BackgroundTaskEnded, AFailedGeyserDriverIsReportedAndEndsTheBackgroundWork) {
  EndedTasks ended;
  BackgroundTaskHooks hooks;
  hooks.token_categories_refresh = [](Router) -> boost::asio::awaitable<void> {
    co_await until_stopped();
  };
  hooks.geyser_updates = [](Router, BackgroundSpawn, std::stop_token) -> Result<void> {
    return fail(Error("valid pubkey").context("geyser stream 1 stopped"));
  };
  hooks.task_ended = ended.hook();
  // Returns by itself: nothing keeps the pools fresh any more.
  router_background_thread(router_without_rpc(), std::make_shared<StartedLatch>(), hooks);
  EXPECT_THAT(ended.seen(),
              ::testing::ElementsAre(std::pair<std::string, std::string>(
                  "geyser account streams", "geyser stream 1 stopped: valid pubkey")));
}

TEST(BackgroundTaskEndedDeathTest, WithoutAHookATaskThatEndsEndsTheProcessWithStatusOne) {
  BackgroundTaskHooks hooks;
  hooks.token_categories_refresh = [](Router) -> boost::asio::awaitable<void> { co_return; };
  hooks.geyser_updates = block_until_stopped;
  EXPECT_EXIT(
      {
        log::add_sink(std::make_shared<log::ConsoleSink>(stderr, false));
        router_background_thread(router_without_rpc(), std::make_shared<StartedLatch>(), hooks);
      },
      ::testing::ExitedWithCode(1),
      "Background task \"token-category refresh\" ended: it returned");
}

TEST_F(BackgroundTest, AStopBeforeAnyWorkEndsAtOnce) {
  std::stop_source stop;
  stop.request_stop();
  auto ready = std::make_shared<StartedLatch>();
  router_background_thread(router_, ready, {}, stop.get_token());
  SUCCEED();
}

}  // namespace
}  // namespace kestrom::core
