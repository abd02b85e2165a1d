#pragma once
// Retrying asynchronous work under an exponential back-off. The clock, the sleep and the random
// draw come from a RetryClock, so that tests run the policy without waiting.
//
//   Result<Answer> answer = co_await retry_with_backoff<Answer>(
//       BackoffSettings::with_limit(10s), RetryClock::real(), [&] { return fetch(); });

#include <chrono>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/backoff.h"
#include "base/error.h"

namespace kestrom {

class RetryClock {
 public:
  virtual ~RetryClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Completes after `duration`; false when the wait was cancelled.
  virtual boost::asio::awaitable<bool> sleep(std::chrono::nanoseconds duration) = 0;
  // A draw from [0, 1).
  virtual double uniform() = 0;

  // The monotonic clock, a timer on the caller's executor and a thread-local generator.
  static RetryClock& real();
};

// Runs `attempt` (a callable returning awaitable<Result<T>>) until it succeeds or the back-off
// hands out no further wait; then the last attempt's error is the result. Every failure is
// retried. A cancelled wait ends the retries with "Retry cancelled".
template <class T, class Attempt>
boost::asio::awaitable<Result<T>> retry_with_backoff(BackoffSettings settings, RetryClock& clock,
                                                     Attempt attempt) {
  ExponentialBackoff backoff(settings, clock.now());
  for (;;) {
    Result<T> result = co_await attempt();
    if (result) co_return result;
    const auto wait = backoff.next_backoff(clock.now(), clock.uniform());
    if (!wait) co_return result;
    if (!co_await clock.sleep(*wait)) co_return fail("Retry cancelled");
  }
}

}  // namespace kestrom
