/*
 * The real ClientClock uses the steady clock for timers and the system clock for wall readings,
 * and waits that return on deadline, notification or stop request.
 */
#include "core/market_data/client_clock.h"

namespace kestrom::core {
namespace {

class SystemClientClock final : public ClientClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override {
    return std::chrono::system_clock::now();
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
  void sleep_for(Duration duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // The predicate never holds, so the wait ends only when the duration runs out or a stop is
    // requested. The local mutex exists only to satisfy the wait's signature.
    cv.wait_for(lock, stop, duration, [] { return false; });
  }
};

}  // namespace

ClientClock& system_client_clock() {
  static SystemClientClock clock;
  return clock;
}

}  // namespace kestrom::core
