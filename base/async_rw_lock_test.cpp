#include "base/async_rw_lock.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace kestrom {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;

// A one-shot signal for coroutines on one io_context.
struct Gate {
  explicit Gate(asio::io_context& io) : timer(io, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> wait() {
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  void open() { timer.cancel(); }
  asio::steady_timer timer;
};

// Holds the lock (shared or exclusive) until its gate opens, noting when it got and left it.
asio::awaitable<void> hold(AsyncRwLock<int>& lock, bool exclusive, Gate& gate,
                           std::vector<std::string>& events, std::string name) {
  if (exclusive) {
    auto guard = co_await lock.write();
    events.push_back(name + " in");
    co_await gate.wait();
    events.push_back(name + " out");
  } else {
    auto guard = co_await lock.read();
    events.push_back(name + " in");
    co_await gate.wait();
    events.push_back(name + " out");
  }
}

TEST(AsyncRwLockTest, ReadersShareAndWaitersAreServedInArrivalOrder) {
  asio::io_context io;
  AsyncRwLock<int> lock(0);
  Gate r1_gate(io), r2_gate(io), w_gate(io), r3_gate(io);
  std::vector<std::string> events;
  // Two readers share; a writer queues behind them; a reader arriving after the writer waits
  // for it rather than joining the readers already in.
  asio::co_spawn(io, hold(lock, false, r1_gate, events, "r1"), asio::detached);
  asio::co_spawn(io, hold(lock, false, r2_gate, events, "r2"), asio::detached);
  asio::co_spawn(io, hold(lock, true, w_gate, events, "w"), asio::detached);
  asio::co_spawn(io, hold(lock, false, r3_gate, events, "r3"), asio::detached);
  io.poll();
  EXPECT_THAT(events, ElementsAre("r1 in", "r2 in"));
  EXPECT_FALSE(lock.try_read().has_value());  // a writer is queued
  EXPECT_FALSE(lock.try_write().has_value());

  r1_gate.open();
  io.poll();
  EXPECT_THAT(events, ElementsAre("r1 in", "r2 in", "r1 out"));
  r2_gate.open();
  io.poll();
  EXPECT_THAT(events, ElementsAre("r1 in", "r2 in", "r1 out", "r2 out", "w in"));
  w_gate.open();
  io.poll();
  EXPECT_THAT(events, ElementsAre("r1 in", "r2 in", "r1 out", "r2 out", "w in", "w out", "r3 in"));
  r3_gate.open();
  io.run();
  EXPECT_TRUE(lock.try_write().has_value());
}

TEST(AsyncRwLockTest, AWaiterResumesOnItsOwnExecutor) {
  asio::io_context holder_io, waiter_io;
  AsyncRwLock<int> lock(0);
  auto held = lock.try_write();
  ASSERT_TRUE(held.has_value());

  std::atomic<bool> on_own_thread = false;
  std::atomic<int> seen = -1;
  asio::co_spawn(
      waiter_io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await lock.read();
        on_own_thread = waiter_io.get_executor().running_in_this_thread();
        seen = *guard;
      },
      asio::detached);
  std::thread waiter_thread([&] { waiter_io.run(); });  // keeps running while the waiter waits

  asio::post(holder_io, [&] {
    **held = 7;
    held.reset();  // releases from the holder's thread
  });
  holder_io.run();
  waiter_thread.join();
  EXPECT_TRUE(on_own_thread);
  EXPECT_EQ(seen, 7);
}

TEST(AsyncRwLockTest, WritersExcludeEveryoneAcrossThreads) {
  struct Pair {
    long a = 0;
    long b = 0;
  };
  AsyncRwLock<Pair> lock;
  asio::thread_pool pool(4);
  std::atomic<int> torn_reads = 0;
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          {
            auto guard = co_await lock.write();
            ++guard->a;
            std::this_thread::yield();
            ++guard->b;
          }
          auto guard = co_await lock.read();
          if (guard->a != guard->b) ++torn_reads;
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(torn_reads, 0);
  auto guard = lock.try_read();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ((*guard)->a, kTasks);
  EXPECT_EQ((*guard)->b, kTasks);
}

// A wait that ends without returning leaves no trace: queued, it leaves the queue (letting in the
// readers queued behind a writer); granted but not yet resumed, it gives the lock back. Waits end
// so by cancellation and by the teardown of their event loop, which the lock outlives.
TEST(AsyncRwLockTest, AWaitThatEndsUnreturnedLeavesTheLockUsable) {
  const auto read_on = [](asio::io_context& io, AsyncRwLock<int>& lock, bool& got,
                          asio::cancellation_slot slot = {}) {
    asio::co_spawn(
        io,
        [lock = &lock, got = &got]() -> asio::awaitable<void> {
          auto guard = co_await lock->read();
          *got = true;
        },
        asio::bind_cancellation_slot(slot, asio::detached));
  };
  for (const bool granted : {false, true}) {
    SCOPED_TRACE(granted ? "event loop destroyed after the grant, before the resumption"
                         : "event loop destroyed while queued");
    AsyncRwLock<int> lock(0);
    auto held = lock.try_write();
    bool got = false;
    {
      asio::io_context io;
      read_on(io, lock, got);
      io.poll();
      if (granted) held.reset();  // the reader's wake-up waits on the loop
    }
    held.reset();
    EXPECT_FALSE(got);
    EXPECT_TRUE(lock.try_write().has_value());
  }
  {
    SCOPED_TRACE("queued writer cancelled");
    asio::io_context io;
    AsyncRwLock<int> lock(0);
    auto reading = lock.try_read();
    asio::cancellation_signal cancel;
    bool wrote = false;
    bool later_read = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto guard = co_await lock.write();
          wrote = true;
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    read_on(io, lock, later_read);
    io.poll();
    EXPECT_FALSE(later_read);  // queued behind the writer
    cancel.emit(asio::cancellation_type::terminal);
    io.run();
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(later_read);
    reading.reset();
    EXPECT_TRUE(lock.try_write().has_value());
  }
}

}  // namespace
}  // namespace kestrom
