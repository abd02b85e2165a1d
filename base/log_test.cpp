/*
 * Tests the logging module against its observable behaviour: how LogFilter parses comma-separated
 * directives and decides whether a level on a target passes, which no-colour values switch colours
 * off, how the KLOG macros split arguments into the message and kv fields, and how records reach
 * LogCapture, added sinks and ConsoleSink. The filter and the sink list are process-wide and
 * shared by every test. Tests that change the filter hold a FilterGuard. Tests that add a sink
 * remove it before they end, so a later test sees only the sinks it installs itself.
 */
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrom::log {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Both targets lie under kestrom_core, so a directive for that prefix reaches both, while a
// directive naming either one reaches only it and its submodules.
constexpr std::string_view LOADER = "kestrom_core::amms::loader";
constexpr std::string_view ROUTER = "kestrom_core::router";

// Restores the process-wide filter when a test that changes it ends.
struct FilterGuard {
  // Runs even when an ASSERT returns early from the test, so a filter changed by a failing test
  // never leaks into the next one.
  ~FilterGuard() { set_filter(LogFilter()); }
};

TEST(LogFilter, DirectiveTable) {
  struct Case {
    std::string_view directives;
    Level level;
    std::string_view target;
    bool passes;
  };
  // Skipped directives count as absent. "a=loud" leaves nothing, so the info default applies.
  // "a=loud,b=debug" leaves only a target directive, so "a" at Info fails like any unnamed target.
  // In "kestrom_core=warn,kestrom_core::amms::loader=trace", "kestrom_core::amms::loaderx" does
  // not match the loader prefix because the name goes on past a module boundary. It falls back to
  // warn, so Info fails.
  const Case cases[] = {
      // No directive at all: info and above everywhere.
      {"", Level::Info, "kestrom_swap_api", true},
      {"", Level::Debug, "kestrom_swap_api", false},
      {" , ,", Level::Info, ROUTER, true},
      // A bare level is the level of every target.
      {"debug", Level::Debug, ROUTER, true},
      {"debug", Level::Trace, ROUTER, false},
      {"WARN", Level::Info, ROUTER, false},
      {"Warn", Level::Warn, ROUTER, true},
      // One target directive: that target and its modules only, nothing else.
      {"kestrom_core::router=debug", Level::Debug, ROUTER, true},
      {"kestrom_core::router=debug", Level::Debug, "kestrom_core::router::setup", true},
      {"kestrom_core::router=debug", Level::Error, "kestrom_swap_api", false},
      {"info,kestrom_core::router=debug", Level::Debug, ROUTER, true},
      {"info,kestrom_core::router=debug", Level::Info, "kestrom_swap_api", true},
      {"info,kestrom_core::router=debug", Level::Debug, "kestrom_swap_api", false},
      // The most specific prefix wins, whatever the order of the directives.
      {"kestrom_core::amms::loader=trace,kestrom_core=warn", Level::Trace, LOADER, true},
      {"kestrom_core=warn,kestrom_core::amms::loader=trace", Level::Trace, LOADER, true},
      {"kestrom_core=warn,kestrom_core::amms::loader=trace", Level::Info, ROUTER, false},
      {"kestrom_core=warn,kestrom_core::amms::loader=trace", Level::Warn, ROUTER, true},
      // Prefixes match on module boundaries only.
      {"kestrom_core=warn,kestrom_core::amms::loader=trace", Level::Info,
       "kestrom_core::amms::loaderx", false},
      {"a::b=trace", Level::Error, "a::bc", false},
      {"a::b=trace,info", Level::Debug, "a::bc", false},
      {"a::b=trace", Level::Trace, "a::b::c", true},
      // A bare target enables all its levels; off silences a target.
      {"kestrom_core", Level::Trace, ROUTER, true},
      {"kestrom_core", Level::Error, "kestrom_swap_api", false},
      {"trace,kestrom_core=off", Level::Error, ROUTER, false},
      {"trace,kestrom_core=off", Level::Trace, "kestrom_swap_api", true},
      // A later directive for the same target replaces the earlier one.
      {"a=debug,a=error", Level::Warn, "a", false},
      {"error,debug", Level::Debug, "a", true},
      // Bad directives are skipped; the good ones still apply.
      {" info , a = debug ", Level::Debug, "a", true},
      {"a=loud", Level::Info, "a", true},
      {"a=loud", Level::Debug, "a", false},
      {"=debug,a[span]=debug,x y", Level::Info, "a", true},
      {"=debug,a[span]=debug,x y", Level::Debug, "a", false},
      {"a=loud,b=debug", Level::Info, "a", false},
      {"a=loud,b=debug", Level::Debug, "b", true},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing row, because one EXPECT covers every case.
    EXPECT_EQ(LogFilter::parse(c.directives).enabled(c.level, c.target), c.passes)
        << "directives \"" << c.directives << "\", " << level_name(c.level) << " of " << c.target;
  }
}

TEST(LogFilter, NotesNameEachSkippedDirective) {
  std::vector<std::string> notes;
  // Notes come out in directive order, one per skipped directive, naming it verbatim and giving
  // the reason. "info" and "b=trace" are accepted and add none.
  LogFilter::parse("info,=debug,a=loud,a[span]=debug,b=trace", &notes);
  EXPECT_THAT(notes, ElementsAre("ignoring log directive `=debug`: invalid target",
                                 "ignoring log directive `a=loud`: unknown level `loud`",
                                 "ignoring log directive `a[span]=debug`: invalid target"));
  notes.clear();
  LogFilter::parse("info, kestrom_core::router=debug,kestrom_core", &notes);
  EXPECT_THAT(notes, IsEmpty());
}

TEST(LogFilter, NoColorValues) {
  // Colours stay on when the value is absent, empty or not valid UTF-8. Any other value, even a
  // single non-ASCII character, turns them off.
  EXPECT_TRUE(use_colours(nullptr));
  EXPECT_TRUE(use_colours(""));
  EXPECT_FALSE(use_colours("1"));
  EXPECT_FALSE(use_colours("\xc3\xa9"));     // é
  EXPECT_TRUE(use_colours("\xff"));          // not UTF-8: counts as unset
  EXPECT_TRUE(use_colours("a\xc0\xafz"));    // overlong encoding of '/'
  EXPECT_TRUE(use_colours("\xed\xa0\x80"));  // surrogate
  EXPECT_TRUE(use_colours("\xe2\x82"));      // truncated sequence
}

TEST(Log, MessageFormatsNonFieldArgumentsAndFieldsFollowInOrder) {
  LogCapture cap;
  const int n = 3;
  const std::string name = "Raydium";
  // The two {} take n and name in turn, skipping the kv arguments between them. Each kv becomes a
  // field in argument order, so "count" comes first even though it sits between the formatted
  // arguments.
  KLOG_INFO(LOADER, "Loaded {} amms of {}", n, kv("count", n), name, kv("elapsed_ms", 12.5),
            kv("dex", name));
  KLOG_WARN(LOADER, "Plain text");
  KLOG_ERROR(LOADER, "", kv("only", "field"));

  const auto lines = cap.lines(LOADER);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, Level::Info);
  EXPECT_EQ(lines[0].target, LOADER);
  EXPECT_EQ(lines[0].message, "Loaded 3 amms of Raydium");
  EXPECT_THAT(lines[0].fields,
              ElementsAre(Pair("count", "3"), Pair("elapsed_ms", "12.5"), Pair("dex", "Raydium")));
  EXPECT_EQ(lines[0].text(), "Loaded 3 amms of Raydium count=3 elapsed_ms=12.5 dex=Raydium");
  EXPECT_EQ(lines[0].field("dex"), "Raydium");
  EXPECT_EQ(lines[0].field("missing"), std::nullopt);
  // text() is the message followed by " key=value" for each field; with an empty message, as on
  // the next event, the leading space is dropped.
  EXPECT_EQ(lines[1].text(), "Plain text");
  EXPECT_EQ(lines[2].text(), "only=field");
}

TEST(Log, CaptureSelectsByTargetAndLevel) {
  // A bare target as the capture's filter takes every level of kestrom_core and its submodules,
  // including "kestrom_core::routerx".
  LogCapture cap("kestrom_core");
  KLOG_TRACE(LOADER, "loader trace");
  KLOG_INFO(ROUTER, "router info");
  KLOG_DEBUG("kestrom_core::router::setup", "setup debug");
  KLOG_ERROR("kestrom_swap_api", "not captured");
  KLOG_INFO("kestrom_core::routerx", "other module");

  EXPECT_THAT(cap.messages(LOADER), ElementsAre("loader trace"));
  EXPECT_THAT(cap.messages(ROUTER), ElementsAre("router info", "setup debug"));
  // Giving a level narrows the selection, so ROUTER's Info event is left out and only the Debug
  // one remains.
  EXPECT_THAT(cap.messages(ROUTER, Level::Debug), ElementsAre("setup debug"));
  EXPECT_THAT(cap.messages("kestrom_swap_api"), IsEmpty());
  // Four records: the swap_api error is outside the filter, while routerx is captured but belongs
  // to no ROUTER selection, because it is not a module of kestrom_core::router.
  EXPECT_EQ(cap.lines().size(), 4u);
  cap.clear();
  EXPECT_THAT(cap.lines(), IsEmpty());
}

// Logs a debug event whose argument counts its evaluations; one call site throughout.
void log_counted_debug(int& evaluations) {
  const auto count = [&] { return ++evaluations; };
  // Both count() calls run only when the event passes, so each enabled call adds exactly 2.
  // Reusing this single site across set_filter calls checks that its decision follows every filter
  // change.
  KLOG_DEBUG(ROUTER, "value", kv("first", count()), kv("second", count()));
}

struct CollectingSink : LogSink {
  // Sinks can be written from any logging thread, so the vector is guarded.
  void write(const LogRecord& record) override {
    std::lock_guard lock(mutex);
    messages.emplace_back(record.message);
  }
  std::mutex mutex;
  std::vector<std::string> messages;
};

TEST(Log, DisabledEventsEvaluateNothingAndCallSitesFollowChanges) {
  FilterGuard restore;
  auto sink = std::make_shared<CollectingSink>();
  // The check at the end, that nothing is enabled once this sink is removed, holds only while no
  // other sink is installed. That is why the test that leaves a console sink behind runs last.
  add_sink(sink);
  set_filter("info");
  int evaluations = 0;

  log_counted_debug(evaluations);
  EXPECT_EQ(evaluations, 0);
  EXPECT_FALSE(enabled(Level::Debug, ROUTER));

  set_filter("kestrom_core::router=debug");
  log_counted_debug(evaluations);
  EXPECT_EQ(evaluations, 2);
  EXPECT_THAT(sink->messages, ElementsAre("value"));

  set_filter("kestrom_core::router=info");
  log_counted_debug(evaluations);
  EXPECT_EQ(evaluations, 2);

  {
    // A capture lets its target through whatever the process-wide filter says, and only
    // to itself.
    LogCapture cap(ROUTER);
    log_counted_debug(evaluations);
    // From 2 to 4, because the capture enables Debug on ROUTER although the process-wide filter is
    // at info.
    EXPECT_EQ(evaluations, 4);
    EXPECT_THAT(cap.messages(ROUTER), ElementsAre("value"));
    EXPECT_THAT(sink->messages, ElementsAre("value"));
  }
  log_counted_debug(evaluations);
  EXPECT_EQ(evaluations, 4);

  set_filter("debug");
  remove_sink(sink.get());
  EXPECT_FALSE(enabled(Level::Error, ROUTER));  // no sink left to receive it
  log_counted_debug(evaluations);
  EXPECT_EQ(evaluations, 4);
}

TEST(Log, CaptureReceivesEventsOfOtherThreads) {
  LogCapture cap(LOADER);
  constexpr int THREADS = 8;
  constexpr int EVENTS = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < EVENTS; ++i) KLOG_TRACE(LOADER, "event", kv("thread", t), kv("i", i));
    });
  }
  for (auto& thread : threads) thread.join();

  const auto lines = cap.lines(LOADER);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * EVENTS));
  // Every thread's events arrive complete and in its own order.
  std::vector<int> next(THREADS, 0);
  // Lines from different threads interleave; next[t] holds the i expected from thread t, so a
  // lost, duplicated or reordered event of one thread fails.
  for (const auto& line : lines) {
    ASSERT_EQ(line.fields.size(), 2u);
    const int t = std::stoi(line.fields[0].second);
    EXPECT_EQ(std::stoi(line.fields[1].second), next[t]++);
  }
}

// Reads back what a console sink wrote into a memory stream.
class ConsoleOutput {
 public:
  ConsoleOutput() : stream_(open_memstream(&data_, &size_)) {}
  ~ConsoleOutput() {
    // Closing stores the final buffer pointer into data_ before it is freed; freeing first would
    // leave the stream writing into released memory.
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  // Declared before stream_ so these initializers run first and cannot overwrite what
  // open_memstream stores through their addresses.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// The text without terminal escape codes (ESC '[' parameters 'm').
std::string strip_escapes(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      // Jumps to the 'm' that ends the escape, which the loop's ++i then skips; an escape with no
      // 'm' drops the rest of the text.
      i = text.find('m', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    plain.push_back(text[i]);
  }
  return plain;
}

LogRecord record_at(Level level, std::string_view message, std::span<const LogField> fields) {
  // 2024-01-02T03:04:05.000123Z
  const auto time = std::chrono::sys_days(std::chrono::year(2024) / 1 / 2) + std::chrono::hours(3) +
                    std::chrono::minutes(4) + std::chrono::seconds(5) +
                    std::chrono::microseconds(123);
  // The positions are time, level, target, message, fields, source file, line and spans; spans
  // stay empty here, and tests that need them assign them afterwards.
  return LogRecord{std::chrono::system_clock::time_point(time),
                   level,
                   ROUTER,
                   message,
                   fields,
                   __FILE__,
                   __LINE__,
                   {}};
}

TEST(ConsoleSink, PlainLineLayout) {
  ConsoleOutput out;
  ConsoleSink console(out.stream(), false);
  const LogField fields[] = {{"count", "3"}, {"took", "1.05s"}};
  console.write(record_at(Level::Info, "Fetched 3 mints", fields));
  console.write(record_at(Level::Warn, "w", {}));
  console.write(record_at(Level::Error, "e", {}));
  console.write(record_at(Level::Debug, "d", {}));
  console.write(record_at(Level::Trace, "", fields));
  // The level is right-aligned in five columns after the 27-character timestamp, giving two spaces
  // before INFO or WARN. An empty message puts the fields directly after "target: ".
  EXPECT_EQ(out.text(),
            "2024-01-02T03:04:05.000123Z  INFO kestrom_core::router: Fetched 3 mints count=3 "
            "took=1.05s\n"
            "2024-01-02T03:04:05.000123Z  WARN kestrom_core::router: w\n"
            "2024-01-02T03:04:05.000123Z ERROR kestrom_core::router: e\n"
            "2024-01-02T03:04:05.000123Z DEBUG kestrom_core::router: d\n"
            "2024-01-02T03:04:05.000123Z TRACE kestrom_core::router: count=3 took=1.05s\n");
}

TEST(ConsoleSink, ColouredLineKeepsTheTextsBetweenEscapes) {
  ConsoleOutput out;
  ConsoleSink console(out.stream(), true);
  const LogField fields[] = {{"count", "3"}};
  console.write(record_at(Level::Info, "Loaded", fields));
  const std::string text = out.text();
  // The padding space sits inside the colour escape together with the level name.
  EXPECT_NE(text.find("\x1b[32m INFO\x1b["), std::string::npos) << text;
  // Without the escape codes the line is the plain one.
  EXPECT_EQ(strip_escapes(text),
            "2024-01-02T03:04:05.000123Z  INFO kestrom_core::router: Loaded count=3\n");
}

TEST(ConsoleSink, ConcurrentEventsWriteWholeLines) {
  FilterGuard restore;
  ConsoleOutput out;
  auto console = std::make_shared<ConsoleSink>(out.stream(), false);
  add_sink(console);
  // LOADER lies under kestrom_core::amms, so its Debug events pass.
  set_filter("kestrom_core::amms=trace");
  constexpr int THREADS = 8;
  constexpr int EVENTS = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < EVENTS; ++i) {
        KLOG_DEBUG(LOADER, "Loaded a batch of markets from the cache", kv("thread", t), kv("i", i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Removed before reading, so that no later event writes into the stream that out closes when it
  // goes.
  remove_sink(console.get());

  // Each line is whole: a timestamp, then exactly the event's text; each thread's events
  // appear in its own order.
  const std::string prefix =
      " DEBUG kestrom_core::amms::loader: Loaded a batch of markets from the cache thread=";
  const std::string text = out.text();
  std::vector<int> next(THREADS, 0);
  int count = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    // A timestamp such as "2024-01-02T03:04:05.000123Z" has 27 characters, with 'T' at 10 and 'Z'
    // at 26, so the prefix starts at 27 with its separating space.
    ASSERT_GT(line.size(), 27 + prefix.size()) << line;
    ASSERT_EQ(line.substr(0, 2), "20") << line;
    ASSERT_EQ(line[10], 'T') << line;
    ASSERT_EQ(line[26], 'Z') << line;
    ASSERT_EQ(line.substr(27, prefix.size()), prefix) << line;
    const std::string rest = line.substr(27 + prefix.size());
    const std::size_t space = rest.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const int t = std::stoi(rest.substr(0, space));
    ASSERT_EQ(rest.substr(space), fmt::format(" i={}", next[t]++)) << line;
    ++count;
  }
  // Equal only when the output ends in a newline, so no partial line trails the last whole one.
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(count, THREADS * EVENTS);
}

TEST(LogSpan, EventsCarryTheEnclosingSpansOfTheirThreadAndTheirSourceLocation) {
  LogCapture cap(ROUTER);
  const std::string uri = "/quote?amount=1";
  const Span outer = KLOG_SPAN(Level::Info, ROUTER, "request", kv("uri", uri));
  ASSERT_TRUE(outer.enabled());
  EXPECT_THAT(outer.record()->fields, testing::SizeIs(1));
  std::vector<std::string> other_thread_spans;
  int line = 0;
  {
    const auto entered_outer = outer.enter();
    {
      const Span inner = KLOG_SPAN(Level::Debug, ROUTER, "update");
      const auto entered_inner = inner.enter();
      // Taken as the line of the KLOG_INFO that follows, which the record's line must match.
      line = __LINE__ + 1;
      KLOG_INFO(ROUTER, "inside both");
      // Another thread has spans of its own: none, until it enters one itself.
      std::thread([&] {
        KLOG_INFO(ROUTER, "other thread");
        // Entering adds the span only to this thread's stack, so the event after it shows
        // "request" without the main thread's "update".
        const auto again = outer.enter();
        KLOG_INFO(ROUTER, "other thread inside");
      }).join();
    }
    KLOG_INFO(ROUTER, "inside outer");
  }
  KLOG_INFO(ROUTER, "outside");

  // In order: inside both spans, the other thread before and after entering outer, then inside
  // outer, then after leaving it.
  const auto lines = cap.lines(ROUTER);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0].spans, ElementsAre("request", "update"));
  EXPECT_EQ(lines[0].file, "base/log_test.cpp");
  EXPECT_EQ(lines[0].line, line);
  EXPECT_THAT(lines[1].spans, IsEmpty());
  EXPECT_THAT(lines[2].spans, ElementsAre("request"));
  EXPECT_THAT(lines[3].spans, ElementsAre("request"));
  EXPECT_THAT(lines[4].spans, IsEmpty());
}

TEST(LogSpan, AFilteredSpanIsEmptyAndEvaluatesNothing) {
  LogCapture cap("kestrom_core::router=info");
  int evaluated = 0;
  const auto count = [&] { return ++evaluated; };
  // The span is below the capture's info level, so KLOG_SPAN builds no record and count() never
  // runs.
  const Span span = KLOG_SPAN(Level::Debug, ROUTER, "quiet", kv("n", count()));
  EXPECT_FALSE(span.enabled());
  EXPECT_EQ(evaluated, 0);
  {
    // Entering a disabled span adds nothing, so the event inside shows no spans.
    const auto entered = span.enter();
    KLOG_INFO(ROUTER, "not in a span");
  }
  const auto lines = cap.lines(ROUTER);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].spans, IsEmpty());

  // Paths outside the repository's root stay as they are.
  EXPECT_EQ(detail::source_path("/usr/include/x.h"), "/usr/include/x.h");
  // Paths under the repository root lose the root part, leaving the path from the root.
  EXPECT_EQ(detail::source_path(__FILE__), "base/log_test.cpp");
}

TEST(ConsoleSink, SpansPrecedeTheTarget) {
  const SpanRecord request{Level::Debug,
                           "kestrom_swap_api::server",
                           "request",
                           {{"method", "GET"}, {"uri", "/quote?a=1"}}};
  const SpanRecord update{Level::Info, ROUTER, "update", {}};
  const SpanRecord* spans[] = {&request, &update};
  const LogField fields[] = {{"status", "200"}};
  const std::string plain_line =
      "2024-01-02T03:04:05.000123Z  INFO request{method=GET uri=/quote?a=1}:update: "
      "kestrom_core::router: done status=200\n";
  // Spans appear outermost first as name{fields}, joined by ':', between the level and the target,
  // whatever their own level or target. Both colour settings must give the same text once escapes
  // are removed.
  for (const bool colours : {false, true}) {
    ConsoleOutput out;
    ConsoleSink console(out.stream(), colours);
    LogRecord record = record_at(Level::Info, "done", fields);
    record.spans = spans;
    console.write(record);
    EXPECT_EQ(strip_escapes(out.text()), plain_line) << colours;
  }
  EXPECT_EQ(span_prefix(spans), "request{method=GET uri=/quote?a=1}:update:");
}

// Last in the file: it leaves a console sink on standard output behind.
TEST(LogInit, ReadsTheNamedVariableOnce) {
  FilterGuard restore;
  ::setenv("KESTROM_LOG_TEST_FILTER", "kestrom_core::router=debug,=bad", 1);
  testing::internal::CaptureStderr();
  // The variable is read once: the second call below fails even though the variable has been unset
  // by then.
  const auto first = init_logging("KESTROM_LOG_TEST_FILTER");
  const std::string notes = testing::internal::GetCapturedStderr();
  ::unsetenv("KESTROM_LOG_TEST_FILTER");
  ASSERT_TRUE(first.has_value());
  // Notes for skipped directives go to standard error, one per line.
  EXPECT_EQ(notes, "ignoring log directive `=bad`: invalid target\n");
  EXPECT_TRUE(enabled(Level::Debug, ROUTER));
  // Only a target directive was given, so other targets get nothing, not even Error.
  EXPECT_FALSE(enabled(Level::Error, "kestrom_swap_api"));

  const auto second = init_logging("KESTROM_LOG_TEST_FILTER");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "Failed to set global default subscriber");
  // The failed second call leaves the filter from the first one in place.
  EXPECT_TRUE(enabled(Level::Debug, ROUTER));
}

}  // namespace
}  // namespace kestrom::log
