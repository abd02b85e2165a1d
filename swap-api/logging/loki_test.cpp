/*
 * Tests label validation and formatting, push URL resolution, the JSON line, and the sink end to
 * end against a recording endpoint. A small protobuf reader takes apart the snappy-compressed push
 * requests the endpoint captured.
 */
#include "swap-api/logging/loki.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include "json/parse.h"
#include "swap-api/server/testing/recording_endpoint.h"

namespace kestrom::api {
namespace {

TEST(LokiLabels, KeysOfLettersAndUnderscoresOnceEachAndNeverLevel) {
  // An empty expected text means the labels are valid.
  const std::pair<std::vector<LokiLabel>, std::string> cases[] = {
      {{{"APP_NAME", "x"}, {"ENVIRONMENT", "prod"}}, ""},
      {{}, ""},
      {{{"app1", "x"}}, "invalid label character '1' in label app1"},
      {{{"app-name", "x"}}, "invalid label character '-' in label app-name"},
      {{{"A", "x"}, {"A", "y"}}, "duplicate label A"},
      {{{"level", "x"}}, "reserved label level"},
  };
  for (const auto& [labels, error] : cases) {
    auto result = validate_loki_labels(labels);
    // A valid result is compared as "", so one table holds both outcomes.
    EXPECT_EQ(result ? "" : result.error().message(), error);
  }
  // The quote in the value gets a backslash, and level comes after the custom labels.
  EXPECT_EQ(loki_stream_labels({{"APP", "a\"b"}}, log::Level::Warn),
            R"({APP="a\"b",level="warn"})");
}

TEST(LokiPushUrl, ResolvesThePushPathAgainstTheAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://loki:3100", "http://loki:3100/loki/api/v1/push"},
      {"http://loki:3100/", "http://loki:3100/loki/api/v1/push"},
      {"https://logs.example/prefix/", "https://logs.example/prefix/loki/api/v1/push"},
      {"https://logs.example/prefix", "https://logs.example/loki/api/v1/push"},
      {"https://logs.example/a/b?x=1", "https://logs.example/a/loki/api/v1/push"},
  };
  for (const auto& [base, push] : cases) EXPECT_EQ(loki_push_url(base).value(), push) << base;
  // Each input fails differently: no "://", empty, nothing after the scheme, and an empty host
  // before the path. All share the outer message.
  for (const std::string bad : {"loki:3100", "", "http://", "http:///path"}) {
    auto result = loki_push_url(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().message(), "Invalid LOKI_URL");
  }
}

// Protobuf reading for the push request: (field, bytes or varint) pairs.
struct Field {
  // The protobuf field number, the tag shifted right by 3.
  unsigned number;
  std::uint64_t varint = 0;
  std::string bytes;
};
// Consumes bytes from the front of `in`, 7 bits each, until a byte without the high bit or the end
// of the input. For example, 0xAC 0x02 gives 300.
std::uint64_t read_varint(std::string_view& in) {
  std::uint64_t v = 0;
  for (int shift = 0; !in.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) break;
  }
  return v;
}
// Splits one message level into its fields. Wire type 2 is read as bytes, and every other type as
// a varint, which covers the two types the encoder writes.
std::vector<Field> fields(std::string_view in) {
  std::vector<Field> out;
  while (!in.empty()) {
    const auto tag = read_varint(in);
    Field f{static_cast<unsigned>(tag >> 3), 0, {}};
    if ((tag & 7) == 2) {
      const auto n = read_varint(in);
      f.bytes = std::string(in.substr(0, n));
      in.remove_prefix(n);
    } else {
      f.varint = read_varint(in);
    }
    out.push_back(std::move(f));
  }
  return out;
}

testing::RecordingEndpoint fake_loki() {
  // 204 is a 2xx status, so post_body counts each push as a success.
  return testing::RecordingEndpoint("/loki/api/v1/push", HttpAnswer{204, "", {}, ""});
}

log::LogRecord record(log::Level level, std::string_view message,
                      std::span<const log::LogField> fields = {}) {
  log::LogRecord r;
  // 1'700'000'000'123'456'789 ns, checked below as 1'700'000'000 s and 123'456'789 ns.
  r.time =
      std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789));
  r.level = level;
  r.target = "kestrom_core::router";
  r.message = message;
  // The record only views the fields, so the caller's array must outlive it.
  r.fields = fields;
  return r;
}

TEST(LokiSink, PushesSnappyProtobufStreamsPerLevelWithBasicAuth) {
  const auto loki = fake_loki();
  auto sink = LokiSink::start({.push_url = loki_push_url(loki.url()).value(),
                               .username = "user",
                               .password = "",
                               .labels = {{"APP_NAME", "x"}},
                               .batch_interval = std::chrono::milliseconds(50)})
                  .value();
  const log::LogField field{"count", "3"};
  sink->write(record(log::Level::Info, "Loaded", std::span(&field, 1)));
  sink->write(record(log::Level::Error, "Failed"));
  sink->write(record(log::Level::Info, "Again"));
  // flush waits until the queue is empty and no batch is in flight, so every write has reached the
  // endpoint before the checks run.
  ASSERT_TRUE(sink->flush(std::chrono::seconds(10)));

  const auto requests = loki.requests();
  // The push thread may take a batch between two writes, so the lines are gathered from every
  // request rather than from one.
  ASSERT_FALSE(requests.empty());
  std::map<std::string, std::vector<std::string>> lines;
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("content-type"), "application/x-snappy");
    EXPECT_EQ(request.header("authorization"), "Basic dXNlcjo=");  // "user:"
    std::string body;
    ASSERT_TRUE(snappy::Uncompress(request.body.data(), request.body.size(), &body));
    for (const auto& stream : fields(body)) {
      ASSERT_EQ(stream.number, 1u);
      std::string labels;
      for (const auto& part : fields(stream.bytes)) {
        // The labels field comes before the entries, because the encoder writes it first in each
        // stream.
        if (part.number == 1) labels = part.bytes;
        if (part.number != 2) continue;
        const auto entry = fields(part.bytes);
        ASSERT_EQ(entry.size(), 2u);
        const auto timestamp = fields(entry[0].bytes);
        ASSERT_EQ(timestamp.size(), 2u);
        EXPECT_EQ(timestamp[0].varint, 1'700'000'000u);
        EXPECT_EQ(timestamp[1].varint, 123'456'789u);
        lines[labels].push_back(entry[1].bytes);
      }
    }
  }
  // One stream for info and one for error, whichever request carried them.
  ASSERT_EQ(lines.size(), 2u);
  const auto& info = lines[R"({APP_NAME="x",level="info"})"];
  // Within a stream, the entries keep their write order: "Loaded" and then "Again".
  ASSERT_EQ(info.size(), 2u);
  auto first = json::parse(info[0]).value();
  EXPECT_EQ(first.find("message")->string(), "Loaded");
  EXPECT_EQ(first.find("count")->string(), "3");
  EXPECT_EQ(first.find("_target")->string(), "kestrom_core::router");
  EXPECT_EQ(json::parse(info[1]).value().find("message")->string(), "Again");
  ASSERT_EQ(lines[R"({APP_NAME="x",level="error"})"].size(), 1u);
}

TEST(LokiLine, CarriesTheSpansAndTheSourceLocation) {
  const log::SpanRecord request{log::Level::Debug, "kestrom_swap_api::server", "request", {}};
  const log::SpanRecord update{log::Level::Info, "kestrom_core::router", "update", {}};
  const log::SpanRecord* spans[] = {&request, &update};
  log::LogRecord r = record(log::Level::Info, "done");
  r.spans = spans;
  r.file = "core/router/update.cpp";
  r.line = 12;
  // No fields, so message comes first. _module_path repeats the target, and both source-location
  // members are present.
  EXPECT_EQ(
      loki_line(r),
      R"({"message":"done","_spans":["request","update"],"_target":"kestrom_core::router",)"
      R"("_module_path":"kestrom_core::router","_file":"core/router/update.cpp","_line":12})");
}

TEST(LokiSink, RefusesBadLabelsAndKeepsEntriesWhileTheCollectorIsDown) {
  LokiSink::Options options;
  // A push to this address is expected to fail, so the entries stay queued.
  options.push_url = "http://127.0.0.1:1/loki/api/v1/push";
  options.labels = {{"level", "x"}};
  // level is reserved, so start fails and no thread runs.
  EXPECT_FALSE(LokiSink::start(options));
  options.labels.clear();
  // With room for 2, three of the five writes below are dropped.
  options.max_queued = 2;
  options.batch_interval = std::chrono::milliseconds(10);
  auto sink = LokiSink::start(options).value();
  for (int i = 0; i < 5; ++i) sink->write(record(log::Level::Info, "queued"));
  // Nothing is accepted, so the bounded queue is never drained; destruction still ends at once.
  EXPECT_FALSE(sink->flush(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace kestrom::api
