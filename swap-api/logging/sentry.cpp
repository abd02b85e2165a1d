#include "swap-api/logging/sentry.h"

#include <execinfo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <random>

#include <fmt/format.h>

#include "json/write.h"
#include "swap-api/logging/http_post.h"

namespace kestrom::api {

namespace {

Result<SentryDsn> invalid_dsn(std::string_view reason) {
  return fail(Error("invalid value for DSN").with_cause(Error(std::string(reason))));
}

}  // namespace

Result<SentryDsn> parse_sentry_dsn(std::string_view text) {
  SentryDsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return invalid_dsn("no scheme");
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "http" && dsn.scheme != "https") return invalid_dsn("unsupported scheme");
  std::string_view rest = text.substr(scheme_end + 3);
  // Query and fragment carry nothing a client uses.
  rest = rest.substr(0, rest.find_first_of("?#"));

  const auto at = rest.find('@');
  const auto path_start = rest.find('/');
  // An "@" after the first "/" belongs to the path, so the DSN has no key.
  if (at == std::string_view::npos || (path_start != std::string_view::npos && at > path_start)) {
    return invalid_dsn("no public key");
  }
  const std::string_view user = rest.substr(0, at);
  const auto colon = user.find(':');
  dsn.public_key = std::string(user.substr(0, colon));
  if (colon != std::string_view::npos) dsn.secret_key = std::string(user.substr(colon + 1));
  if (dsn.public_key.empty()) return invalid_dsn("no public key");
  rest.remove_prefix(at + 1);

  const auto slash = rest.find('/');
  dsn.host = std::string(rest.substr(0, slash));
  if (dsn.host.empty() || dsn.host.front() == ':') return invalid_dsn("no host");
  // A colon before a "]" belongs to a bracketed IPv6 address such as "[::1]". In "[::1]:9000", the
  // last colon comes after it and starts the port.
  if (const auto port = dsn.host.rfind(':');
      port != std::string::npos && dsn.host.find(']', port) == std::string::npos) {
    const std::string_view digits = std::string_view(dsn.host).substr(port + 1);
    // The length test comes first, so stoul sees at most five digits and cannot overflow. For
    // example, "65536" fails the range check.
    if (digits.empty() || digits.size() > 5 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(digits)) > 65535) {
      return invalid_dsn("invalid port");
    }
  }
  if (slash == std::string_view::npos) return invalid_dsn("no project id");
  const std::string_view path = rest.substr(slash);
  const auto last = path.rfind('/');
  // The path "/42" gives prefix "/" and project "42". The prefix always ends with a slash, which
  // envelope_url relies on.
  dsn.prefix = std::string(path.substr(0, last + 1));
  dsn.project_id = std::string(path.substr(last + 1));
  if (dsn.project_id.empty()) return invalid_dsn("no project id");
  if (!std::ranges::all_of(dsn.project_id, [](char c) { return c >= '0' && c <= '9'; })) {
    return invalid_dsn("invalid project id");
  }
  return dsn;
}

std::string SentryDsn::envelope_url() const {
  return fmt::format("{}://{}{}api/{}/envelope/", scheme, host, prefix, project_id);
}

std::string SentryDsn::auth_header(std::string_view client) const {
  std::string header =
      fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}", client, public_key);
  // The secret is added only when the DSN had one after a colon.
  if (!secret_key.empty()) header += fmt::format(", sentry_secret={}", secret_key);
  return header;
}

namespace {

// RFC 3339 in UTC with microseconds.
std::string rfc3339(std::chrono::system_clock::time_point time) {
  // Truncates to microseconds. For example, 5 µs past a second prints as ".000005Z", padded by
  // {:06}.
  const auto micros = std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:06}Z", std::string_view(text.data(), n), (micros - seconds).count());
}

std::string_view sentry_level(log::Level level) {
  // Trace and Debug both map to "debug", and Warn maps to "warning". A value outside the enum
  // falls through to "error".
  switch (level) {
    case log::Level::Trace:
    case log::Level::Debug:
      return "debug";
    case log::Level::Info:
      return "info";
    case log::Level::Warn:
      return "warning";
    case log::Level::Error:
      return "error";
  }
  return "error";
}

void write_data(json::Writer& w, const SentryData& data) {
  w.begin_object();
  for (const auto& [key, value] : data) w.member(key, value);
  w.end_object();
}

// `name/version` split for the event's `sdk` record.
std::pair<std::string_view, std::string_view> client_parts(std::string_view client) {
  // "kestrom/1.2" gives name "kestrom" and version "1.2". Without a slash, the whole text is the
  // name and the version is "0".
  const auto slash = client.find('/');
  if (slash == std::string_view::npos) return {client, "0"};
  return {client.substr(0, slash), client.substr(slash + 1)};
}

}  // namespace

std::string sentry_event_json(const SentryEvent& event, std::string_view client) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("event_id", event.event_id);
  w.member("timestamp", rfc3339(event.time));
  w.member("platform", "native");
  w.member("level", event.level);
  w.member("logger", event.logger);
  // The message goes both to message.formatted and to the exception value.
  w.key("message").begin_object().member("formatted", event.message).end_object();
  w.member("environment", event.environment);
  if (event.release) w.member("release", *event.release);
  const auto [name, version] = client_parts(client);
  w.key("sdk").begin_object().member("name", name).member("version", version).end_object();

  // A single exception entry. Its object, array and outer object are closed in reverse order
  // further down.
  w.key("exception").begin_object().key("values").begin_array().begin_object();
  w.member("type", event.exception_type);
  w.member("value", event.message);
  if (!event.frames.empty()) {
    w.key("stacktrace").begin_object().key("frames").begin_array();
    for (const auto& frame : event.frames) {
      w.begin_object();
      if (!frame.function.empty()) w.member("function", frame.function);
      if (!frame.file.empty()) w.member("filename", frame.file);
      if (frame.line != 0) w.member("lineno", static_cast<std::int64_t>(frame.line));
      // The address is written as a hex string with its 0x prefix. A zero address is left out.
      if (frame.address != 0) w.member("instruction_addr", fmt::format("{:#x}", frame.address));
      w.end_object();
    }
    w.end_array().end_object();
  }
  w.end_object().end_array().end_object();

  if (!event.extra.empty()) {
    w.key("extra");
    write_data(w, event.extra);
  }
  if (!event.breadcrumbs.empty()) {
    w.key("breadcrumbs").begin_object().key("values").begin_array();
    for (const auto& crumb : event.breadcrumbs) {
      w.begin_object();
      w.member("timestamp", rfc3339(crumb.time));
      w.member("type", "default");
      w.member("level", sentry_level(crumb.level));
      w.member("category", crumb.category);
      w.member("message", crumb.message);
      if (!crumb.data.empty()) {
        w.key("data");
        write_data(w, crumb.data);
      }
      w.end_object();
    }
    w.end_array().end_object();
  }
  w.end_object();
  return out;
}

// Writes three newline-terminated lines: the envelope header, the item header and the event JSON.
// The payload is built first so that its byte length can go in the item header.
std::string sentry_envelope(const SentryEvent& event, std::string_view client,
                            std::chrono::system_clock::time_point sent_at) {
  const std::string payload = sentry_event_json(event, client);
  std::string out;
  json::Writer header(out);
  header.begin_object()
      .member("event_id", event.event_id)
      .member("sent_at", rfc3339(sent_at))
      .end_object();
  out += '\n';
  json::Writer item(out);
  item.begin_object()
      .member("type", "event")
      .member("length", static_cast<std::uint64_t>(payload.size()))
      .member("content_type", "application/json")
      .end_object();
  out += '\n';
  out += payload;
  out += '\n';
  return out;
}

std::string new_sentry_event_id() {
  // One generator per thread, seeded once, so concurrent calls share no state.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uint64_t high = random();
  std::uint64_t low = random();
  // Version 4, variant 1.
  high = (high & ~0xf000ULL) | 0x4000ULL;
  // Sets the top two bits of the low half to binary 10, so hex digit 17 is one of 8, 9, a or b.
  low = (low & ~(0x3ULL << 62)) | (0x2ULL << 62);
  return fmt::format("{:016x}{:016x}", high, low);
}

// ---------------------------------------------------------------------------------------
// The client.

std::shared_ptr<SentryClient> SentryClient::start(Options options) {
  std::shared_ptr<SentryClient> client(new SentryClient(std::move(options)));
  // The raw pointer stays valid because close joins the thread before the client is destroyed.
  client->thread_ = std::jthread([raw = client.get()](std::stop_token stop) { raw->run(stop); });
  return client;
}

SentryClient::SentryClient(Options options)
    : options_(std::move(options)),
      url_(options_.dsn.envelope_url()),
      auth_("X-Sentry-Auth: " + options_.dsn.auth_header(options_.client)) {}

SentryClient::~SentryClient() {
  // With a zero timeout nothing queued is waited for: cut_ aborts a post under way, and any
  // envelopes left are discarded. After an earlier close this does nothing.
  close(std::chrono::milliseconds(0));
}

void SentryClient::write(const log::LogRecord& record) {
  // Trace and Debug records are neither sent nor kept.
  if (record.level == log::Level::Trace || record.level == log::Level::Debug) return;
  SentryData fields;
  fields.reserve(record.fields.size() + 1);
  for (const auto& field : record.fields) fields.emplace_back(field.key, field.value);
  // Info and Warn records become breadcrumbs, not events. The oldest are dropped beyond
  // max_breadcrumbs.
  if (record.level != log::Level::Error) {
    SentryBreadcrumb crumb{record.time, record.level, std::string(record.target),
                           std::string(record.message), std::move(fields)};
    std::lock_guard lock(breadcrumbs_mutex_);
    breadcrumbs_.push_back(std::move(crumb));
    while (breadcrumbs_.size() > options_.max_breadcrumbs) breadcrumbs_.pop_front();
    return;
  }
  // Spans are recorded only on error events, as one text from log::span_prefix.
  if (!record.spans.empty()) fields.emplace_back("_spans", log::span_prefix(record.spans));
  SentryEvent event;
  event.time = record.time;
  event.level = "error";
  event.logger = std::string(record.target);
  event.message = std::string(record.message);
  event.exception_type = std::string(record.target);
  // The logging call is the event's one frame.
  event.frames.push_back(
      SentryFrame{std::string(record.target), std::string(record.file), record.line, 0});
  event.extra = std::move(fields);
  capture(std::move(event));
}

void SentryClient::capture(SentryEvent event) {
  // A preset event id is kept.
  if (event.event_id.empty()) event.event_id = new_sentry_event_id();
  event.environment = options_.environment;
  event.release = options_.release;
  {
    std::lock_guard lock(breadcrumbs_mutex_);
    // The breadcrumbs are copied, not taken, so later events carry them too.
    event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
  }
  // The envelope is built outside mutex_, and closed_ is checked only afterwards. A report made
  // after close is built and then discarded.
  std::string envelope = sentry_envelope(event, options_.client, std::chrono::system_clock::now());
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (queue_.size() >= options_.max_queued) {
      // The new report is the one dropped, and the drop is written to standard error.
      std::fputs("error report dropped: the sending queue is full\n", stderr);
      return;
    }
    queue_.push_back(std::move(envelope));
  }
  wake_.notify_all();
}

bool SentryClient::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Does not wake the thread. A zero timeout returns the predicate's current value at once.
  return drained_.wait_for(lock, timeout, [&] { return queue_.empty() && !sending_; });
}

void SentryClient::close(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mutex_);
    // Only the first close flushes and stops the thread, so the guard's close and the destructor's
    // can both run.
    if (closed_) return;
    closed_ = true;
  }
  // Queued reports get up to `timeout` to go out. Then cut_ aborts whatever is still being posted,
  // so the join does not wait out the 30 s post timeout.
  flush(timeout);
  cut_ = true;
  thread_.request_stop();
  thread_.join();
}

void SentryClient::report_crash(std::string_view message, std::chrono::milliseconds timeout) {
  SentryEvent event;
  event.time = std::chrono::system_clock::now();
  event.level = "fatal";
  event.logger = "panic";
  event.message = std::string(message);
  event.exception_type = "panic";
  std::array<void*, 64> addresses{};
  const int count = ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
  // backtrace_symbols returns one malloc'd block, freed once below. If it returns null, the
  // function names are left empty.
  char** symbols = ::backtrace_symbols(addresses.data(), count);
  // The protocol lists the outermost caller first; this function's own frame is left out.
  for (int i = count - 1; i >= 1; --i) {
    event.frames.push_back(SentryFrame{symbols != nullptr ? symbols[i] : "", "", 0,
                                       reinterpret_cast<std::uintptr_t>(addresses[i])});
  }
  std::free(symbols);  // NOLINT: allocated by backtrace_symbols
  capture(std::move(event));
  // On the sending thread, flush would wait on sending_, which only that thread clears after its
  // post returns, so it would wait out the whole timeout.
  if (std::this_thread::get_id() != thread_.get_id()) flush(timeout);
}

void SentryClient::run(std::stop_token stop) {
  while (true) {
    std::string envelope;
    {
      std::unique_lock lock(mutex_);
      // sending_ is set in the same locked step that takes the envelope, so flush never sees an
      // empty queue while a post is still under way.
      wake_.wait(lock, stop, [&] { return !queue_.empty(); });
      // The wait ends with an empty queue only when a stop was requested.
      if (queue_.empty()) break;  // stopped
      envelope = std::move(queue_.front());
      queue_.pop_front();
      sending_ = true;
    }
    post(envelope);
    {
      std::lock_guard lock(mutex_);
      sending_ = false;
    }
    drained_.notify_all();
    if (stop.stop_requested()) break;
  }
  std::lock_guard lock(mutex_);
  // Envelopes left after a stop are discarded, and any waiting flush is woken to see the empty
  // queue.
  queue_.clear();
  drained_.notify_all();
}

void SentryClient::post(const std::string& envelope) {
  // On standard error, never in the log: an error there would come back as a report. The text
  // names neither the address nor the keys.
  if (auto failure = post_body(url_, {"Content-Type: application/x-sentry-envelope", auth_},
                               envelope, std::chrono::seconds(30), &cut_)) {
    std::fprintf(stderr, "couldn't send an error report: %s\n", failure->c_str());
  }
}

// ---------------------------------------------------------------------------------------
// The guard and the terminate hook.

namespace {

std::mutex active_mutex;
// Read by the terminate handler through active(); set and cleared by SentryGuard.
std::shared_ptr<SentryClient> active_client;
std::terminate_handler previous_terminate = nullptr;

// Returns a copy made under the lock, so a crash report keeps the client alive even if the guard
// clears it meanwhile.
std::shared_ptr<SentryClient> active() {
  std::lock_guard lock(active_mutex);
  return active_client;
}

[[noreturn]] void on_terminate() {
  static std::atomic<bool> reporting{false};
  // Only the first terminate reports. A second one, from another thread or from inside the report,
  // goes straight on to the previous handler and abort.
  if (!reporting.exchange(true)) {
    std::string message = "terminate called without an active exception";
    // Rethrowing the current exception is the way to reach its what() text from inside the
    // handler.
    if (const auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = fmt::format("terminate called after throwing an exception: {}", e.what());
      } catch (...) {
        message = "terminate called after throwing an exception of an unknown type";
      }
    }
    report_crash(message);
  }
  // Chains to the handler found at install time, then aborts in case that handler returns, since a
  // terminate handler must not return.
  if (previous_terminate != nullptr && previous_terminate != on_terminate) previous_terminate();
  std::abort();
}

}  // namespace

SentryGuard::SentryGuard(std::shared_ptr<SentryClient> client) : client_(std::move(client)) {
  log::add_sink(client_);
  std::lock_guard lock(active_mutex);
  active_client = client_;
  const std::terminate_handler previous = std::set_terminate(on_terminate);
  // A second guard sees on_terminate as the old handler. Keeping the first previous handler stops
  // on_terminate from calling itself.
  if (previous != on_terminate) previous_terminate = previous;
}

SentryGuard::~SentryGuard() {
  if (!client_) return;
  // The sink is removed first, so no record reaches the client while it closes.
  log::remove_sink(client_.get());
  {
    std::lock_guard lock(active_mutex);
    // Cleared only if no later guard has replaced it.
    if (active_client == client_) active_client.reset();
  }
  client_->close(SHUTDOWN_TIMEOUT);
}

Result<std::optional<SentryGuard>> start_error_reporting(std::string_view dsn, std::string client) {
  // An empty DSN means reporting is off. This is a success with no guard, not an error.
  if (dsn.empty()) return std::optional<SentryGuard>();
  auto parsed = KESTROM_TRY(parse_sentry_dsn(dsn));
  SentryClient::Options options;
  options.dsn = std::move(parsed);
  options.client = std::move(client);
  // Unset or empty variables leave the Options defaults in place.
  if (const char* environment = std::getenv("SENTRY_ENVIRONMENT");
      environment != nullptr && *environment != '\0') {
    options.environment = environment;
  }
  if (const char* release = std::getenv("SENTRY_RELEASE"); release != nullptr && *release != '\0') {
    options.release = release;
  }
  return std::optional<SentryGuard>(std::in_place, SentryClient::start(std::move(options)));
}

void report_crash(std::string_view message) {
  // Does nothing when no guard has an active client.
  if (const auto client = active()) client->report_crash(message, SentryGuard::SHUTDOWN_TIMEOUT);
}

}  // namespace kestrom::api
