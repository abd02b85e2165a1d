#include "swap-api/server/http_server.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "swap-api/server/app_error.h"
#include "swap-api/server/route_table.h"
#include "swap-api/server/testing/curl.h"
#include "swap-api/types/request_bodies.h"

namespace kestrom::api {
namespace {

using testing::CurlResult;
using testing::header_value;
using testing::run_curl;

HttpAnswer echo_diagnostic(const HttpRequest& request) {
  Result<DiagnosticRequest> body =
      json_body<DiagnosticRequest>(request, diagnostic_request_deserialize);
  if (!body) return app_error_into_response(body.error());
  return HttpAnswer{200, std::string(JSON_CONTENT_TYPE), {}, fmt::format("{}", body->usd_value)};
}

class HttpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto table = std::make_shared<RouteTable>();
    table->add(RouteTable::Method::Get, "/version", [](const HttpRequest&) {
      return HttpAnswer{200, std::string(JSON_CONTENT_TYPE), {}, R"({"commitHash":"abc"})"};
    });
    table->add(RouteTable::Method::Get, "/fails", [](const HttpRequest&) {
      return app_error_into_response(Error("Thread pool is fully occupied"));
    });
    table->add(RouteTable::Method::Get, "/throws",
               [](const HttpRequest&) -> HttpAnswer { throw std::runtime_error("boom"); });
    table->add(RouteTable::Method::Get, "/query", [](const HttpRequest& r) {
      return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, r.query};
    });
    table->add(RouteTable::Method::Post, "/swap", echo_diagnostic);
    table->add(RouteTable::Method::Post, "/quote-multiple-output-mints", echo_diagnostic,
               12 * 1024 * 1024);
    auto server = HttpServer::start(table, "127.0.0.1", 0, 2);
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server).release();
    base_ = fmt::format("http://127.0.0.1:{}", server_->port());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::string url(std::string_view path) { return "'" + base_ + std::string(path) + "'"; }

  // A file of `size` bytes holding a valid diagnostic body padded with spaces.
  static std::string body_file(std::size_t size) {
    const std::string path = ::testing::TempDir() + fmt::format("body_{}.json", size);
    std::string text = R"({"marketAddress":"11111111111111111111111111111111","usdValue":7})";
    text.resize(size, ' ');
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static inline HttpServer* server_ = nullptr;
  static inline std::string base_;
};

TEST_F(HttpServerTest, AnswersRoutesUnknownPathsAndWrongMethods) {
  const CurlResult ok = run_curl(url("/version"));
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"({"commitHash":"abc"})");
  EXPECT_EQ(header_value(ok.headers, "content-type"), "application/json");
  EXPECT_EQ(header_value(ok.headers, "access-control-allow-origin"), "*");
  EXPECT_EQ(header_value(ok.headers, "access-control-expose-headers"), "*");
  EXPECT_EQ(header_value(ok.headers, "vary"),
            "origin, access-control-request-method, access-control-request-headers");

  const CurlResult missing = run_curl(url("/no-such-path"));
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(header_value(missing.headers, "access-control-allow-origin"), "*");

  const CurlResult post_on_get = run_curl("-X POST " + url("/version"));
  EXPECT_EQ(post_on_get.status, 405u);
  EXPECT_EQ(header_value(post_on_get.headers, "allow"), "GET,HEAD");
  const CurlResult get_on_post = run_curl(url("/swap"));
  EXPECT_EQ(get_on_post.status, 405u);
  EXPECT_EQ(header_value(get_on_post.headers, "allow"), "POST");

  const CurlResult query = run_curl(url("/query?slotsToExpiry=118&x=%20"));
  EXPECT_EQ(query.body, "slotsToExpiry=118&x=%20");
}

TEST_F(HttpServerTest, HeadSendsTheGetHeadersWithoutBody) {
  const CurlResult head = run_curl("-I " + url("/version"));
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(header_value(head.headers, "content-length"), "20");
  EXPECT_EQ(header_value(head.headers, "content-type"), "application/json");
  EXPECT_EQ(head.body, "");
}

TEST_F(HttpServerTest, OptionsIsAPreflightOnAnyPath) {
  for (const char* path : {"/swap", "/no-such-path"}) {
    const CurlResult pre = run_curl(
        "-X OPTIONS -H 'Origin: https://example.org' "
        "-H 'Access-Control-Request-Method: POST' " +
        url(path));
    EXPECT_EQ(pre.status, 200u) << path;
    EXPECT_EQ(pre.body, "");
    EXPECT_EQ(header_value(pre.headers, "access-control-allow-origin"), "*");
    EXPECT_EQ(header_value(pre.headers, "access-control-allow-methods"), "*");
    EXPECT_EQ(header_value(pre.headers, "access-control-allow-headers"), "*");
    EXPECT_EQ(header_value(pre.headers, "access-control-max-age"), "86400");
  }
}

TEST_F(HttpServerTest, FailuresAnswerJsonErrors) {
  const CurlResult fails = run_curl(url("/fails"));
  EXPECT_EQ(fails.status, 500u);
  EXPECT_EQ(fails.body, R"({"error":"Thread pool is fully occupied"})");
  const CurlResult throws = run_curl(url("/throws"));
  EXPECT_EQ(throws.status, 500u);
  EXPECT_EQ(throws.body, R"({"error":"Internal error"})");
  // The server is still up.
  EXPECT_EQ(run_curl(url("/version")).status, 200u);
}

TEST_F(HttpServerTest, JsonBodiesAreClassified) {
  struct Case {
    std::string args;
    unsigned status;
    std::string body_prefix;
  };
  const std::string json = "-H 'Content-Type: application/json' ";
  const std::vector<Case> cases = {
      {json +
           R"(--data-binary '{"marketAddress":"11111111111111111111111111111111","usdValue":5}')",
       200, "5"},
      {R"(-H 'Content-Type: application/vnd.api+json' --data-binary '{"marketAddress":"11111111111111111111111111111111","usdValue":6}')",
       200, "6"},
      {R"(-H 'Content-Type: Application/JSON; charset=utf-8' --data-binary '{"marketAddress":"11111111111111111111111111111111","usdValue":8}')",
       200, "8"},
      {"-H 'Content-Type: text/plain' --data-binary '{}'", 415,
       R"({"error":"Expected request with `Content-Type: application/json`"})"},
      {"-H 'Content-Type:' --data-binary '{}'", 415,
       R"({"error":"Expected request with `Content-Type: application/json`"})"},
      {json + "--data-binary '{'", 400, R"({"error":"Failed to parse the request body as JSON: )"},
      {json + "--data-binary '{}'", 422,
       R"({"error":"Failed to deserialize the JSON body into the target type: missing field)"},
      {json +
           R"(--data-binary '{"marketAddress":"11111111111111111111111111111111","usdValue":"x"}')",
       422,
       R"({"error":"Failed to deserialize the JSON body into the target type: usdValue: invalid type)"},
  };
  for (const Case& c : cases) {
    const CurlResult r = run_curl(c.args + " " + url("/swap"));
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.body;
    EXPECT_EQ(r.body.substr(0, c.body_prefix.size()), c.body_prefix) << c.args;
  }
}

TEST_F(HttpServerTest, BodyLimitsPerRoute) {
  const std::string json = "-H 'Content-Type: application/json' --data-binary @";
  const std::size_t two_mib = 2 * 1024 * 1024;
  const std::size_t twelve_mib = 12 * 1024 * 1024;
  const CurlResult at = run_curl(json + body_file(two_mib) + " " + url("/swap"));
  EXPECT_EQ(at.status, 200u) << at.headers << at.trace;
  const CurlResult over = run_curl(json + body_file(two_mib + 1) + " " + url("/swap"));
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.body, R"({"error":"Failed to buffer the request body: length limit exceeded"})");
  EXPECT_EQ(
      run_curl(json + body_file(twelve_mib) + " " + url("/quote-multiple-output-mints")).status,
      200u);
  EXPECT_EQ(
      run_curl(json + body_file(twelve_mib + 1) + " " + url("/quote-multiple-output-mints")).status,
      413u);
  // A chunked body has no length up front: the limit applies while it is read.
  EXPECT_EQ(run_curl("-H 'Transfer-Encoding: chunked' " + json + body_file(two_mib + 1) + " " +
                     url("/swap"))
                .status,
            413u);
}

TEST_F(HttpServerTest, KeepsConnectionsAlive) {
  const CurlResult two = run_curl("-v " + url("/version") + " " + url("/version"));
  EXPECT_NE(two.trace.find("Re-using existing connection"), std::string::npos) << two.trace;
}

TEST_F(HttpServerTest, ServesHttp2WithPriorKnowledgeOnTheSamePort) {
  const std::string h2 = "--http2-prior-knowledge ";
  const CurlResult version = run_curl(h2 + url("/version"));
  EXPECT_EQ(version.headers.substr(0, 10), "HTTP/2 200");
  EXPECT_EQ(version.body, R"({"commitHash":"abc"})");
  EXPECT_EQ(header_value(version.headers, "access-control-allow-origin"), "*");

  EXPECT_EQ(run_curl(h2 + url("/no-such-path")).status, 404u);
  const CurlResult head = run_curl(h2 + "-I " + url("/version"));
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(header_value(head.headers, "content-length"), "20");
  EXPECT_EQ(head.body, "");

  const std::string json = "-H 'Content-Type: application/json' --data-binary @";
  EXPECT_EQ(run_curl(h2 + json + body_file(2 * 1024 * 1024) + " " + url("/swap")).body, "7");
  const CurlResult over = run_curl(h2 + json + body_file(2 * 1024 * 1024 + 1) + " " + url("/swap"));
  EXPECT_EQ(over.status, 413u);
  // Several requests on one connection.
  const CurlResult two = run_curl("-v " + h2 + url("/version") + " " + url("/version"));
  EXPECT_NE(two.trace.find("Re-using existing connection"), std::string::npos) << two.trace;
}

}  // namespace
}  // namespace kestrom::api
