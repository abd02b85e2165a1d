#include "swap-api/logging/sentry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>

#include "base/testing/silent_listener.h"
#include "json/parse.h"
#include "swap-api/server/testing/recording_endpoint.h"

namespace kestrom::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(SentryDsn, ReadsTheKeysHostPrefixAndProject) {
  struct Case {
    std::string dsn;
    std::string envelope_url;
    std::string auth;
  };
  const Case cases[] = {
      {"https://abc@o1.ingest.example/42", "https://o1.ingest.example/api/42/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=abc"},
      {"http://abc:s3cret@127.0.0.1:9000/42", "http://127.0.0.1:9000/api/42/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=abc, sentry_secret=s3cret"},
      {"https://abc@reports.example/team/sub/7?x=1",
       "https://reports.example/team/sub/api/7/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=abc"},
  };
  for (const auto& c : cases) {
    const auto dsn = parse_sentry_dsn(c.dsn);
    ASSERT_TRUE(dsn) << c.dsn;
    EXPECT_EQ(dsn->envelope_url(), c.envelope_url);
    EXPECT_EQ(dsn->auth_header("c/1"), c.auth);
  }

  const std::pair<std::string, std::string> bad[] = {
      {"", "no scheme"},
      {"abc@host/1", "no scheme"},
      {"ftp://abc@host/1", "unsupported scheme"},
      {"https://host/1", "no public key"},
      {"https://host/a@b/1", "no public key"},
      {"https://:s3cret@host/1", "no public key"},
      {"https://abc:s3cret@/1", "no host"},
      {"https://abc:s3cret@host:99999/1", "invalid port"},
      {"https://abc:s3cret@host:x/1", "invalid port"},
      {"https://abc:s3cret@host", "no project id"},
      {"https://abc:s3cret@host/", "no project id"},
      {"https://abc:s3cret@host/p1", "invalid project id"},
  };
  for (const auto& [text, cause] : bad) {
    const auto dsn = parse_sentry_dsn(text);
    ASSERT_FALSE(dsn) << text;
    EXPECT_EQ(dsn.error().message(), "invalid value for DSN");
    // The message names what is wrong, never the DSN or its secret.
    EXPECT_EQ(dsn.error().full_message(), "invalid value for DSN: " + cause) << text;
  }
}

// An envelope endpoint on loopback that keeps what it is sent.
class FakeSentry : public testing::RecordingEndpoint {
 public:
  FakeSentry()
      : RecordingEndpoint("/api/42/envelope/", {200, "application/json", {}, R"({"id":"x"})"}) {}
  std::string dsn() const { return fmt::format("http://pub:s3cret@127.0.0.1:{}/42", port()); }
};

// The event of an envelope, after checking its three lines.
json::Value event_of(const HttpRequest& request) {
  EXPECT_EQ(request.header("content-type"), "application/x-sentry-envelope");
  EXPECT_EQ(request.header("x-sentry-auth"),
            "Sentry sentry_version=7, sentry_client=kestrom-swap-api/test, sentry_key=pub, "
            "sentry_secret=s3cret");
  const std::string& body = request.body;
  const auto first = body.find('\n');
  const auto second = body.find('\n', first + 1);
  EXPECT_NE(second, std::string::npos);
  const auto header = json::parse(std::string_view(body).substr(0, first)).value();
  const auto item =
      json::parse(std::string_view(body).substr(first + 1, second - first - 1)).value();
  EXPECT_EQ(item.find("type")->string(), "event");
  const std::string_view payload = std::string_view(body).substr(second + 1);
  EXPECT_EQ(item.find("length")->number().u64() + 1, payload.size());
  EXPECT_TRUE(payload.ends_with('\n'));
  auto event = json::parse(payload.substr(0, payload.size() - 1)).value();
  EXPECT_EQ(header.find("event_id")->string(), event.find("event_id")->string());
  EXPECT_EQ(event.find("event_id")->string().size(), 32u);
  return event;
}

std::shared_ptr<SentryClient> client_for(const FakeSentry& fake,
                                         std::size_t max_breadcrumbs = 100) {
  SentryClient::Options options;
  options.dsn = parse_sentry_dsn(fake.dsn()).value();
  options.client = "kestrom-swap-api/test";
  options.max_breadcrumbs = max_breadcrumbs;
  return SentryClient::start(std::move(options));
}

log::LogRecord record(log::Level level, std::string_view message,
                      std::span<const log::LogField> fields = {}) {
  log::LogRecord r;
  r.time = std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456));
  r.level = level;
  r.target = "kestrom_core::router";
  r.message = message;
  r.fields = fields;
  r.file = "core/router/update.cpp";
  r.line = 12;
  return r;
}

TEST(SentryClient, OneEventPerErrorWithTheEarlierInfoAndWarnEventsAsBreadcrumbs) {
  FakeSentry fake;
  auto client = client_for(fake, 2);
  const log::LogField slot{"slot", "1000"};
  client->write(record(log::Level::Debug, "ignored"));
  client->write(record(log::Level::Info, "dropped by the breadcrumb limit"));
  client->write(record(log::Level::Info, "fetched", std::span(&slot, 1)));
  client->write(record(log::Level::Warn, "slow node"));
  client->write(record(log::Level::Trace, "ignored"));
  // Breadcrumbs alone send nothing.
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  EXPECT_TRUE(fake.requests().empty());

  const log::LogField error{"error", "account missing"};
  client->write(record(log::Level::Error, "Update failed", std::span(&error, 1)));
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto event = event_of(requests[0]);
  EXPECT_EQ(event.find("level")->string(), "error");
  EXPECT_EQ(event.find("timestamp")->string(), "2023-11-14T22:13:20.123456Z");
  EXPECT_EQ(event.find("logger")->string(), "kestrom_core::router");
  EXPECT_EQ(event.find("message")->find("formatted")->string(), "Update failed");
  EXPECT_EQ(event.find("environment")->string(), "production");
  EXPECT_EQ(event.find("extra")->find("error")->string(), "account missing");
  const auto& exception = event.find("exception")->find("values")->elements().at(0);
  EXPECT_EQ(exception.find("value")->string(), "Update failed");
  const auto& frame = exception.find("stacktrace")->find("frames")->elements().at(0);
  EXPECT_EQ(frame.find("filename")->string(), "core/router/update.cpp");
  EXPECT_EQ(frame.find("lineno")->number().u64(), 12u);

  const auto& crumbs = event.find("breadcrumbs")->find("values")->elements();
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0].find("message")->string(), "fetched");
  EXPECT_EQ(crumbs[0].find("level")->string(), "info");
  EXPECT_EQ(crumbs[0].find("category")->string(), "kestrom_core::router");
  EXPECT_EQ(crumbs[0].find("data")->find("slot")->string(), "1000");
  EXPECT_EQ(crumbs[1].find("message")->string(), "slow node");
  EXPECT_EQ(crumbs[1].find("level")->string(), "warning");
}

TEST(SentryGuard, ReportsErrorsOfTheLogPipelineAndFlushesWhenItEnds) {
  FakeSentry fake;
  {
    auto guard = start_error_reporting(fake.dsn(), "kestrom-swap-api/test").value();
    ASSERT_TRUE(guard.has_value());
    KLOG_INFO("kestrom_swap_api", "Loading");
    const log::Span span = KLOG_SPAN(log::Level::Info, "kestrom_swap_api", "start");
    const auto entered = span.enter();
    KLOG_ERROR("kestrom_swap_api", "Start-up failed", kv("step", 3));
    // Ending the guard waits for the send.
  }
  KLOG_ERROR("kestrom_swap_api", "after the guard");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto event = event_of(requests[0]);
  EXPECT_EQ(event.find("message")->find("formatted")->string(), "Start-up failed");
  EXPECT_EQ(event.find("extra")->find("step")->string(), "3");
  EXPECT_EQ(event.find("extra")->find("_spans")->string(), "start:");
  const auto& exception = event.find("exception")->find("values")->elements().at(0);
  EXPECT_EQ(
      exception.find("stacktrace")->find("frames")->elements().at(0).find("filename")->string(),
      "swap-api/logging/sentry_test.cpp");
  const auto& crumbs = event.find("breadcrumbs")->find("values")->elements();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].find("message")->string(), "Loading");

  EXPECT_FALSE(start_error_reporting("", "x").value().has_value());
  EXPECT_FALSE(start_error_reporting("https://host/1", "x"));
}

TEST(SentryGuard, EndsWithinItsTimeoutWhenTheEndpointNeverAnswers) {
  const kestrom::testing::SilentListener listener;
  const std::string dsn = fmt::format("http://pub@127.0.0.1:{}/42", listener.port());

  const auto start = std::chrono::steady_clock::now();
  {
    SentryClient::Options options;
    options.dsn = parse_sentry_dsn(dsn).value();
    SentryGuard guard(SentryClient::start(std::move(options)));
    guard.client().write(record(log::Level::Error, "unsent"));
    EXPECT_FALSE(guard.client().flush(std::chrono::milliseconds(100)));
  }
  // The guard gives up after 2 s and cuts the transfer instead of waiting for curl's own
  // 30 s limit; the bound is loose so that only a hang fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(SentryGuardDeathTest, TheTerminateHookReportsTheCrashBeforeTheProcessEnds) {
  // The dying child is a fresh run of this program: a plain fork of this one could inherit a
  // lock the endpoint's serving thread held at that moment (a hang, seen under AddressSanitizer's
  // allocator). The child runs this body again up to the crash and finds the endpoint to report
  // to in the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* DSN_VARIABLE = "KESTROM_TEST_SENTRY_DSN";
  FakeSentry fake;
  const char* inherited = std::getenv(DSN_VARIABLE);
  const std::string dsn = inherited != nullptr ? inherited : fake.dsn();
  ::setenv(DSN_VARIABLE, dsn.c_str(), 1);
  const auto crash = [&] {
    auto guard = start_error_reporting(dsn, "kestrom-swap-api/test").value();
    KLOG_WARN("kestrom_swap_api", "before the crash");
    std::thread([] { throw std::runtime_error("boom"); }).join();
  };
  EXPECT_DEATH(crash(), "boom");
  ::unsetenv(DSN_VARIABLE);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto event = event_of(requests[0]);
  EXPECT_EQ(event.find("level")->string(), "fatal");
  EXPECT_EQ(event.find("message")->find("formatted")->string(),
            "terminate called after throwing an exception: boom");
  const auto& exception = event.find("exception")->find("values")->elements().at(0);
  EXPECT_EQ(exception.find("type")->string(), "panic");
  EXPECT_GT(exception.find("stacktrace")->find("frames")->elements().size(), 1u);
  const auto& crumbs = event.find("breadcrumbs")->find("values")->elements();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].find("message")->string(), "before the crash");
}

}  // namespace
}  // namespace kestrom::api
