#pragma once
// Leveled, structured logging. An event has a level, a target (the module path of its
// source, such as "kestrom_core::router"), a message and key=value fields. A process-wide
// filter decides which events are built at all; the sinks receive the ones that pass.
//
//   KLOG_INFO("kestrom_core::amms::loader", "Loaded {} amms", n, kv("elapsed_ms", ms));
//
// The message is a fmt format string checked at compile time against the arguments that
// are not fields; fields print as key=value after the message, in call order. Nothing of
// a disabled event is evaluated: the macro tests the call site's cached interest first.
//
// A span names a stretch of work on one thread; the events logged while it is entered carry
// its name and fields (outermost span first), and their source file and line:
//
//   auto span = KLOG_SPAN(Level::Debug, "kestrom_swap_api::server", "request", kv("uri", u));
//   auto entered = span.enter();

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"

namespace kestrom::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// "trace", "debug", "info", "warn", "error".
std::string_view level_name(Level level);

// True when `target` is `prefix` itself or a module below it: "a::b" covers "a::b" and
// "a::b::c" but not "a::bc". The empty prefix covers every target.
bool target_matches(std::string_view prefix, std::string_view target);

// Which levels of which targets pass. Directives, comma-separated:
//   `level`          the level of every target that no target directive covers;
//   `target=level`   the level of `target` and the modules below it;
//   `target`         every level of `target`.
// Levels are trace, debug, info, warn, error and off, in any letter case; the most
// specific matching target wins, and a later directive replaces an earlier one for the
// same target. Once any directive is valid, a target that none covers is not logged.
// Without a valid directive (no text, or none that parses) info and above pass everywhere.
class LogFilter {
 public:
  // Info and above for every target.
  LogFilter();

  // Directives that do not parse are skipped; a note on each is appended to `notes`.
  static LogFilter parse(std::string_view directives, std::vector<std::string>* notes = nullptr);

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int threshold;       // least level that passes; above Error: off
  };
  std::vector<Directive> directives_;  // most specific first
};

// One key=value field of an event, its value already formatted.
struct LogField {
  std::string_view key;
  std::string value;
};

// A span as the events inside it see it. The name and the field keys are constants of
// the call site.
struct SpanRecord {
  Level level = Level::Info;
  std::string_view target;
  std::string_view name;
  std::vector<LogField> fields;
};

// An event as the sinks receive it; the views live until `write` returns.
struct LogRecord {
  std::chrono::system_clock::time_point time;
  Level level = Level::Info;
  std::string_view target;
  std::string_view message;
  std::span<const LogField> fields;
  // The source file, relative to the repository's root, and line of the call.
  std::string_view file;
  int line = 0;
  // The spans entered on the logging thread, outermost first.
  std::span<const SpanRecord* const> spans;
};

// A span that is either enabled (its call site passed the filter when it was made) or empty.
// Entering it makes it the innermost enclosing span of the thread's events until the guard
// ends; a span may be entered again, on any thread, while it lives.
class Span {
 public:
  class Entered {
   public:
    explicit Entered(std::shared_ptr<const SpanRecord> record);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    std::shared_ptr<const SpanRecord> record_;
  };

  Span() = default;
  explicit Span(std::shared_ptr<const SpanRecord> record) : record_(std::move(record)) {}

  bool enabled() const { return record_ != nullptr; }
  const SpanRecord* record() const { return record_.get(); }
  [[nodiscard]] Entered enter() const { return Entered(record_); }

 private:
  std::shared_ptr<const SpanRecord> record_;
};

// The names and fields of `spans` as the console prints them before the target:
// `outer{key=value}:inner:` (empty without spans).
std::string span_prefix(std::span<const SpanRecord* const> spans);

// Destination of events. `write` is called from any thread, possibly concurrently.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Adds a sink behind the process-wide filter.
void add_sink(std::shared_ptr<LogSink> sink);
// Adds a sink that sees what its own filter passes, whatever the process-wide filter says.
void add_sink(std::shared_ptr<LogSink> sink, LogFilter own_filter);
// Removes a sink; a write already under way on another thread may still complete.
void remove_sink(const LogSink* sink);

// Replaces the process-wide filter.
void set_filter(LogFilter filter);
// Parses `directives` (notes on bad ones are dropped) and replaces the process-wide filter.
void set_filter(std::string_view directives);

// Whether an event of this level and target would reach any sink.
bool enabled(Level level, std::string_view target);

// The environment variable that holds the filter directives.
inline constexpr const char* LOG_FILTER_ENV = "RUST_LOG";

// Whether console output is coloured, given the value of `NO_COLOR` (null when unset):
// colours are off only when it holds a non-empty, valid UTF-8 text.
bool use_colours(const char* no_color);

// Writes one line per event: the UTC time (RFC 3339, microseconds), the level as a
// five-character word, the target and a colon, the message and the fields.
class ConsoleSink : public LogSink {
 public:
  ConsoleSink(std::FILE* out, bool colours);
  ~ConsoleSink() override;
  void write(const LogRecord& record) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sets the filter from the environment variable `filter_variable` (notes on bad
// directives go to standard error) and adds a console sink on standard output, coloured
// as `NO_COLOR` says. Fails with "Failed to set global default subscriber" when called
// a second time.
Result<void> init_logging(const char* filter_variable = LOG_FILTER_ENV);

// A field of an event: `kv("count", n)`. Holds a reference: use it only inside the call.
template <class T>
struct Field {
  std::string_view key;
  const T& value;
};

template <class T>
Field<T> kv(std::string_view key, const T& value) {
  return Field<T>{key, value};
}

// One event seen by a LogCapture, with its own copies of the texts.
struct CapturedLine {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  // The names of the enclosing spans, outermost first.
  std::vector<std::string> spans;
  std::string file;
  int line = 0;

  // The message followed by the fields as key=value, as the console prints them.
  std::string text() const;
  // The value of the first field named `key`.
  std::optional<std::string> field(std::string_view key) const;

  bool operator==(const CapturedLine&) const = default;
};
void PrintTo(const CapturedLine& line, std::ostream* out);

// Records the events of the targets its filter passes (every event by default) while it
// lives, from every thread and whatever the process-wide filter says.
class LogCapture {
 public:
  LogCapture();
  // Filter directives as LogFilter::parse reads them, e.g. "kestrom_core::router" for
  // every level of that target.
  explicit LogCapture(std::string_view directives);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> lines() const;
  // The events of `target` and the modules below it.
  std::vector<CapturedLine> lines(std::string_view target) const;
  std::vector<std::string> messages(std::string_view target) const;
  std::vector<std::string> messages(std::string_view target, Level level) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

namespace detail {

// A logging call site; its interest is cached as (generation << 1 | enabled) and
// recomputed whenever the filter or the sinks change.
struct Callsite {
  Level level;
  std::string_view target;
  std::string_view file;
  int line;
  std::atomic<std::uint64_t> interest{0};
};

extern std::atomic<std::uint64_t> interest_generation;
bool refresh_interest(Callsite& site, std::uint64_t generation);

inline bool callsite_enabled(Callsite& site) {
  const std::uint64_t generation = interest_generation.load(std::memory_order_acquire);
  const std::uint64_t cached = site.interest.load(std::memory_order_relaxed);
  if ((cached >> 1) == generation) return (cached & 1) != 0;
  return refresh_interest(site, generation);
}

void dispatch(const Callsite& site, std::string_view message, std::span<const LogField> fields);
void report_emit_failure(const Callsite& site, const char* what);
// `file` without the repository's root, when it lies below it.
std::string_view source_path(std::string_view file);

template <class T>
struct is_field : std::false_type {};
template <class T>
struct is_field<Field<T>> : std::true_type {};
template <class T>
inline constexpr bool is_field_v = is_field<std::remove_cvref_t<T>>::value;

template <class... Ts>
struct type_list {};

// fmt::format_string over the arguments that are not fields.
template <class Kept, class... Rest>
struct message_format_string;
template <class... Kept>
struct message_format_string<type_list<Kept...>> {
  using type = fmt::format_string<Kept...>;
};
template <class... Kept, class T, class... Rest>
struct message_format_string<type_list<Kept...>, T, Rest...>
    : std::conditional_t<is_field_v<T>, message_format_string<type_list<Kept...>, Rest...>,
                         message_format_string<type_list<Kept..., T>, Rest...>> {};

template <class... Args>
struct MessageFormat {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval MessageFormat(const S& text) : format(text) {}
  typename message_format_string<type_list<>, Args...>::type format;
};

template <class A>
auto format_argument(A& arg) {
  if constexpr (is_field_v<A>) {
    return std::tuple<>();
  } else {
    return std::tuple<A&>(arg);
  }
}

template <class A>
void append_field(std::vector<LogField>& fields, const A& arg) {
  if constexpr (is_field_v<A>) fields.push_back(LogField{arg.key, fmt::format("{}", arg.value)});
}

template <class... Args>
void emit(const Callsite& site, MessageFormat<std::type_identity_t<Args>...> format,
          Args&&... args) {
  try {
    std::string message = std::apply(
        [&](auto&... kept) {
          return fmt::vformat(fmt::string_view(format.format), fmt::make_format_args(kept...));
        },
        std::tuple_cat(format_argument(args)...));
    std::vector<LogField> fields;
    fields.reserve((std::size_t{0} + ... + (is_field_v<Args> ? 1 : 0)));
    (append_field(fields, args), ...);
    dispatch(site, message, fields);
  } catch (const std::exception& e) {
    report_emit_failure(site, e.what());
  } catch (...) {
    report_emit_failure(site, "unknown exception");
  }
}

template <class... Args>
Span make_span(const Callsite& site, std::string_view name, const Args&... fields) {
  static_assert((is_field_v<Args> && ...), "a span takes only kv fields");
  try {
    auto record = std::make_shared<SpanRecord>();
    record->level = site.level;
    record->target = site.target;
    record->name = name;
    record->fields.reserve(sizeof...(Args));
    (append_field(record->fields, fields), ...);
    return Span(std::move(record));
  } catch (const std::exception& e) {
    report_emit_failure(site, e.what());
  } catch (...) {
    report_emit_failure(site, "unknown exception");
  }
  return Span();
}

}  // namespace detail
}  // namespace kestrom::log

// Logs an event of `level` under `target`; both must be constants. The message and the
// fields are built only when the event is enabled; `kv` needs no qualification inside.
#define KLOG_EVENT(level, target, ...)                                                       \
  do {                                                                                       \
    static constinit ::kestrom::log::detail::Callsite kestrom_log_site_{(level), (target),   \
                                                                        __FILE__, __LINE__}; \
    if (::kestrom::log::detail::callsite_enabled(kestrom_log_site_)) {                       \
      using ::kestrom::log::kv;                                                              \
      ::kestrom::log::detail::emit(kestrom_log_site_, __VA_ARGS__);                          \
    }                                                                                        \
  } while (0)

#define KLOG_TRACE(target, ...) KLOG_EVENT(::kestrom::log::Level::Trace, target, __VA_ARGS__)
#define KLOG_DEBUG(target, ...) KLOG_EVENT(::kestrom::log::Level::Debug, target, __VA_ARGS__)
#define KLOG_INFO(target, ...) KLOG_EVENT(::kestrom::log::Level::Info, target, __VA_ARGS__)
#define KLOG_WARN(target, ...) KLOG_EVENT(::kestrom::log::Level::Warn, target, __VA_ARGS__)
#define KLOG_ERROR(target, ...) KLOG_EVENT(::kestrom::log::Level::Error, target, __VA_ARGS__)

// A span of `level` under `target` named `name` (all constants) with `kv` fields; an empty
// span, with nothing evaluated, when the filter does not pass it.
#define KLOG_SPAN(level, target, name, ...)                                                        \
  ([&]() -> ::kestrom::log::Span {                                                                 \
    static constinit ::kestrom::log::detail::Callsite kestrom_log_site_{(level), (target),         \
                                                                        __FILE__, __LINE__};       \
    if (!::kestrom::log::detail::callsite_enabled(kestrom_log_site_)) return {};                   \
    using ::kestrom::log::kv;                                                                      \
    return ::kestrom::log::detail::make_span(kestrom_log_site_, (name)__VA_OPT__(, ) __VA_ARGS__); \
  }())
