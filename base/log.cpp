/*
 * Parses filter directives, keeps the process-wide logging state and formats events for the
 * console and for test capture. Each change to the filter or sinks copies an immutable State under
 * a mutex, swaps it in and bumps interest_generation. Call sites then recompute their cached
 * enabled bit on next use, while dispatch works on a shared_ptr snapshot without holding the lock.
 * A thread-local stack of entered spans is attached to every record. Sinks receive views that last
 * only during write, so LogCapture::Sink copies what it keeps; a second init_logging call fails.
 */
#include "base/log.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <ostream>

#include <spdlog/details/console_globals.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "base/utf8.h"

namespace kestrom::log {

std::string_view level_name(Level level) {
  static constexpr std::string_view NAMES[] = {"trace", "debug", "info", "warn", "error"};
  // The index relies on Level's order, Trace through Error, matching the five names.
  return NAMES[static_cast<std::size_t>(level)];
}

bool target_matches(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  // Examples: prefix "a::b" covers "a::b" (same size) and "a::b::c" (next is "::"), but not
  // "a::bc"; the empty prefix covers everything.
  return prefix.empty() || target.size() == prefix.size() ||
         target.substr(prefix.size()).starts_with("::");
}

namespace {

// This is 5, above every Level value, so `level >= threshold` never holds and "off" blocks all
// levels.
constexpr int OFF_THRESHOLD = static_cast<int>(Level::Error) + 1;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // Only ASCII letters are folded, so the result does not depend on the locale. ranges::equal
    // also returns false when the lengths differ.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The least level that passes, or OFF_THRESHOLD for "off".
std::optional<int> parse_threshold(std::string_view text) {
  // The thresholds equal the numeric Level values, which lets enabled compare
  // static_cast<int>(level) against them directly.
  static constexpr std::pair<std::string_view, int> NAMES[] = {
      {"trace", 0}, {"debug", 1}, {"info", 2}, {"warn", 3}, {"error", 4}, {"off", OFF_THRESHOLD}};
  for (const auto& [name, threshold] : NAMES) {
    if (equals_ignoring_case(text, name)) return threshold;
  }
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::ranges::none_of(target, [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '=' || c == ',' || c == '[' ||
           c == ']' || c == '{' || c == '}' || c == '"';
  });
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// The default is one catch-all directive at Info; parse returns this filter whenever no directive
// is valid.
LogFilter::LogFilter() : directives_{{"", static_cast<int>(Level::Info)}} {}

LogFilter LogFilter::parse(std::string_view directives, std::vector<std::string>* notes) {
  const auto note = [&](std::string_view directive, std::string reason) {
    if (notes != nullptr)
      notes->push_back(fmt::format("ignoring log directive `{}`: {}", directive, reason));
  };
  std::vector<Directive> parsed;
  // A later directive for the same target overwrites the threshold in place, keeping the entry's
  // original position.
  const auto set = [&](std::string_view target, int threshold) {
    auto same = std::ranges::find(parsed, target, &Directive::target);
    if (same != parsed.end()) {
      same->threshold = threshold;
    } else {
      parsed.push_back(Directive{std::string(target), threshold});
    }
  };

  while (!directives.empty()) {
    // Splitting example: "a=debug,,warn" yields "a=debug", "" and "warn", and the empty piece is
    // skipped. With no comma left, substr(0, npos) takes the whole rest and the input becomes
    // empty, which ends the loop.
    const std::size_t comma = directives.find(',');
    const std::string_view directive = trim(directives.substr(0, comma));
    directives =
        comma == std::string_view::npos ? std::string_view() : directives.substr(comma + 1);
    if (directive.empty()) continue;

    const std::size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      // A bare word is tried as a level first: "warn" sets the catch-all to 3. Only a word that is
      // not a level name becomes a target enabled at Trace, that is, at every level.
      if (auto threshold = parse_threshold(directive)) {
        set("", *threshold);
      } else if (valid_target(directive)) {
        set(directive, static_cast<int>(Level::Trace));
      } else {
        note(directive, "invalid target");
      }
      continue;
    }
    // Only the first '=' splits the directive: "a=b=c" gives level "b=c", which is reported as an
    // unknown level.
    const std::string_view target = trim(directive.substr(0, equals));
    const std::string_view level = trim(directive.substr(equals + 1));
    if (!valid_target(target)) {
      note(directive, "invalid target");
    } else if (auto threshold = parse_threshold(level)) {
      set(target, *threshold);
    } else {
      note(directive, fmt::format("unknown level `{}`", level));
    }
  }

  LogFilter filter;
  // Once any directive is valid, only the parsed ones are used. A target that none covers then
  // falls through to enabled's final false.
  if (parsed.empty()) return filter;
  // Longer targets first, so the first match is the most specific; the catch-all "" is last.
  std::ranges::stable_sort(parsed, std::ranges::greater{},
                           [](const Directive& d) { return d.target.size(); });
  filter.directives_ = std::move(parsed);
  return filter;
}

bool LogFilter::enabled(Level level, std::string_view target) const {
  for (const auto& directive : directives_) {
    if (target_matches(directive.target, target)) {
      // The first match decides, with no fallback to a less specific directive. Example: "a::b" at
      // debug (1) rejects Trace (0) and passes Info (2) for "a::b::c", even if the catch-all is
      // trace.
      return static_cast<int>(level) >= directive.threshold;
    }
  }
  return false;
}

bool use_colours(const char* no_color) {
  if (no_color == nullptr) return true;
  const std::string_view value(no_color);
  // Colours stay on when NO_COLOR is unset, empty or not valid UTF-8.
  return value.empty() || !valid_utf8(value);
}

// ---------------------------------------------------------------------------------------
// Process-wide dispatcher: the filter and the sinks, replaced as a whole on every change
// so that writers work on a consistent snapshot without holding a lock.

namespace {

struct SinkEntry {
  std::shared_ptr<LogSink> sink;
  // When set, this filter takes the place of the process-wide one for this sink entirely.
  std::optional<LogFilter> own_filter;
};

struct State {
  LogFilter filter;
  std::vector<SinkEntry> sinks;

  bool passes(const SinkEntry& entry, Level level, std::string_view target) const {
    return entry.own_filter ? entry.own_filter->enabled(level, target)
                            : filter.enabled(level, target);
  }
  bool enabled(Level level, std::string_view target) const {
    // An event is enabled if at least one sink would take it; with no sinks, nothing is enabled.
    return std::ranges::any_of(
        sinks, [&](const SinkEntry& entry) { return passes(entry, level, target); });
  }
};

struct Registry {
  std::mutex mutex;
  // The state starts with the default filter and no sinks, so nothing is written until a sink is
  // added.
  std::shared_ptr<const State> state = std::make_shared<const State>();
  bool initialised = false;
};

// Never destroyed: threads may still log while the process exits.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

std::shared_ptr<const State> snapshot() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Copying the shared_ptr under the lock keeps this state alive for the caller even after publish
  // replaces it.
  return r.state;
}

// Publishes a changed copy of the state; call with the registry's mutex held.
template <class Change>
void publish_locked(Registry& r, Change&& change) {
  // The change is applied to a copy, so readers holding the old snapshot keep seeing it unchanged.
  auto next = std::make_shared<State>(*r.state);
  change(*next);
  r.state = std::move(next);
  // The bump comes after the swap, so a call site that reads the new generation and refreshes
  // already sees the new state through snapshot(). Call sites start with interest 0 against
  // generation 1, so each one computes its interest on first use.
  detail::interest_generation.fetch_add(1, std::memory_order_acq_rel);
}

template <class Change>
void publish(Change&& change) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  publish_locked(r, std::forward<Change>(change));
}

// The spans entered on this thread, outermost first.
thread_local std::vector<const SpanRecord*> entered_spans;

}  // namespace

Span::Entered::Entered(std::shared_ptr<const SpanRecord> record) : record_(std::move(record)) {
  // An empty span has a null record, so it pushes nothing here and its destructor does nothing.
  if (record_) entered_spans.push_back(record_.get());
}

Span::Entered::~Entered() {
  if (!record_) return;
  // Guards normally end in reverse order; one ending out of order removes only itself.
  const auto it = std::find(entered_spans.rbegin(), entered_spans.rend(), record_.get());
  // std::next(it).base() turns the reverse iterator into a forward iterator at the same element,
  // so exactly that entry is erased.
  if (it != entered_spans.rend()) entered_spans.erase(std::next(it).base());
}

namespace detail {

std::atomic<std::uint64_t> interest_generation{1};

std::string_view source_path(std::string_view file) {
  // This file's own path tells where the repository's root lies in the compiler's paths.
  static const std::string_view root = [] {
    constexpr std::string_view self = __FILE__;
    constexpr std::string_view tail = "base/log.cpp";
    // Example: if __FILE__ is "/w/repo/base/log.cpp", the root is "/w/repo/" and
    // "/w/repo/core/x.cpp" becomes "core/x.cpp". If the tail does not match, the root is empty and
    // paths come back unchanged.
    return self.ends_with(tail) ? self.substr(0, self.size() - tail.size()) : std::string_view();
  }();
  return !root.empty() && file.starts_with(root) ? file.substr(root.size()) : file;
}

bool refresh_interest(Callsite& site, std::uint64_t generation) {
  const bool on = enabled(site.level, site.target);
  // Example: generation 5 with the site enabled stores 11, and callsite_enabled then accepts it
  // because 11 >> 1 == 5.
  site.interest.store((generation << 1) | (on ? 1 : 0), std::memory_order_relaxed);
  return on;
}

void dispatch(const Callsite& site, std::string_view message, std::span<const LogField> fields) {
  // The record views the message, fields and span stack of this call only, so sinks must copy
  // anything they keep past write.
  const LogRecord record{
      std::chrono::system_clock::now(), site.level, site.target,  message, fields,
      source_path(site.file),           site.line,  entered_spans};
  // The snapshot fixes the sink list for this event. Its shared_ptrs keep each sink alive through
  // the loop even if remove_sink runs at the same time.
  const auto state = snapshot();
  for (const auto& entry : state->sinks) {
    if (!state->passes(entry, record.level, record.target)) continue;
    try {
      entry.sink->write(record);
    } catch (...) {
      // A failing sink must not fail the code that logged, nor starve the other sinks.
    }
  }
}

void report_emit_failure(const Callsite& site, const char* what) {
  // This prints the raw compiler path of the site, not the one shortened by source_path.
  std::fprintf(stderr, "failed to build a log event at %.*s:%d: %s\n",
               static_cast<int>(site.file.size()), site.file.data(), site.line, what);
}

}  // namespace detail

void add_sink(std::shared_ptr<LogSink> sink) {
  // With no own filter, the sink follows the process-wide filter.
  publish([&](State& state) { state.sinks.push_back(SinkEntry{std::move(sink), std::nullopt}); });
}

void add_sink(std::shared_ptr<LogSink> sink, LogFilter own_filter) {
  publish([&](State& state) {
    state.sinks.push_back(SinkEntry{std::move(sink), std::move(own_filter)});
  });
}

void remove_sink(const LogSink* sink) {
  publish([&](State& state) {
    // Every entry holding this pointer is removed, so a sink that was added twice disappears
    // entirely.
    std::erase_if(state.sinks, [&](const SinkEntry& entry) { return entry.sink.get() == sink; });
  });
}

void set_filter(LogFilter filter) {
  publish([&](State& state) { state.filter = std::move(filter); });
}

void set_filter(std::string_view directives) {
  // Notes on bad directives are discarded here.
  set_filter(LogFilter::parse(directives));
}

bool enabled(Level level, std::string_view target) {
  // This takes the lock on every call; the logging macros use the cached call-site interest
  // instead.
  return snapshot()->enabled(level, target);
}

Result<void> init_logging(const char* filter_variable) {
  Registry& r = registry();
  std::vector<std::string> notes;
  {
    std::lock_guard lock(r.mutex);
    // The check and the flag are set under the same lock, so only one of several concurrent
    // callers succeeds.
    if (r.initialised) return fail("Failed to set global default subscriber");
    const char* directives = std::getenv(filter_variable);
    LogFilter filter = LogFilter::parse(directives != nullptr ? directives : "", &notes);
    auto console = std::make_shared<ConsoleSink>(stdout, use_colours(std::getenv("NO_COLOR")));
    // publish_locked is used because the mutex is already held, and publish would lock it a second
    // time.
    publish_locked(r, [&](State& state) {
      state.filter = std::move(filter);
      state.sinks.push_back(SinkEntry{std::move(console), std::nullopt});
    });
    r.initialised = true;
  }
  // The notes are printed after the lock is released, once the new filter is already in place.
  for (const auto& note : notes) std::fprintf(stderr, "%s\n", note.c_str());
  return {};
}

// ---------------------------------------------------------------------------------------
// Text of an event.

namespace {

constexpr std::string_view BOLD = "\x1b[1m";
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view ITALIC = "\x1b[3m";
constexpr std::string_view RESET = "\x1b[0m";

void append(fmt::memory_buffer& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

// The message and then the fields as key=value, separated by spaces.
template <class Fields>
void append_body(fmt::memory_buffer& out, std::string_view message, const Fields& fields,
                 bool colours) {
  append(out, message);
  // A space goes before a field only when something precedes it. Span fields pass an empty
  // message, so "{k=v}" gets no leading space.
  bool separate = !message.empty();
  for (const auto& [key, value] : fields) {
    if (separate) out.push_back(' ');
    separate = true;
    if (colours) {
      append(out, ITALIC);
      append(out, key);
      append(out, RESET);
      append(out, DIM);
      out.push_back('=');
      append(out, RESET);
    } else {
      append(out, key);
      out.push_back('=');
    }
    append(out, value);
  }
}

// `outer{key=value}:inner:`, names in bold when coloured.
void append_spans(fmt::memory_buffer& out, std::span<const SpanRecord* const> spans, bool colours) {
  for (const SpanRecord* span : spans) {
    if (colours) append(out, BOLD);
    append(out, span->name);
    if (!span->fields.empty()) {
      out.push_back('{');
      if (colours) append(out, RESET);
      // Example: a span "req" with uri=/x prints "req{uri=/x}:", with the name and braces in bold
      // when coloured.
      append_body(out, {}, span->fields, colours);
      if (colours) append(out, BOLD);
      out.push_back('}');
    }
    if (colours) append(out, RESET);
    out.push_back(':');
  }
}

// spdlog_level converts by a plain cast, which is correct only while these enum values line up.
static_assert(static_cast<int>(spdlog::level::trace) == static_cast<int>(Level::Trace) &&
              static_cast<int>(spdlog::level::err) == static_cast<int>(Level::Error));

spdlog::level::level_enum spdlog_level(Level level) {
  return static_cast<spdlog::level::level_enum>(level);
}

// The level as a five-character word, right-aligned.
class LevelWordFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view WORDS[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
    // Levels past the table, such as spdlog's critical or off, are clamped to ERROR.
    const std::string_view word = WORDS[std::min<std::size_t>(msg.level, std::size(WORDS) - 1)];
    dest.append(word.data(), word.data() + word.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelWordFlag>();
  }
};

}  // namespace

struct ConsoleSink::Impl {
  Impl(std::FILE* out, bool colours)
      : colours(colours),
        sink(out, colours ? spdlog::color_mode::always : spdlog::color_mode::never) {
    spdlog::pattern_formatter::custom_flags flags;
    // '*' is bound to LevelWordFlag, and the pattern's %* prints the padded level word.
    flags['*'] = std::make_unique<LevelWordFlag>();
    // spdlog colours the %^..%$ range with the level's colour.
    std::string pattern = colours ? "\x1b[2m%Y-%m-%dT%H:%M:%S.%fZ\x1b[0m %^%*%$ %v"
                                  : "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v";
    sink.set_formatter(std::make_unique<spdlog::pattern_formatter>(
        std::move(pattern), spdlog::pattern_time_type::utc, "\n", std::move(flags)));
    // These colours fill the %^..%$ range of the pattern, which is the level word.
    sink.set_color(spdlog::level::trace, "\x1b[35m");
    sink.set_color(spdlog::level::debug, "\x1b[34m");
    sink.set_color(spdlog::level::info, "\x1b[32m");
    sink.set_color(spdlog::level::warn, "\x1b[33m");
    sink.set_color(spdlog::level::err, "\x1b[31m");
  }

  bool colours;
  // Serialises whole lines through spdlog's console mutex and flushes after each.
  spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex> sink;
};

ConsoleSink::ConsoleSink(std::FILE* out, bool colours)
    : impl_(std::make_unique<Impl>(out, colours)) {}

ConsoleSink::~ConsoleSink() = default;

void ConsoleSink::write(const LogRecord& record) {
  fmt::memory_buffer payload;
  // Example line body: "outer{k=v}:inner: a::b: loaded k=v". Spans and a space come first, then
  // the target and its colon.
  if (!record.spans.empty()) {
    append_spans(payload, record.spans, impl_->colours);
    payload.push_back(' ');
  }
  if (impl_->colours) append(payload, DIM);
  append(payload, record.target);
  payload.push_back(':');
  if (impl_->colours) append(payload, RESET);
  payload.push_back(' ');
  append_body(payload, record.message, record.fields, impl_->colours);
  // The logger name is empty and there is no source location; the time comes from the record, so
  // the line shows when the event happened.
  const spdlog::details::log_msg msg(record.time, spdlog::source_loc{}, "",
                                     spdlog_level(record.level),
                                     spdlog::string_view_t(payload.data(), payload.size()));
  impl_->sink.log(msg);
}

std::string span_prefix(std::span<const SpanRecord* const> spans) {
  fmt::memory_buffer out;
  append_spans(out, spans, false);
  return fmt::to_string(out);
}

// ---------------------------------------------------------------------------------------
// Capture.

std::string CapturedLine::text() const {
  fmt::memory_buffer out;
  // The layout matches the console body, without colour codes.
  append_body(out, message, fields, false);
  return fmt::to_string(out);
}

std::optional<std::string> CapturedLine::field(std::string_view key) const {
  for (const auto& [name, value] : fields) {
    // With duplicate keys, the first field wins.
    if (name == key) return value;
  }
  return std::nullopt;
}

void PrintTo(const CapturedLine& line, std::ostream* out) {
  *out << level_name(line.level) << ' ' << line.target << ": " << line.text();
}

class LogCapture::Sink final : public LogSink {
 public:
  void write(const LogRecord& record) override {
    CapturedLine line;
    line.level = record.level;
    // Every view is copied into owned strings, because the record's texts end when write returns.
    line.target = std::string(record.target);
    line.message = std::string(record.message);
    line.fields.reserve(record.fields.size());
    for (const auto& field : record.fields) line.fields.emplace_back(field.key, field.value);
    for (const SpanRecord* span : record.spans) line.spans.emplace_back(span->name);
    line.file = std::string(record.file);
    line.line = record.line;
    // The lock covers only the push; building the copy happens outside it.
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

  std::vector<CapturedLine> lines() const {
    std::lock_guard lock(mutex_);
    // A copy is returned, so callers can read the lines without holding the lock.
    return lines_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

// "trace" is a bare level, which makes the catch-all trace, so every event is captured.
LogCapture::LogCapture() : LogCapture("trace") {}

LogCapture::LogCapture(std::string_view directives) : sink_(std::make_shared<Sink>()) {
  // The capture's own filter makes it independent of the process-wide filter. Adding it bumps the
  // generation, so call sites recompute their interest.
  add_sink(sink_, LogFilter::parse(directives));
}

LogCapture::~LogCapture() {
  // A write already running on another thread may still append to this sink, which its shared_ptr
  // in that snapshot keeps alive.
  remove_sink(sink_.get());
}

std::vector<CapturedLine> LogCapture::lines() const {
  return sink_->lines();
}

std::vector<CapturedLine> LogCapture::lines(std::string_view target) const {
  std::vector<CapturedLine> selected;
  // lines() returns a copy, so moving lines out of it is fine.
  for (auto& line : sink_->lines()) {
    if (target_matches(target, line.target)) selected.push_back(std::move(line));
  }
  return selected;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::vector<std::string> selected;
  for (auto& line : lines(target)) selected.push_back(std::move(line.message));
  return selected;
}

std::vector<std::string> LogCapture::messages(std::string_view target, Level level) const {
  std::vector<std::string> selected;
  for (auto& line : lines(target)) {
    // This selects the exact level, not that level and above.
    if (line.level == level) selected.push_back(std::move(line.message));
  }
  return selected;
}

void LogCapture::clear() {
  sink_->clear();
}

}  // namespace kestrom::log
