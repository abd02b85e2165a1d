// The process entry: options, logging, the router loaded on a runtime of its own, then the API
// (and, when asked, the metrics endpoint) served until SIGTERM or SIGINT.

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "base/log.h"
#include "swap-api/app/api_route_table.h"
#include "swap-api/logging/loki.h"
#include "swap-api/logging/sentry.h"
#include "swap-api/server/http_server.h"
#include "swap-api/server/metrics.h"
#include "swap-api/startup/config.h"
#include "swap-api/startup/start_router.h"
#include "swap-api/startup/thread_sizing.h"

namespace {

using namespace kestrom;
using namespace kestrom::api;

constexpr std::string_view TARGET = "kestrom_swap_api";
// What the last log lines may take to reach Loki at a clean stop.
constexpr std::chrono::seconds LOKI_FLUSH_TIMEOUT{2};

// Ends start-up: the message on standard error and, with error reporting on, in a report.
int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  report_crash(message);
  return 1;
}

// Why the server stops: a signal, or a router background task that ended (its message).
struct ProcessEnd {
  int signal = 0;
  std::optional<std::string> failure;
};

// Takes SIGTERM and SIGINT on a thread of its own. Before the server serves, a signal ends the
// process at once; afterwards it wakes `wait`, which stops the servers. A background failure
// wakes `wait` too, whenever it comes (before serving, start-up itself fails on it).
class StopSignals {
 public:
  // Blocks the signals in the calling thread, so every thread started later inherits the block.
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::thread([this] {
      int received = 0;
      sigwait(&signals_, &received);
      std::lock_guard lock(mutex_);
      if (!serving_) std::_Exit(128 + received);
      received_ = received;
      cv_.notify_all();
    }).detach();
  }

  void serving() {
    std::lock_guard lock(mutex_);
    serving_ = true;
  }

  void fail(std::string message) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(message);
    cv_.notify_all();
  }

  ProcessEnd wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return received_ != 0 || failure_; });
    return {received_, failure_};
  }

 private:
  sigset_t signals_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool serving_ = false;
  int received_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  auto parsed = parse_config(std::vector<std::string>(argv, argv + argc), process_environment,
                             logical_cpu_count());
  if (const auto* exit = std::get_if<ConfigExit>(&parsed)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  Config config = std::move(std::get<Config>(parsed));
  const ApiConfig api = config.api_config;
  const ThreadConfig threads = config.thread_config;

  static StopSignals stop_signals;
  if (auto logging = log::init_logging(); !logging) {
    return fatal("Tracing setup failed: " + logging.error().full_message());
  }
  // Loki only with its address, user name and password all given.
  std::shared_ptr<LokiSink> loki;
  if (config.loki_url && config.loki_username && config.loki_password) {
    auto push_url = loki_push_url(*config.loki_url);
    if (!push_url) return fatal("Tracing setup failed: " + push_url.error().full_message());
    auto sink =
        LokiSink::start({.push_url = *push_url,
                         .username = *config.loki_username,
                         .password = *config.loki_password,
                         .labels = config.loki_custom_labels.value_or(std::vector<LokiLabel>{})});
    if (!sink) return fatal(sink.error().full_message());
    loki = std::move(*sink);
    log::add_sink(loki);
  }
  // Error reporting with a DSN; its guard flushes the reports still queued at the end.
  std::optional<SentryGuard> error_reporting;
  if (config.sentry_dsn) {
    auto started = start_error_reporting(*config.sentry_dsn,
                                         fmt::format("kestrom-swap-api/{}", PROGRAM_VERSION));
    if (!started) return fatal(started.error().full_message());
    if (*started) error_reporting.emplace(std::move(**started));
  }
  KLOG_INFO(TARGET, "Version: {}", version_text());

  auto loading_workers = loading_worker_count(threads);
  if (!loading_workers) return fatal(loading_workers.error().full_message());
  if (api.metrics_port && *api.metrics_port == api.port) {
    return fatal(fmt::format("The metrics port cannot be the API port ({})", api.port));
  }

  // The loading runtime lives only while the router loads. The system refusing its threads (or
  // the background thread) ends start-up with the system's error.
  Result<StartedRouter> started = [&]() -> Result<StartedRouter> {
    try {
      boost::asio::thread_pool loading(*loading_workers);
      auto future = boost::asio::co_spawn(
          loading,
          start_router(std::move(config),
                       [](std::string message) { stop_signals.fail(std::move(message)); }),
          boost::asio::use_future);
      auto result = future.get();
      loading.stop();
      loading.join();
      return result;
    } catch (const std::system_error& error) {
      return failf("Failed to start the loading runtime: {}", error.what());
    }
  }();
  if (!started) return fatal(started.error().full_message());

  const auto api_workers = api_worker_count(threads);
  KLOG_INFO(TARGET, "Using {} logical cores, with {} worker threads for the API",
            threads.total_thread_count, api_workers);

  std::shared_ptr<RequestMetrics> request_metrics;
  std::unique_ptr<HttpServer> metrics_server;
  if (api.metrics_port) {
    request_metrics = std::make_shared<RequestMetrics>();
    auto server = serve_metrics(request_metrics, api.host, *api.metrics_port);
    if (!server) {
      return fatal(fmt::format("Failed to serve metrics on {}:{}: {}", api.host, *api.metrics_port,
                               server.error().full_message()));
    }
    KLOG_INFO(TARGET, "Starting Kestrom metrics endpoint on {}:{}", api.host, (*server)->port());
    metrics_server = std::move(*server);
  }

  auto server = HttpServer::bind(api.host, api.port);
  if (!server) {
    return fatal(fmt::format("Failed to serve the API on {}:{}: {}", api.host, api.port,
                             server.error().full_message()));
  }
  auto state = std::make_shared<ApiState>();
  state->router = started->router;
  state->environment = api.environment;
  // The bound port (the one the system picked for port 0): quote-and-simulate calls it.
  state->port = (*server)->port();
  state->commit_hash = std::string(commit_hash());
  state->swap_routes.caller_words = {api.internal_query_value, api.mode_header_word};
  // The swap routes' one error event ("Swap transaction too large") goes out as an ERROR event
  // with its values as fields: to the console, Loki and, with a DSN, error reporting.
  state->swap_routes.report_event = [](ErrorEvent event) {
    const auto extra = [&event](std::string_view key) {
      for (const auto& [name, value] : event.extra)
        if (name == key) return value;
      return std::string();
    };
    KLOG_ERROR(TARGET, "{}", event.message, kestrom::log::kv("len", extra("len")),
               kestrom::log::kv("quote_response", extra("quote_response")));
  };
  auto table = api_route_table(state, api.expose_quote_and_simulate, api.enable_diagnostic,
                               api.enable_add_market, request_metrics);
  (*server)->serve(table, static_cast<unsigned>(api_workers));
  KLOG_INFO(TARGET, "Starting Kestrom swap api on {}:{}", api.host, (*server)->port());

  stop_signals.serving();
  // A background task that ended leaves the router's state without updates: the server stops
  // rather than answer from it, and ends with status 1.
  const ProcessEnd end = stop_signals.wait();
  if (end.failure) {
    KLOG_INFO(TARGET, "Stopping: a router background task ended");
  } else {
    KLOG_INFO(TARGET, "Received signal {}, stopping", end.signal);
  }
  (*server)->stop();
  if (metrics_server) metrics_server->stop();
  started->background.request_stop();
  started->background.join();
  KLOG_INFO(TARGET, "Stopped");
  if (loki) {
    log::remove_sink(loki.get());
    loki->flush(LOKI_FLUSH_TIMEOUT);
  }
  const int status = end.failure ? fatal(*end.failure) : 0;
  error_reporting.reset();
  return status;
}
