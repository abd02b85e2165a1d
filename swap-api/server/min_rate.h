#pragma once
// The minimum data rate a transfer (a request body coming in, an answer going out) is held to, on
// either protocol: from `grace` after its start on, the bytes moved must keep up with `rate`
// bytes/s counted from the start. Bytes ahead of that pace excuse at most `pause` of silence (the
// transfer's own inactivity time-out), so that a fast start cannot buy a trickle that holds the
// transfer's memory for hours. A rate of 0 checks nothing.

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace kestrom::api {

class MinRate {
 public:
  using Clock = std::chrono::steady_clock;

  MinRate(std::size_t rate, std::chrono::milliseconds grace, std::chrono::milliseconds pause,
          Clock::time_point start = Clock::now())
      : rate_(rate), pause_(std::max(pause, grace)), grace_end_(start + grace), paced_(start) {}

  // `bytes` more moved, at `now`.
  void add(std::size_t bytes, Clock::time_point now = Clock::now()) {
    if (rate_ == 0) return;
    const auto ahead = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate_)));
    paced_ = std::min(paced_ + ahead, now + pause_);
  }

  // The transfer was held back by the server for `held` (it could not move): that time counts
  // for neither side.
  void shift(Clock::duration held) {
    grace_end_ += held;
    paced_ += held;
  }

  // When the transfer falls below the rate unless more bytes move before.
  Clock::time_point deadline() const {
    return rate_ == 0 ? Clock::time_point::max() : std::max(grace_end_, paced_);
  }

 private:
  std::size_t rate_;
  Clock::duration pause_;
  Clock::time_point grace_end_;
  Clock::time_point paced_;  // when the bytes moved so far would have been due at the rate
};

}  // namespace kestrom::api
