#pragma once
// The time source of the market-data client: its timers, its back-off sleeps and the wall
// clock of its staleness test. Tests give it a clock they move by hand.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kestrom::core {

class ClientClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~ClientClock() = default;

  virtual TimePoint now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  // Returns once `deadline` has come on this clock, `cv` is notified, or spuriously; `lock`
  // holds the mutex that guards what `cv` announces.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline) = 0;
  // Sleeps for `duration`, or less when a stop is requested.
  virtual void sleep_for(Duration duration, std::stop_token stop) = 0;
};

// The machine's steady and wall clocks.
ClientClock& system_client_clock();

}  // namespace kestrom::core
