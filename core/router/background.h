#pragma once
// The router's background work: one thread of its own with a runtime of `update_thread_count`
// workers, running the thread-pool metrics reporter, the price tracker, the market-data client,
// the blockhash provider, the token-category refresh and (with a slippage service) the
// market-information task, while the thread itself drives the pool updates.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/router/router.h"

namespace kestrom::core {

// The started signal: set once, and a wait that begins after it was set returns at once, so an
// early signal is never lost.
class StartedLatch {
 public:
  void signal();
  bool is_set() const;
  void wait() const;
  // False when `timeout` passed unsignalled.
  bool wait_for(std::chrono::steady_clock::duration timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

// Long-running tasks of other parts of the system that the background work starts when given:
// the token-category refresh (every 300 s; without a hook token_categories_refresh_task feeds
// the router's range picker) and the market-information task of the real-time slippage service
// (started only when the router has a `qwex_url`; without a hook the router's own
// market-information refresh runs). Each is started once, on the background runtime, and
// runs until that runtime stops.
//
// The geyser-mode driver runs in place of the poll loop when the router has geyser settings:
// it is handed the router, a way to start named tasks on the background runtime and the stop of
// the background work, and blocks the background thread until that stop, or fails.
//
// Every task of the background work runs for as long as the process, until the work is stopped.
// One that ends before (returns, throws, or the geyser driver returns or fails) leaves the pools
// or caches it keeps fresh without updates, so it is logged at error as
// "Background task \"<name>\" ended: <reason>" and `task_ended` is called, once for the first
// such task; without `task_ended` the process ends at once with status 1.
using BackgroundSpawn = std::function<void(std::string_view name, boost::asio::awaitable<void>)>;
using BackgroundTaskEnded = std::function<void(std::string_view name, std::string_view reason)>;
struct BackgroundTaskHooks {
  std::function<boost::asio::awaitable<void>(Router)> token_categories_refresh;
  std::function<boost::asio::awaitable<void>(Router, std::string qwex_url)> market_information;
  std::function<Result<void>(Router, BackgroundSpawn, std::stop_token)> geyser_updates;
  BackgroundTaskEnded task_ended;
};

// Period of the thread-pool metrics report.
inline constexpr std::chrono::seconds THREAD_POOL_METRICS_PERIOD{5};

// Runs on the calling thread (start-up gives it one of its own) until `stop` is requested, or,
// in poll mode, for ever (the poll loop ends the process on a failed pass); in geyser mode it
// also returns, after reporting it, when the geyser driver returns by itself. `blockhash_ready` is
// signalled once the blockhash provider's first attempt has ended. On a stop the runtime's work
// is stopped and every thread it started is joined before anything they use is destroyed.
void router_background_thread(Router router, std::shared_ptr<StartedLatch> blockhash_ready,
                              BackgroundTaskHooks hooks = {}, std::stop_token stop = {});

// The background runtime's threads and what runs beside them; owned by router_background_thread.
class BackgroundRuntime;

// Starts, detached on `runtime`, the market-data client (on a thread of its own: it blocks), the
// blockhash provider and the hooks' tasks, then drives the pool updates in place: the geyser
// driver in geyser mode (until the background work stops), else the poll loop (for ever).
boost::asio::awaitable<void> run_router_background_tasks(
    Router router, std::shared_ptr<StartedLatch> blockhash_ready, BackgroundTaskHooks hooks,
    BackgroundRuntime& runtime);

}  // namespace kestrom::core
