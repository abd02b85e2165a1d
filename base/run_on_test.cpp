#include "base/run_on.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace kestrom {
namespace {

namespace asio = boost::asio;

TEST(RunOn, RunsOnTheOtherExecutorAndResumesOnTheCallers) {
  asio::io_context caller;
  asio::io_context pool;
  std::optional<int> got;
  bool task_ran_on_pool = false;
  asio::co_spawn(
      caller,
      [&]() -> asio::awaitable<void> {
        got = co_await run_on(pool.get_executor(), [&] {
          task_ran_on_pool = pool.get_executor().running_in_this_thread();
          return 42;
        });
        EXPECT_TRUE(caller.get_executor().running_in_this_thread());
      },
      [](const std::exception_ptr& error) { EXPECT_FALSE(error); });
  caller.poll();
  EXPECT_FALSE(got);
  pool.poll();
  EXPECT_FALSE(got);
  caller.poll();
  EXPECT_TRUE(task_ran_on_pool);
  EXPECT_EQ(got, 42);
}

// The caller is cancelled after the task's body has ended but before the caller resumed: the
// caller still gets the result and ends at its next wait, and nothing is left queued on the
// task's executor (forwarding would queue an emission into a signal gone by the time it runs).
TEST(RunOn, ACancelledCallerWaitsForTheTaskAndEndsAtItsNextWait) {
  asio::io_context caller;
  asio::io_context pool;
  asio::cancellation_signal stop;
  std::optional<std::string> got;
  std::optional<std::string> ended;
  asio::co_spawn(
      caller,
      [&]() -> asio::awaitable<void> {
        got = co_await run_on(pool.get_executor(), [] { return std::string("done"); });
        asio::steady_timer never(co_await asio::this_coro::executor);
        never.expires_at(asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
      },
      asio::bind_cancellation_slot(stop.slot(), [&](const std::exception_ptr& error) {
        try {
          if (error) std::rethrow_exception(error);
          ended = "returned";
        } catch (const boost::system::system_error& e) {
          ended = e.code() == asio::error::operation_aborted ? "cancelled" : e.what();
        }
      }));
  caller.poll();   // the caller now awaits the task
  pool.run_one();  // the task ends and queues its hand-back on the pool
  stop.emit(asio::cancellation_type::terminal);
  pool.run_one();  // the hand-back queues the caller's resumption
  caller.poll();   // the caller resumes, gets its result, ends at its next wait
  EXPECT_EQ(got, "done");
  EXPECT_EQ(ended, "cancelled");
  pool.restart();
  EXPECT_EQ(pool.poll(), 0u);
}

}  // namespace
}  // namespace kestrom
