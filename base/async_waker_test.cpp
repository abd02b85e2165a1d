#include "base/async_waker.h"

#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace kestrom {
namespace {

// A wake-up from another thread races the destruction of the waiter's event loop, at the moment
// the waiter has been woken once but not yet resumed (so it still counts as waiting). The loop's
// teardown and the late wake-up must not meet in the loop's queue, and nothing may be left behind.
TEST(AsyncWaker, AWakeUpRacingTheLoopsDestructionTouchesNeitherLoopNorWaiter) {
  for (int round = 0; round < 300; ++round) {
    AsyncWaker waker;
    int resumed = 0;
    auto io = std::make_unique<boost::asio::io_context>();
    boost::asio::co_spawn(
        *io,
        [&]() -> boost::asio::awaitable<void> {
          for (;;) {
            co_await waker.wait();
            ++resumed;
          }
        },
        boost::asio::detached);
    io->poll();
    waker.wake();
    io->run_one();  // delivers the wake-up; the waiter's resumption is queued, not run
    std::thread late([&waker] {
      for (int i = 0; i < 3; ++i) waker.wake();
    });
    io.reset();
    late.join();
    EXPECT_LE(resumed, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace kestrom
