/*
 * Tests join_all and try_join_all on timer-driven coroutine tasks: results are expected in task
 * order rather than completion order, try_join_all is expected to end on the first failure and
 * cancel the tasks still waiting, and both are run many times on multi-threaded executors and
 * under the caller's own cancellation signal. Tasks append to a shared events vector, so a test
 * can check the order in which steps finished or were cancelled. Single-threaded cases get their
 * result through run_awaitable; the threaded ones spawn onto a pool and block on a future.
 */
#include "base/join.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "base/testing/run_awaitable.h"

namespace kestrom {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using kestrom::testing::run_awaitable;

// Waits `wait` (or until cancelled), then yields `value` or fails with `failure`.
asio::awaitable<Result<int>> task(std::chrono::milliseconds wait, int value, bool failure,
                                  std::vector<std::string>& events) {
  // The timer uses the executor the coroutine is running on, so its completion comes back on that
  // same executor.
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  // as_tuple hands a cancelled wait back as an error code instead of throwing, so cancellation
  // lands in the branch below and records "N cancelled".
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    events.push_back(fmt::format("{} cancelled", value));
    co_return fail("cancelled");
  }
  events.push_back(fmt::format("{} done", value));
  if (failure) co_return failf("task {} failed", value);
  co_return value;
}

// The waits (20, 0 and 5 ms) make the tasks finish in the order 2, 3, 1. The results are still
// expected by task position, and task 2's failure is expected to stay in its own slot without
// ending the join.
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

// Tasks 1 and 3 wait 30 s, so the 10 s bound on elapsed time holds only if the early failure of
// task 2 cancels them. Their "cancelled" events are then expected in task order.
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

  // When every task succeeds, the expected value is a plain vector of ints in task order. An empty
  // task list is expected to succeed with an empty vector.
  std::vector<asio::awaitable<Result<int>>> good;
  good.push_back(task(2ms, 7, false, events));
  good.push_back(task(0ms, 8, false, events));
  EXPECT_EQ(run_awaitable(try_join_all(std::move(good))), (std::vector<int>{7, 8}));
  EXPECT_EQ(run_awaitable(try_join_all(std::vector<asio::awaitable<Result<int>>>{}))->size(), 0u);
}

// Retries on a short timer `tries` times, then yields `value` or fails; counts its first step in
// `started`. A cancelled wait ends it with "cancelled".
asio::awaitable<Result<int>> retrying(int value, int tries, bool failure,
                                      std::chrono::microseconds wait,
                                      std::atomic<int>* started = nullptr) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The count rises once the coroutine has begun running, which lets the cancellation test wait
  // until all eight tasks are live before it cancels.
  if (started) started->fetch_add(1);
  for (int i = 0; i < tries; ++i) {
    timer.expires_after(wait);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Any error, cancellation included, ends the loop at once, so a cancelled task never goes on
    // to try again.
    if (ec) co_return fail("cancelled");
  }
  if (failure) co_return failf("task {} failed", value);
  co_return value;
}

// Eight retrying tasks, the fourth failing while the others still retry.
std::vector<asio::awaitable<Result<int>>> retrying_group(int round, bool with_failure) {
  std::vector<asio::awaitable<Result<int>>> tasks;
  for (int i = 0; i < 8; ++i) {
    const bool failing = with_failure && i == 3;
    // Example for round 7: the failing task 3 makes 3 + 7 % 5 = 5 tries while the others are set
    // for 100000, so they are still retrying when it fails and must be cancelled. Without a
    // failure, task i makes 20 + i tries and finishes. Waits cycle through 0, 20, 40 and 60 µs.
    const int tries = failing ? 3 + round % 5 : (with_failure ? 100'000 : 20 + i);
    tasks.push_back(retrying(i, tries, failing, std::chrono::microseconds((round + i) % 4 * 20)));
  }
  return tasks;
}

// Runs groups on an executor whose threads run tasks at once: each group keeps its tasks'
// steps and its cancellation apart from one another, whatever the threads.
void run_groups_on(const asio::any_io_executor& executor, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    auto failed =
        asio::co_spawn(executor, try_join_all(retrying_group(round, true)), asio::use_future).get();
    // A failed Result converts to false, so this checks that the group ended in failure before
    // reading its message.
    ASSERT_FALSE(failed) << "round " << round;
    ASSERT_EQ(failed.error().message(), "task 3 failed") << "round " << round;

    auto all =
        asio::co_spawn(executor, join_all(retrying_group(round, false)), asio::use_future).get();
    ASSERT_EQ(all.size(), 8u);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(all[i], i) << "round " << round;
  }
}

TEST(Join, GroupsOnMultiThreadedExecutorsFailAndCancelSafely) {
  {
    // The same rounds run first on a thread_pool and then on an io_context served by four threads,
    // so the group is tested on two kinds of multi-threaded executor.
    asio::thread_pool pool(4);
    run_groups_on(pool.get_executor(), 200);
    pool.join();
  }
  asio::io_context io;
  // The work guard keeps run() from returning on idle threads before any work has been spawned.
  // Resetting it lets the threads exit once the queue drains.
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  run_groups_on(io.get_executor(), 200);
  work.reset();
  for (auto& thread : threads) thread.join();
}

// The caller's own cancellation, emitted on the caller's strand while the group runs on other
// threads of the pool, reaches every task.
TEST(Join, TheCallersCancellationReachesTasksOnAThreadPool) {
  asio::thread_pool pool(4);
  // Kept until the pool is gone: a finished caller may still be leaving its strand.
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  for (int round = 0; round < 50; ++round) {
    // Each round gets a new strand, so the coroutine that holds the cancellation slot runs
    // serialised on it.
    auto caller = asio::make_strand(pool.get_executor());
    // Each signal sits behind a unique_ptr, so its address stays fixed while the vector grows and
    // the bound slot keeps pointing at a live signal.
    auto& cancel = *signals.emplace_back(std::make_unique<asio::cancellation_signal>());
    std::atomic<int> started{0};
    std::vector<asio::awaitable<Result<int>>> tasks;
    for (int i = 0; i < 8; ++i) {
      tasks.push_back(retrying(i, 1, false, std::chrono::seconds(30), &started));
    }
    auto joined = asio::co_spawn(caller, try_join_all(std::move(tasks)),
                                 asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    while (started.load() < 8) std::this_thread::yield();
    // The signal is emitted on the caller's strand so that it does not race with the coroutine
    // that uses its slot.
    asio::post(caller, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    auto result = joined.get();
    ASSERT_FALSE(result) << "round " << round;
    // Every task ends its wait with "cancelled", and that is the failure the join is expected to
    // report.
    EXPECT_EQ(result.error().message(), "cancelled");
  }
  pool.join();
}

}  // namespace
}  // namespace kestrom
