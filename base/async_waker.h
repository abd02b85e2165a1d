#pragma once
// Wakes one waiting coroutine from any thread. A wake-up that comes while nobody waits is kept
// (at most one), so a waiter that checks its condition before waiting never misses one; a kept
// wake-up may be stale, so waiters check their condition again after each wait.
//
// Nothing here is bound to an executor between waits: each wait makes its own channel on the
// waiting coroutine's executor, and that channel lives in the coroutine's frame and in wake-ups
// posted to that executor. A wake-up is posted only while the waiter's event loop (its execution
// context) has not begun to shut down; once it has, the wake-up is dropped, as the waiter goes
// with the loop. So the waker, and whatever owns it, may outlive the executors its waits ran on,
// and may be woken from any thread while such a loop is being destroyed: a wake-up then touches
// neither the waiter's coroutine nor its event loop. One coroutine waits at a time.

#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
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
    auto executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<Gate> gate = boost::asio::use_service<GateService>(
                                     boost::asio::query(executor, boost::asio::execution::context))
                                     .gate();
    auto channel = std::make_shared<Channel>(std::move(executor), 1);
    {
      std::lock_guard lock(mutex_);
      if (std::exchange(woken_, false)) co_return;
      waiting_ = channel;
      waiting_gate_ = std::move(gate);
    }
    // Forgets the channel however the wait ends, before the frame lets go of it.
    struct Disarm {
      AsyncWaker& waker;
      ~Disarm() {
        std::lock_guard lock(waker.mutex_);
        waker.waiting_.reset();
        waker.waiting_gate_.reset();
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
    // event loop (run or torn down), never on the waking thread. Posted under the gate's lock:
    // a shutdown that follows finds the handler in the loop's queue and destroys it there.
    std::lock_guard gate_lock(waiting_gate_->mutex);
    if (waiting_gate_->shut_down) return;
    boost::asio::post(waiting_->get_executor(), [channel = waiting_] {
      (void)channel->try_send(boost::system::error_code{});
    });
  }

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // Whether an execution context still takes work; shared with the wakers of its waiters.
  struct Gate {
    std::mutex mutex;
    bool shut_down = false;
  };

  // One gate per execution context, closed as the context shuts its services down. The context
  // shuts down newer services first, so the gate closes before the context's scheduler drops
  // its queue (the scheduler is the context's first service).
  class GateService final : public boost::asio::execution_context::service {
   public:
    static inline boost::asio::execution_context::id id;
    explicit GateService(boost::asio::execution_context& context)
        : boost::asio::execution_context::service(context), gate_(std::make_shared<Gate>()) {}
    const std::shared_ptr<Gate>& gate() const { return gate_; }

   private:
    void shutdown() override {
      std::lock_guard lock(gate_->mutex);
      gate_->shut_down = true;
    }
    std::shared_ptr<Gate> gate_;
  };

  std::mutex mutex_;
  std::shared_ptr<Channel> waiting_;    // set while a coroutine waits
  std::shared_ptr<Gate> waiting_gate_;  // the gate of that coroutine's execution context
  bool woken_ = false;
};

}  // namespace kestrom
