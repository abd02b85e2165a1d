#pragma once
// A channel that carries one value from any thread to one awaiting coroutine. The sender may
// finish after the receiver, its coroutine or its event loop is gone, or while that loop is
// being destroyed: it then only finds the receiver gone (send answers false) or wakes nobody,
// and touches no executor. A sender dropped unsent closes the channel, which the receiver sees
// as "channel closed".

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async_waker.h"
#include "base/error.h"

namespace kestrom {

template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;  // the sender went without sending
    bool receiver_gone = false;
    AsyncWaker waker;
  };

 public:
  class Sender {
   public:
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    ~Sender() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->value || state_->closed) return;
        state_->closed = true;
      }
      state_->waker.wake();
    }

    // Whether the receiver has gone (its coroutine ended or was cancelled): a value sent now
    // would be refused, so work done only to produce it can be skipped.
    bool receiver_gone() const {
      std::lock_guard lock(state_->mutex);
      return state_->receiver_gone;
    }

    // Hands `value` over; false when the receiver is gone or a value was sent already.
    bool send(T value) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone || state_->value || state_->closed) return false;
        state_->value.emplace(std::move(value));
      }
      state_->waker.wake();
      return true;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
    }

    // The value once sent; "channel closed" when the sender went without sending or the value
    // was taken already.
    boost::asio::awaitable<Result<T>> receive() {
      for (;;) {
        {
          std::lock_guard lock(state_->mutex);
          if (state_->value) {
            Result<T> out(std::in_place, std::move(*state_->value));
            state_->value.reset();
            state_->closed = true;
            co_return out;
          }
          if (state_->closed) co_return fail("channel closed");
        }
        co_await state_->waker.wait();
      }
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace kestrom
