/*
 * Turns the parsed options into the router's construction settings and then starts the router.
 * `router_new_input` reads the options in a fixed order and stops at the first failure, so the log
 * lines printed before a failure show how far it got. `start_router` awaits `router_new` and
 * launches a `std::jthread` that runs the background work. It then polls a shared started latch on
 * an asio timer until the latch is set. A `Failure` record, guarded by a mutex, is written by the
 * background side's `task_ended` hook and read by the waiting coroutine; the first message it
 * finds ends the start-up.
 */
#include "swap-api/startup/start_router.h"

#include <chrono>
#include <mutex>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/duration_text.h"
#include "base/log.h"
#include "core/account_updates/start_geyser_updates.h"
#include "core/slippage/token_categories_refresh.h"
#include "core/slippage/token_category_documents.h"
#include "swap-api/startup/option_interpretation.h"
#include "swap-api/startup/thread_sizing.h"

namespace kestrom::api {

namespace {
constexpr std::string_view TARGET = "kestrom_swap_api";
// How often the start-up looks at the started signal while it waits without blocking a worker.
constexpr std::chrono::milliseconds STARTED_POLL{10};
}  // namespace

Result<core::RouterNewInput> router_new_input(const Config& config) {
  // An empty optional means no geyser settings, so the router polls instead. A failure here
  // returns before anything is logged.
  auto geyser = KESTROM_TRY(yellowstone_grpc_config(config));
  if (!geyser) {
    KLOG_WARN(TARGET, "Running in poll mode, this mode is not recommended");
  } else if (geyser->compression_encoding == CompressionEncoding::Zstd) {
    KLOG_WARN(TARGET,
              "Yellowstone gRPC compression zstd is not available in this build; geyser requests "
              "are sent uncompressed");
  }
  core::RouterNewInput input;
  input.yellowstone_grpc_config = std::move(geyser);
  // Options are parsed in this order: mints, market cache, included dexes, excluded dexes. A bad
  // mint entry therefore fails before the market-source line is logged, and a bad dex id fails
  // after it.
  input.filter_markets_with_mints =
      KESTROM_TRY(program_id_set("--filter-markets-with-mints", config.filter_markets_with_mints));
  input.rpc_url = config.rpc_url;
  input.secondary_rpc_urls = config.secondary_rpc_urls;
  // With {16, 2, 4} this is (16 - 2) - 4 = 10.
  input.thread_pool_size = cpu_bound_pool_size(config.thread_config);
  input.market_cache_kind =
      KESTROM_TRY(resolve_market_cache_kind(config.market_cache, config.market_mode));
  const auto include = KESTROM_TRY(program_id_set("--dex-program-ids", config.dex_program_ids));
  const auto exclude =
      KESTROM_TRY(program_id_set("--exclude-dex-program-ids", config.exclude_dex_program_ids));
  // Both sets are parsed before this call. Setting both fails here with "Cannot set dexes and
  // exclude dexes at the same time".
  input.program_id_selection = KESTROM_TRY(core::build_dexes_selection(include, exclude));
  input.qwex_url = config.qwex_url;
  // This line is logged only once every option has parsed, so a failed start-up never prints a
  // pool size.
  KLOG_INFO(TARGET, "Running router with {} threads in the CPU bound work thread pool",
            input.thread_pool_size);
  input.snapshot_poll_interval_ms = config.snapshot_poll_interval_ms;
  input.update_thread_count = config.thread_config.update_thread_count;
  input.enable_external_amm_loading = config.enable_external_amm_loading;
  input.disable_swap_cache_loading = config.disable_swap_cache_loading;
  input.allow_circular_arbitrage = config.allow_circular_arbitrage;
  input.enable_deprecated_indexed_route_maps =
      config.api_config.enable_deprecated_indexed_route_maps;
  input.enable_new_dexes = config.api_config.enable_new_dexes;
  // The published category documents first, else the compiled-in ones.
  input.fetch_token_categories = [] { return core::fetch_token_categories(); };
  // A function pointer to the compiled-in documents, used as the fallback.
  input.default_token_categories = &core::default_token_categories;
  return input;
}

boost::asio::awaitable<Result<StartedRouter>> start_router(Config config,
                                                           BackgroundFailed background_failed) {
  // A steady clock keeps the load time unaffected by changes to the wall clock.
  const auto started_at = std::chrono::steady_clock::now();
  KLOG_INFO(TARGET, "Loading Kestrom router...");
  auto input = router_new_input(config);
  // Errors are passed on unchanged, and no thread has been started yet.
  if (!input) co_return std::unexpected(std::move(input).error());
  auto router = co_await core::router_new(std::move(*input));
  if (!router) co_return std::unexpected(std::move(router).error());
  KLOG_INFO(TARGET, "Loaded Kestrom router in {}",
            duration_text(std::chrono::steady_clock::now() - started_at));

  KLOG_INFO(TARGET, "Starting Kestrom router background thread...");
  // Both the thread and this coroutine hold the latch. The shared ownership keeps it alive
  // whichever of the two finishes first.
  auto started = std::make_shared<core::StartedLatch>();
  // The hook writes on the background side while the coroutine reads, hence the mutex. A later
  // task end overwrites an earlier message.
  struct Failure {
    std::mutex mutex;
    std::optional<std::string> message;
  };
  auto failure = std::make_shared<Failure>();
  core::BackgroundTaskHooks hooks;
  hooks.geyser_updates = [](core::Router router, core::BackgroundSpawn spawn,
                            std::stop_token geyser_stop) {
    return core::start_geyser_updates(std::move(router), std::move(spawn), std::move(geyser_stop));
  };
  // The hook captures `failure` by shared pointer so the record outlives the coroutine. The
  // callback runs after the lock is released, so the mutex is never held during it.
  hooks.task_ended = [failure, background_failed = std::move(background_failed)](
                         std::string_view name, std::string_view reason) {
    auto message = fmt::format("Router background task \"{}\" ended: {}", name, reason);
    {
      std::lock_guard lock(failure->mutex);
      failure->message = message;
    }
    // A default-constructed (empty) callback is skipped; the message is still recorded for the
    // wait loop.
    if (background_failed) background_failed(std::move(message));
  };
  // The lambda takes a `std::stop_token`, so `jthread` passes its own. Destroying `background` on
  // an early `co_return` requests a stop and joins, so the failing return waits for the thread to
  // end.
  std::jthread background(
      [router = *router, started, hooks = std::move(hooks)](std::stop_token stop) mutable {
        core::router_background_thread(router, started, std::move(hooks), std::move(stop));
      });
  // The timer uses the coroutine's executor, so each wait yields instead of blocking a worker.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // The failure is checked before each sleep. A task that ends after the latch is set reaches only
  // `background_failed`, not this loop.
  while (!started->is_set()) {
    std::optional<std::string> ended;
    {
      std::lock_guard lock(failure->mutex);
      ended = failure->message;
    }
    // The background work stopping before it started (its thread has ended or is ending).
    if (ended) co_return fail(std::move(*ended));
    timer.expires_after(STARTED_POLL);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  KLOG_INFO(TARGET, "Started Kestrom router background thread.");
  // Ownership of the thread moves into the result; it is joined when the `StartedRouter` is
  // destroyed.
  co_return StartedRouter{std::move(*router), std::move(config), std::move(background)};
}

}  // namespace kestrom::api
