#include "core/router/background.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "base/exception_text.h"
#include "base/log.h"
#include "common/client_extension.h"
#include "core/market_data/client_clock.h"
#include "core/market_data/orvane_client.h"
#include "core/metrics/thread_pool_metrics.h"
#include "core/price_tracker_task.h"
#include "core/route/market_information_task.h"
#include "core/router/add_markets.h"
#include "core/router/update_pass.h"
#include "core/slippage/token_categories_refresh.h"
#include "core/swap_transaction/blockhash_provider.h"

// g++ 12 takes the coroutine frames' own operator new and delete, inlined here, for a mismatched
// pair (a false positive of -Wmismatched-new-delete on coroutines with by-value parameters).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::core {

namespace asio = boost::asio;

void StartedLatch::signal() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

bool StartedLatch::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void StartedLatch::wait() const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return set_; });
}

bool StartedLatch::wait_for(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return set_; });
}

namespace {

// How a task ended: the exception it threw, or its return.
std::string ending_reason(const std::exception_ptr& error) {
  return error ? exception_text(error) : "it returned";
}

}  // namespace

class BackgroundRuntime {
 public:
  BackgroundRuntime(std::size_t workers, BackgroundTaskEnded task_ended)
      : work_(asio::make_work_guard(io_)), blocking_(1), task_ended_(std::move(task_ended)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }

  // Cancels every task, lets the runtime run until they have ended (so that no request in flight
  // still refers to it), then joins every thread: the workers, the blocking pool, the market-data
  // client's.
  ~BackgroundRuntime() {
    stop_.request_stop();
    if (orvane_.joinable()) orvane_.request_stop();
    cancel_all();
    work_.reset();
    for (auto& thread : threads_) thread.join();
    blocking_.join();
    if (orvane_.joinable()) orvane_.join();
  }

  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // The stop of the background work, for what blocks the background thread.
  std::stop_token stop_token() const { return stop_.get_token(); }
  void request_stop() { stop_.request_stop(); }

  // A task that ended before the background work was stopped: the first is logged and reported
  // (or ends the process), the others are left unsaid.
  void task_ended(std::string_view name, std::string_view reason) {
    if (stop_.stop_requested() || ended_.exchange(true)) return;
    KLOG_ERROR(ROUTER_LOG_TARGET, "Background task \"{}\" ended: {}", name, reason);
    if (task_ended_) {
      task_ended_(name, reason);
      return;
    }
    std::fflush(nullptr);
    std::_Exit(1);
  }

  // Runs `task` on a strand of its own, cancellable by the runtime's stop; its end before the
  // stop is reported under `name`.
  void spawn(std::string_view name, asio::awaitable<void> task) {
    auto strand = asio::make_strand(io_);
    auto signal = std::make_shared<asio::cancellation_signal>();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back({strand, signal});
    }
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(
                       signal->slot(), [this, name = std::string(name)](std::exception_ptr error) {
                         task_ended(name, ending_reason(error));
                       }));
  }

  // Runs the market-data client on a thread of its own; its hand-overs run add_markets on the
  // runtime and wait for it, or give up when the client is stopped.
  void start_orvane_client(const Router& router) {
    orvane_ = std::jthread([this, router](std::stop_token stop) {
      AddMarkets add =
          [this, router,
           stop](std::vector<ServiceMarket> markets) -> Result<std::vector<ServiceMarket>> {
        auto future =
            asio::co_spawn(io_, add_markets(router, std::move(markets)), asio::use_future);
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
          if (stop.stop_requested()) return fail("Router background work stopped");
        }
        try {
          return future.get();
        } catch (...) {
          return fail("Router background work stopped");
        }
      };
      std::string reason = "it returned";
      try {
        run_orvane_client(router.orvane_client_settings, std::move(add), system_client_clock(),
                          stop);
      } catch (...) {
        reason = ending_reason(std::current_exception());
      }
      if (!stop.stop_requested()) task_ended("market-data client", reason);
    });
  }

 private:
  struct Task {
    asio::strand<asio::io_context::executor_type> strand;
    std::shared_ptr<asio::cancellation_signal> signal;
  };

  void cancel_all() {
    std::lock_guard lock(mutex_);
    for (const Task& task : tasks_) {
      asio::post(task.strand,
                 [signal = task.signal] { signal->emit(asio::cancellation_type::terminal); });
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  asio::thread_pool blocking_;
  std::mutex mutex_;
  std::vector<Task> tasks_;
  std::jthread orvane_;
  std::stop_source stop_;
  BackgroundTaskEnded task_ended_;
  std::atomic<bool> ended_ = false;
};

namespace {

asio::awaitable<void> report_thread_pool_metrics(
    std::shared_ptr<metrics::ThreadPoolMetrics> metrics) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    metrics::log_thread_pool_metrics(*metrics);
    metrics->reset_max_wait();
    timer.expires_after(THREAD_POOL_METRICS_PERIOD);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

asio::awaitable<void> run_router_background_tasks(Router router,
                                                  std::shared_ptr<StartedLatch> blockhash_ready,
                                                  BackgroundTaskHooks hooks,
                                                  BackgroundRuntime& runtime) {
  // 1. The market-data client (it ends at once without settings).
  if (router.orvane_client_settings && !router.orvane_client_settings->url.empty()) {
    runtime.start_orvane_client(router);
  }
  // 2. The blockhash provider, which signals the start-up once its first attempt has ended.
  if (router.blockhash_provider) {
    BlockhashProvider provider = *router.blockhash_provider;
    provider.on_ready = [blockhash_ready] { blockhash_ready->signal(); };
    runtime.spawn("blockhash provider", blockhash_provider_loop(std::move(provider)));
  } else {
    blockhash_ready->signal();
  }
  // 3. The token-category refresh.
  constexpr std::string_view REFRESH = "token-category refresh";
  if (hooks.token_categories_refresh) {
    runtime.spawn(REFRESH, hooks.token_categories_refresh(router));
  } else if (router.dynamic_slippage_range_picker) {
    runtime.spawn(REFRESH, token_categories_refresh_task(router.dynamic_slippage_range_picker));
  }
  // 4. The market information of the real-time slippage service, only with its address.
  if (router.qwex_url) {
    runtime.spawn("market information",
                  hooks.market_information
                      ? hooks.market_information(router, *router.qwex_url)
                      : get_market_information(*router.qwex_url, router.route_search_maps));
  }
  // The pool updates.
  if (router.yellowstone_grpc_config) {
    if (hooks.geyser_updates) {
      auto streams = hooks.geyser_updates(
          router,
          [&runtime](std::string_view name, asio::awaitable<void> task) {
            runtime.spawn(name, std::move(task));
          },
          runtime.stop_token());
      runtime.task_ended("geyser account streams",
                         streams ? "they returned" : streams.error().full_message());
      co_return;
    }
    KLOG_WARN(ROUTER_LOG_TARGET, "No geyser account feed was given; running in poll mode instead");
  }
  co_await run_poll_loop(router);
}

void router_background_thread(Router router, std::shared_ptr<StartedLatch> blockhash_ready,
                              BackgroundTaskHooks hooks, std::stop_token stop) {
  BackgroundRuntime runtime(router.update_thread_count, hooks.task_ended);
  {
    // The thread's own loop, on which the driver of the pool updates runs. A stop cancels the
    // driver, which ends at its next wait; the loop then has no more work and returns.
    asio::io_context driver;
    asio::cancellation_signal cancel_driver;

    if (router.thread_pool_metrics) {
      runtime.spawn("thread-pool metrics reporter",
                    report_thread_pool_metrics(router.thread_pool_metrics));
    }
    if (router.price_tracker) {
      PriceTrackerTaskHandles handles;
      handles.price_tracker = router.price_tracker;
      handles.amm_key_to_amm_map =
          std::shared_ptr<const AmmMap>(router.amm_key_to_amm_map, &router.amm_key_to_amm_map->map);
      handles.amm_key_to_amm_metadata_map = router.amm_key_to_amm_metadata_map;
      handles.token_route_segments = router.token_route_segments;
      handles.dynamic_slippage_range_picker = router.dynamic_slippage_range_picker;
      handles.rpc_client = std::make_shared<common::RpcBatchedAccountFetcher>(router.rpc_client);
      runtime.spawn("price tracker", price_tracker_task(std::move(handles), PRICE_TRACKER_PERIOD,
                                                        runtime.blocking_executor()));
    }
    if (!stop.stop_requested()) {
      // The poll loop runs for ever; the geyser driver reports its own end.
      asio::co_spawn(
          driver,
          run_router_background_tasks(std::move(router), std::move(blockhash_ready),
                                      std::move(hooks), runtime),
          asio::bind_cancellation_slot(cancel_driver.slot(), [&runtime](std::exception_ptr error) {
            runtime.task_ended("pool updates", ending_reason(error));
          }));
      // Registered after the spawn, so that its emission is queued after the driver started.
      std::stop_callback on_stop(stop, [&] {
        runtime.request_stop();
        asio::post(driver, [&] { cancel_driver.emit(asio::cancellation_type::terminal); });
      });
      driver.run();
    }
  }
  // The runtime cancels its tasks and joins its threads as it goes.
}

}  // namespace kestrom::core
