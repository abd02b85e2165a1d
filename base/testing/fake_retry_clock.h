#pragma once
// A RetryClock for tests: sleeping advances its time at once and records the wait; the random
// draw is fixed.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/retry.h"

namespace kestrom::testing {

class FakeRetryClock final : public RetryClock {
 public:
  explicit FakeRetryClock(double draw = 0.5) : draw_(draw) {}

  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  boost::asio::awaitable<bool> sleep(std::chrono::nanoseconds duration) override {
    bool woke = true;
    {
      std::lock_guard lock(mutex_);
      if (sleeps_.size() >= sleep_limit_) {
        woke = false;
      } else {
        now_ += duration;
        sleeps_.push_back(duration);
      }
    }
    co_return woke;
  }
  // Sleeps after the first `count` report cancellation (to end loops that run for ever).
  void cancel_sleeps_after(std::size_t count) {
    std::lock_guard lock(mutex_);
    sleep_limit_ = count;
  }
  double uniform() override { return draw_; }

  void advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  double draw_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::size_t sleep_limit_ = static_cast<std::size_t>(-1);
};

}  // namespace kestrom::testing
