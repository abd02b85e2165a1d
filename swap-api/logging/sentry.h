#pragma once
// Error reporting to an endpoint of the Sentry protocol, on libcurl: every ERROR event becomes a
// reported event that carries the earlier INFO and WARN events as breadcrumbs; a sender thread
// posts the events as envelopes from a bounded queue; a guard flushes what is queued at exit for
// at most 2 s, and a terminate hook reports a crash with its stack before the process ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace kestrom::api {

// `{scheme}://{public_key}[:{secret_key}]@{host}[:{port}][/{prefix}]/{project_id}`. It holds the
// secret key: never log or show it whole.
struct SentryDsn {
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::string secret_key;  // empty when the DSN has none
  std::string host;        // with ":port" when given
  std::string prefix;      // the path before the project id: "/" or "/prefix/"
  std::string project_id;

  // `{scheme}://{host}{prefix}api/{project_id}/envelope/`
  std::string envelope_url() const;
  // The `X-Sentry-Auth` header's value: protocol version 7, the client's name, the public key
  // and, when the DSN has one, the secret key.
  std::string auth_header(std::string_view client) const;
};

// Fails with "invalid value for DSN", its cause saying what is wrong (never the DSN's text).
Result<SentryDsn> parse_sentry_dsn(std::string_view text);

using SentryData = std::vector<std::pair<std::string, std::string>>;

struct SentryBreadcrumb {
  std::chrono::system_clock::time_point time;
  log::Level level = log::Level::Info;
  std::string category;  // the event's target
  std::string message;
  SentryData data;  // the event's fields
};

// One stack frame of a report, the caller's frames first as the protocol orders them.
struct SentryFrame {
  std::string function;
  std::string file;
  int line = 0;
  std::uintptr_t address = 0;  // 0 when unknown
};

struct SentryEvent {
  std::string event_id;  // 32 lower-case hexadecimal digits
  std::chrono::system_clock::time_point time;
  std::string level;  // "error" or "fatal"
  std::string logger;
  std::string message;
  // The exception the event reports: its type and frames (its value is the message).
  std::string exception_type;
  std::vector<SentryFrame> frames;
  SentryData extra;
  std::vector<SentryBreadcrumb> breadcrumbs;
  std::string environment;
  std::optional<std::string> release;
};

// The event as the protocol's JSON payload.
std::string sentry_event_json(const SentryEvent& event, std::string_view client);
// An envelope of one event item: the envelope header line, the item header line with the
// payload's length, and the payload.
std::string sentry_envelope(const SentryEvent& event, std::string_view client,
                            std::chrono::system_clock::time_point sent_at);

// 32 random lower-case hexadecimal digits (a version-4 UUID without dashes).
std::string new_sentry_event_id();

class SentryClient : public log::LogSink {
 public:
  struct Options {
    SentryDsn dsn;
    // The client's `name/version`, sent in the auth header and the events.
    std::string client = "kestrom-swap-api";
    std::string environment = "production";
    std::optional<std::string> release;
    std::size_t max_breadcrumbs = 100;
    // Events waiting beyond this are dropped.
    std::size_t max_queued = 30;
  };

  // Starts the sender thread.
  static std::shared_ptr<SentryClient> start(Options options);
  ~SentryClient() override;

  // ERROR: an event with the breadcrumbs so far; WARN and INFO: a breadcrumb; the rest: nothing.
  void write(const log::LogRecord& record) override;
  // Queues an event, giving it an id, the environment and the release.
  void capture(SentryEvent event);
  // Waits until what is queued now has been sent (or refused); false after `timeout`.
  bool flush(std::chrono::milliseconds timeout);
  // Flushes for at most `timeout`, then stops the sender, cutting a transfer still under way.
  void close(std::chrono::milliseconds timeout);
  // A fatal event with `message`, the current stack and the breadcrumbs, flushed for at most
  // `timeout` (not from the sender thread itself, which cannot wait for its own send).
  void report_crash(std::string_view message, std::chrono::milliseconds timeout);

  const Options& options() const { return options_; }

 private:
  explicit SentryClient(Options options);
  void run(std::stop_token stop);
  void post(const std::string& envelope);

  Options options_;
  std::string url_;
  std::string auth_;
  std::mutex breadcrumbs_mutex_;
  std::deque<SentryBreadcrumb> breadcrumbs_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any drained_;
  std::deque<std::string> queue_;
  bool sending_ = false;
  bool closed_ = false;  // no more events are taken
  std::atomic<bool> cut_{false};
  std::jthread thread_;
};

// Error reporting while it lives: the client's sink is in the log pipeline and the terminate
// hook reports through it. Ending it takes both out and flushes for at most 2 s.
class SentryGuard {
 public:
  static constexpr std::chrono::seconds SHUTDOWN_TIMEOUT{2};

  explicit SentryGuard(std::shared_ptr<SentryClient> client);
  ~SentryGuard();
  SentryGuard(SentryGuard&& other) noexcept = default;
  SentryGuard& operator=(SentryGuard&&) = delete;
  SentryGuard(const SentryGuard&) = delete;

  SentryClient& client() const { return *client_; }

 private:
  std::shared_ptr<SentryClient> client_;
};

// Starts error reporting for `dsn`, with the environment from `SENTRY_ENVIRONMENT` (else
// "production") and the release from `SENTRY_RELEASE`; none for an empty DSN. `client` is the
// reporting program's `name/version`.
Result<std::optional<SentryGuard>> start_error_reporting(std::string_view dsn, std::string client);

// Reports a crash through the error reporting that is on, if any, flushing for at most 2 s.
void report_crash(std::string_view message);

}  // namespace kestrom::api
