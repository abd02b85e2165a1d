#pragma once
// Exponential back-off for retried network work: waits drawn around an interval that grows by a
// multiplier up to a ceiling, until a limit on the total time since the first attempt is reached.

#include <chrono>
#include <optional>

namespace kestrom {

struct BackoffSettings {
  std::chrono::nanoseconds initial_interval = std::chrono::milliseconds(500);
  // Every wait is drawn between (1 - f) and (1 + f) times the current interval.
  double randomization_factor = 0.5;
  double multiplier = 1.5;
  std::chrono::nanoseconds max_interval = std::chrono::seconds(60);
  // No wait is handed out that would end more than this after the policy's start.
  std::chrono::nanoseconds max_elapsed_time = std::chrono::seconds(900);

  // The settings above with another limit on the total time.
  static BackoffSettings with_limit(std::chrono::nanoseconds limit) {
    BackoffSettings settings;
    settings.max_elapsed_time = limit;
    return settings;
  }
};

class ExponentialBackoff {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ExponentialBackoff(const BackoffSettings& settings, TimePoint start)
      : settings_(settings), current_interval_(settings.initial_interval), start_(start) {}

  // The wait before the next attempt, or none once the limit is reached. `random` is a draw
  // from [0, 1).
  std::optional<std::chrono::nanoseconds> next_backoff(TimePoint now, double random);

  std::chrono::nanoseconds current_interval() const { return current_interval_; }

 private:
  BackoffSettings settings_;
  std::chrono::nanoseconds current_interval_;
  TimePoint start_;
};

}  // namespace kestrom
