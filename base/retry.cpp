/*
 * Supplies the production RetryClock: steady-clock time, a timer-based sleep on the awaiting
 * coroutine's executor, and uniform draws, all from one shared instance.
 */
#include "base/retry.h"

#include <random>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrom {
namespace {

namespace asio = boost::asio;

class RealRetryClock final : public RetryClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  asio::awaitable<bool> sleep(std::chrono::nanoseconds duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(duration);
    // as_tuple hands back a failed wait as an error code instead of throwing, so a cancelled wait
    // returns false.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  double uniform() override {
    // Each thread has its own generator, seeded once, so threads sharing the clock never share
    // generator state.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
  }
};

}  // namespace

RetryClock& RetryClock::real() {
  static RealRetryClock clock;
  return clock;
}

}  // namespace kestrom
