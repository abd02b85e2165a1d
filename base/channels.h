#pragma once
// Channels between threads and coroutines. Senders never wait and may be on any thread.
// Receivers wait either asynchronously (a coroutine on an Asio executor; cancellation ends the
// wait with an exception, as every Asio wait here does) or, for the broadcast channel, by
// blocking a thread until a message or a stop request arrives. Neither end is bound to an
// executor outside a wait, so both may outlive the event loops their waits ran on, and senders
// may send while such a loop is being destroyed (the waiting receiver then goes with it).
//
// - UnboundedChannel: many senders, one receiver, no capacity limit.
// - BroadcastChannel: every message goes to every receiver that existed when it was sent. It
//   keeps the latest `capacity` messages; a receiver that falls further behind is told how many
//   it lost and goes on with the oldest message still kept.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async_waker.h"

namespace kestrom {

template <class T>
class UnboundedChannel {
  struct State {
    std::mutex mutex;
    std::deque<T> queue;
    AsyncWaker waker;
  };

 public:
  class Sender {
   public:
    void send(T value) const {
      {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(value));
      }
      state_->waker.wake();
    }

   private:
    friend class UnboundedChannel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    std::optional<T> try_receive() {
      std::lock_guard lock(state_->mutex);
      if (state_->queue.empty()) return std::nullopt;
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }
    bool has_pending() const {
      std::lock_guard lock(state_->mutex);
      return !state_->queue.empty();
    }
    // Returns once a message is queued.
    boost::asio::awaitable<void> wait_pending() {
      while (!has_pending()) co_await state_->waker.wait();
    }
    boost::asio::awaitable<T> receive() {
      for (;;) {
        if (auto value = try_receive()) co_return std::move(*value);
        co_await wait_pending();
      }
    }

   private:
    friend class UnboundedChannel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

// What a broadcast receiver gets: a message, or the number of messages it lost by lagging.
template <class T>
struct BroadcastReceived {
  std::optional<T> value;
  std::uint64_t lagged = 0;
};

template <class T>
class BroadcastChannel {
  struct Waiter {
    AsyncWaker waker;
  };
  struct State {
    explicit State(std::size_t capacity) : capacity(capacity) {}
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<T> kept;           // the latest `capacity` messages
    std::uint64_t first_seq = 0;  // sequence number of kept.front()
    std::vector<std::shared_ptr<Waiter>> receivers;
  };

 public:
  class Receiver;

  // The sending end; copies share the channel.
  class Sender {
   public:
    explicit Sender(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

    // Delivers `value` to the current receivers; returns their number (0: nobody got it).
    std::size_t send(T value) const {
      std::vector<std::shared_ptr<Waiter>> receivers;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receivers.empty()) return 0;
        state_->kept.push_back(std::move(value));
        if (state_->kept.size() > state_->capacity) {
          state_->kept.pop_front();
          ++state_->first_seq;
        }
        receivers = state_->receivers;
      }
      state_->cv.notify_all();
      for (const auto& receiver : receivers) receiver->waker.wake();
      return receivers.size();
    }
    std::size_t receiver_count() const {
      std::lock_guard lock(state_->mutex);
      return state_->receivers.size();
    }
    // A receiver of the messages sent from now on.
    Receiver subscribe() const { return Receiver(state_); }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept
        : state_(std::move(other.state_)),
          waiter_(std::move(other.waiter_)),
          next_seq_(other.next_seq_) {}
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      std::erase(state_->receivers, waiter_);
    }

    // None when no message is waiting.
    std::optional<BroadcastReceived<T>> try_receive() {
      std::lock_guard lock(state_->mutex);
      return take_locked();
    }
    // Blocks until a message arrives or `stop` is requested (then none).
    std::optional<BroadcastReceived<T>> receive(std::stop_token stop) {
      std::unique_lock lock(state_->mutex);
      std::optional<BroadcastReceived<T>> out;
      state_->cv.wait(lock, stop, [&] { return (out = take_locked()).has_value(); });
      return out;
    }
    bool has_pending() const {
      std::lock_guard lock(state_->mutex);
      return next_seq_ < state_->first_seq + state_->kept.size();
    }
    // Returns once a message (or a loss) is waiting.
    boost::asio::awaitable<void> wait_pending() {
      while (!has_pending()) co_await waiter_->waker.wait();
    }
    boost::asio::awaitable<BroadcastReceived<T>> async_receive() {
      for (;;) {
        if (auto out = try_receive()) co_return std::move(*out);
        co_await waiter_->waker.wait();
      }
    }

   private:
    friend class Sender;
    explicit Receiver(std::shared_ptr<State> state)
        : state_(std::move(state)), waiter_(std::make_shared<Waiter>()) {
      std::lock_guard lock(state_->mutex);
      next_seq_ = state_->first_seq + state_->kept.size();
      state_->receivers.push_back(waiter_);
    }

    std::optional<BroadcastReceived<T>> take_locked() {
      const std::uint64_t end = state_->first_seq + state_->kept.size();
      if (next_seq_ >= end) return std::nullopt;
      if (next_seq_ < state_->first_seq) {
        BroadcastReceived<T> lost{std::nullopt, state_->first_seq - next_seq_};
        next_seq_ = state_->first_seq;
        return lost;
      }
      BroadcastReceived<T> out{state_->kept[next_seq_ - state_->first_seq], 0};
      ++next_seq_;
      return out;
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<Waiter> waiter_;
    std::uint64_t next_seq_ = 0;
  };
};

}  // namespace kestrom
