#include "base/join.h"

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "base/testing/run_awaitable.h"

namespace kestrom {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using kestrom::testing::run_awaitable;

// Waits `wait` (or until cancelled), then yields `value` or fails with `failure`.
asio::awaitable<Result<int>> task(std::chrono::milliseconds wait, int value, bool failure,
                                  std::vector<std::string>& events) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    events.push_back(fmt::format("{} cancelled", value));
    co_return fail("cancelled");
  }
  events.push_back(fmt::format("{} done", value));
  if (failure) co_return failf("task {} failed", value);
  co_return value;
}

TEST(Join, JoinAllWaitsForEveryTaskAndKeepsTaskOrder) {
  std::vector<std::string> events;
  std::vector<asio::awaitable<Result<int>>> tasks;
  tasks.push_back(task(20ms, 1, false, events));
  tasks.push_back(task(0ms, 2, true, events));
  tasks.push_back(task(5ms, 3, false, events));
  auto results = run_awaitable(join_all(std::move(tasks)));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(*results[0], 1);
  EXPECT_EQ(results[1].error().message(), "task 2 failed");
  EXPECT_EQ(*results[2], 3);
  EXPECT_EQ(events, (std::vector<std::string>{"2 done", "3 done", "1 done"}));
}

TEST(Join, TryJoinAllFailsWithTheFirstFailureAndCancelsTheRest) {
  std::vector<std::string> events;
  std::vector<asio::awaitable<Result<int>>> tasks;
  tasks.push_back(task(30s, 1, false, events));
  tasks.push_back(task(1ms, 2, true, events));
  tasks.push_back(task(30s, 3, false, events));
  const auto started = std::chrono::steady_clock::now();
  auto joined = run_awaitable(try_join_all(std::move(tasks)));
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message(), "task 2 failed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(events, (std::vector<std::string>{"2 done", "1 cancelled", "3 cancelled"}));

  std::vector<asio::awaitable<Result<int>>> good;
  good.push_back(task(2ms, 7, false, events));
  good.push_back(task(0ms, 8, false, events));
  EXPECT_EQ(run_awaitable(try_join_all(std::move(good))), (std::vector<int>{7, 8}));
  EXPECT_EQ(run_awaitable(try_join_all(std::vector<asio::awaitable<Result<int>>>{}))->size(), 0u);
}

}  // namespace
}  // namespace kestrom
