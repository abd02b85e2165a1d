#pragma once
// Wakes one waiting coroutine from any thread. A wake-up that comes while nobody waits is kept
// (at most one), so a waiter that checks its condition before waiting never misses one; a kept
// wake-up may be stale, so waiters check their condition again after each wait.
//
// Nothing here is bound to an executor between waits: each wait makes its own channel on the
// waiting coroutine's executor, and that channel lives in the coroutine's frame and in wake-ups
// posted to that executor. So the waker, and whatever owns it, may outlive the executors its
// waits ran on; a wake-up after the waiter's coroutine or its event loop is gone touches neither.
// One coroutine waits at a time.

#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrom {

class AsyncWaker {
 public:
  AsyncWaker() = default;
  AsyncWaker(const AsyncWaker&) = delete;
  AsyncWaker& operator=(const AsyncWaker&) = delete;

  // Returns at the next wake-up, or at once for a kept one. Cancellable like every Asio wait.
  boost::asio::awaitable<void> wait() {
    auto channel = std::make_shared<Channel>(co_await boost::asio::this_coro::executor, 1);
    {
      std::lock_guard lock(mutex_);
      if (std::exchange(woken_, false)) co_return;
      waiting_ = channel;
    }
    // Forgets the channel however the wait ends, before the frame lets go of it.
    struct Disarm {
      AsyncWaker& waker;
      ~Disarm() {
        std::lock_guard lock(waker.mutex_);
        waker.waiting_.reset();
      }
    } disarm{*this};
    co_await channel->async_receive(boost::asio::use_awaitable);
  }

  void wake() {
    std::lock_guard lock(mutex_);
    if (!waiting_) {
      woken_ = true;
      return;
    }
    // Posted, never completed inline: the waiter may run on this very thread and would resume
    // under the lock. The posted handler keeps the channel, so the channel ends on the waiter's
    // event loop (run or torn down), never on the waking thread.
    boost::asio::post(waiting_->get_executor(), [channel = waiting_] {
      (void)channel->try_send(boost::system::error_code{});
    });
  }

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  std::mutex mutex_;
  std::shared_ptr<Channel> waiting_;  // set while a coroutine waits
  bool woken_ = false;
};

}  // namespace kestrom
