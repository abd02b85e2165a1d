/*
 * Computes each retry wait from the current interval, grows the interval for the next call, and
 * ends the series at the time limit.
 */
#include "base/backoff.h"

namespace kestrom {

std::optional<std::chrono::nanoseconds> ExponentialBackoff::next_backoff(TimePoint now,
                                                                         double random) {
  const std::chrono::nanoseconds elapsed = now - start_;
  if (elapsed > settings_.max_elapsed_time) return std::nullopt;

  const double interval = static_cast<double>(current_interval_.count());
  const double delta = settings_.randomization_factor * interval;
  const double low = interval - delta;
  const double high = interval + delta;
  // With the defaults and a 500 ms interval, waits span 250 to 750 ms; random 0.5 gives about 500
  // ms.
  const auto wait =
      std::chrono::nanoseconds(static_cast<std::int64_t>(low + random * (high - low + 1.0)));

  const double ceiling = static_cast<double>(settings_.max_interval.count());
  // With the defaults, intervals from 40 s on jump to the 60 s ceiling.
  if (interval >= ceiling / settings_.multiplier) {
    current_interval_ = settings_.max_interval;
  } else {
    current_interval_ =
        std::chrono::nanoseconds(static_cast<std::int64_t>(interval * settings_.multiplier));
  }

  if (elapsed + wait > settings_.max_elapsed_time) return std::nullopt;
  return wait;
}

}  // namespace kestrom
