/*
 * Exercises RequestMetrics and the metrics listener end to end: servers are started on
 * system-chosen ports, requests go out through curl or a raw socket, and the scraped text is
 * checked line by line. The request metrics reach the API listener's requests through the route
 * table's observer, so what one listener records is what the other serves. The tests also cover
 * the process request budget both listeners share, a request cancelled mid-handler, and many
 * threads recording at once without losing a count.
 */
#include "swap-api/server/metrics.h"

#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <prometheus/counter.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "swap-api/server/app_error.h"
#include "swap-api/server/testing/curl.h"
#include "swap-api/server/testing/eventually.h"
#include "swap-api/server/testing/raw_client.h"

namespace kestrom::api {
namespace {

using testing::run_curl;

// The leading newline lets the first line match, and the trailing one keeps a prefix from
// matching: looking for "x 1" does not match the line "x 10".
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(Metrics, TheMetricsListenerSharesTheProcessRequestBudget) {
  // Started as the process starts them: neither listener is given a budget of its own.
  auto api = HttpServer::start(std::make_shared<RouteTable>(), "127.0.0.1", 0, 1);
  ASSERT_TRUE(api) << api.error().message();
  // Port 0 lets the system pick a free port, which port() then reports.
  auto served = serve_metrics(std::make_shared<RequestMetrics>(), "127.0.0.1", 0);
  ASSERT_TRUE(served) << served.error().message();
  // A body still arriving on the metrics port holds what the API listener counts too.
  testing::RawClient client((*served)->port());
  // The head announces 200,000 body bytes but only 100,000 follow, so the connection keeps waiting
  // and holds what it has received against the budget.
  client.send("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\n\r\n" +
              std::string(100'000, 'm'));
  // The threshold sits below the 100,000 bytes sent, so the check does not depend on the whole
  // sent part having been read yet.
  ASSERT_TRUE(testing::eventually([&] { return (*served)->request_bytes_held() >= 80'000; }));
  // Equal counts show both listeners read one budget; a budget of its own for the metrics port
  // would leave the API listener's count at 0.
  EXPECT_EQ((*api)->request_bytes_held(), (*served)->request_bytes_held());
  client.close();
  // Closing drops the partial body, and the shared count must fall back to 0 on the API side as
  // well.
  EXPECT_TRUE(testing::eventually([&] { return (*api)->request_bytes_held() == 0; }));
}

TEST(Metrics, ScrapesRequestMetricsThenTheProcessRegistry) {
  // Increment(3) gives a value the scrape can show as the exact line checked below, after the
  // request metrics.
  prometheus::BuildCounter()
      .Name("kestrom_test_jobs_total")
      .Help("A metric of another subsystem")
      .Register(process_metrics_registry())
      .Add({})
      .Increment(3);

  auto metrics = std::make_shared<RequestMetrics>();
  auto table = std::make_shared<RouteTable>();
  table->add(RouteTable::Method::Get, "/health", [](const HttpRequest& r) {
    // The query "fail" turns the answer into an application error, which the scrape counts under
    // status 500 with a 41-byte body.
    if (r.query == "fail") return app_error_into_response(Error("Thread pool is fully occupied"));
    return HttpAnswer{200, std::string(JSON_CONTENT_TYPE), {}, "{}"};
  });
  // Without the observer the table's requests would never reach these metrics.
  table->set_observer(metrics);
  auto api = HttpServer::start(table, "127.0.0.1", 0, 1);
  ASSERT_TRUE(api) << api.error().message();
  auto served = serve_metrics(metrics, "127.0.0.1", 0);
  ASSERT_TRUE(served) << served.error().message();
  const std::string api_base = fmt::format("http://127.0.0.1:{}", (*api)->port());
  const std::string metrics_base = fmt::format("http://127.0.0.1:{}", (*served)->port());

  // The metrics port cannot be the API port.
  EXPECT_FALSE(serve_metrics(metrics, "127.0.0.1", (*api)->port()));

  run_curl(api_base + "/health");
  run_curl(api_base + "/health?fail");
  run_curl("-X OPTIONS " + api_base + "/health");
  // Neither /scanner path is in the table, so both count under endpoint "unmatched" with 404,
  // giving the count 2.
  run_curl(api_base + "/scanner/a");
  run_curl(api_base + "/scanner/b");
  // Methods the table does not serve share one label, whatever the client sends.
  run_curl("-X FROB " + api_base + "/health");
  // FROB and BREW on /health both fall under method "other" with status 405, hence the count 2.
  run_curl("-X BREW " + api_base + "/health");
  // Method names are matched case by case: lower-case get is counted as "other", and on an
  // unmatched path answers 404.
  run_curl("-X get " + api_base + "/scanner/c");

  const testing::CurlResult scrape = run_curl(metrics_base + "/metrics");
  ASSERT_EQ(scrape.status, 200u);
  EXPECT_EQ(testing::header_value(scrape.headers, "content-type"), "text/plain; charset=utf-8");
  const std::string& text = scrape.body;
  for (
      const std::string line : {
          R"(http_requests_total{endpoint="/health",method="GET",status="200"} 1)",
          R"(http_requests_total{endpoint="/health",method="GET",status="500"} 1)",
          R"(http_requests_total{endpoint="/health",method="OPTIONS",status="200"} 1)",
          // Paths outside the table share one series.
          R"(http_requests_total{endpoint="unmatched",method="GET",status="404"} 2)",
          R"(http_requests_total{endpoint="/health",method="other",status="405"} 2)",
          R"(http_requests_total{endpoint="unmatched",method="other",status="404"} 1)",
          R"(http_requests_pending{endpoint="/health",method="GET"} 0)",
          R"(http_requests_duration_seconds_count{endpoint="/health",method="GET",status="200"} 1)",
          // The bodies "{}" and the error answer's: the smallest and the largest exactly.
          R"(http_response_body_size_bytes{endpoint="/health",method="GET",quantile="0"} 2)",
          R"(http_response_body_size_bytes{endpoint="/health",method="GET",quantile="0.5"} 2)",
          R"(http_response_body_size_bytes{endpoint="/health",method="GET",quantile="1"} 41)",
          R"(http_response_body_size_bytes_count{endpoint="/health",method="GET"} 2)",
          "kestrom_test_jobs_total 3",
      }) {
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  }
  // Eleven bounds and +Inf.
  std::size_t buckets = 0;
  // Each match moves `at` one past its start, so every bucket line of that series is counted once:
  // 11 bounds plus +Inf make 12.
  for (std::size_t at = 0;
       (at = text.find("http_requests_duration_seconds_bucket{endpoint=\"/health\",method=\"GET\","
                       "status=\"200\",le=",
                       at)) != std::string::npos;
       ++at) {
    ++buckets;
  }
  EXPECT_EQ(buckets, 12u) << text;
  // The request metrics come first, then the registry's.
  EXPECT_LT(text.find("http_requests_total"), text.find("kestrom_test_jobs_total"));

  // The metrics listener answers only /metrics, and the API listener does not serve it at all.
  EXPECT_EQ(run_curl(metrics_base + "/quote").status, 404u);
  EXPECT_EQ(run_curl(api_base + "/metrics").status, 404u);
  // None of the raw method names the clients sent may appear as a label value.
  for (const char* made_up : {"FROB", "BREW", "get"}) {
    EXPECT_EQ(text.find(fmt::format("method=\"{}\"", made_up)), std::string::npos) << made_up;
  }
}

// A request cancelled before its answer (here by the server's stop) is counted once, with the
// client-gone status, and leaves no request in progress.
TEST(Metrics, ACancelledRequestIsCountedOnceAndLeavesNothingInProgress) {
  namespace asio = boost::asio;
  // Static, so the capture-free handler can tell the test thread that it has reached its wait.
  static std::atomic<unsigned> waiting{0};
  auto metrics = std::make_shared<RequestMetrics>();
  auto table = std::make_shared<RouteTable>();
  table->add(RouteTable::Method::Get, "/slow",
             RouteHandler([](const HttpRequest&) -> asio::awaitable<HttpAnswer> {
               asio::steady_timer timer(co_await asio::this_coro::executor);
               // An hour-long timer keeps the handler suspended until the server's stop cancels
               // it.
               timer.expires_after(std::chrono::hours(1));
               waiting.fetch_add(1);
               co_await timer.async_wait(asio::use_awaitable);
               co_return HttpAnswer{200, {}, {}, "late"};
             }));
  table->set_observer(metrics);
  auto api = HttpServer::start(table, "127.0.0.1", 0, 2);
  ASSERT_TRUE(api) << api.error().message();
  const std::string url = fmt::format("http://127.0.0.1:{}/slow", (*api)->port());
  // Curl blocks until the connection ends, so it runs on its own thread; --max-time 60 bounds its
  // wait.
  std::thread client([&] { run_curl("--max-time 60 " + url); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls against a 30 s deadline, so a handler that never starts fails the assertion below
  // instead of hanging the test.
  while (waiting.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(waiting.load(), 1u);
  (*api)->stop();
  // Joined after stop, so the connection has ended before the metrics are rendered.
  client.join();

  const std::string text = metrics->render();
  // A pending gauge back at 0 shows that finished was recorded for the started request.
  EXPECT_TRUE(has_line(text, R"(http_requests_pending{endpoint="/slow",method="GET"} 0)")) << text;
  EXPECT_TRUE(
      has_line(text, R"(http_requests_total{endpoint="/slow",method="GET",status="499"} 1)"))
      << text;
  // No 200 anywhere: the handler's late answer was never counted.
  EXPECT_EQ(text.find(R"(status="200")"), std::string::npos) << text;
}

TEST(Metrics, ConcurrentRequestsOnManySeriesAreAllCounted) {
  RequestMetrics metrics;
  const std::vector<std::string> endpoints{"/quote", "/swap", "/health", "/version", "unmatched"};
  const std::vector<unsigned> statuses{200, 400, 404, 500};
  constexpr int THREADS = 8;
  constexpr int EACH = 25'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        // Offsetting by t puts the threads on different endpoints at the same moment, so series
        // are created concurrently.
        const std::string& endpoint = endpoints[(i + t) % endpoints.size()];
        const char* method = i % 2 == 0 ? "GET" : "POST";
        metrics.started(method, endpoint);
        // Even i is GET and takes statuses[0] or statuses[2] (200, 404); odd i is POST and takes
        // 400 or 500, e.g. i=3 gives POST 500.
        metrics.finished(method, endpoint, statuses[i % statuses.size()],
                         std::chrono::milliseconds(i % 20), static_cast<std::size_t>(i % 300));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const std::string text = metrics.render();
  // Every request in exactly one counter series, and the in-flight gauges back at 0.
  double total = 0;
  std::size_t series = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("http_requests_total{")) {
      // The value follows the last space on the line; parsing it as a double accepts the counter's
      // printed form.
      total += std::stod(line.substr(line.rfind(' ') + 1));
      ++series;
    }
    if (line.starts_with("http_requests_pending{")) {
      EXPECT_TRUE(line.ends_with(" 0")) << line;
    }
  }
  // 8 threads × 25,000 = 200,000 requests, so no increment may be lost to a race; 5 endpoints × 2
  // methods × 2 statuses give 20 series.
  EXPECT_EQ(total, THREADS * EACH);
  // GET only ever answers 200 and 404 here, POST 400 and 500.
  EXPECT_EQ(series, endpoints.size() * 2 * 2);
  // Every quantile of the body-size summary, over all 200,000 observations of the window.
  for (const char* q : {"0", "0.5", "0.9", "0.95", "0.99", "0.999", "1"}) {
    EXPECT_NE(
        text.find(fmt::format(
            R"(http_response_body_size_bytes{{endpoint="/quote",method="GET",quantile="{}"}})", q)),
        std::string::npos)
        << q << "\n"
        << text;
  }
  // GET bodies are even values of i % 300, at most 298, and /quote gets i=298 from threads 2 and
  // 7, so the exact maximum is 298.
  EXPECT_TRUE(has_line(
      text, R"(http_response_body_size_bytes{endpoint="/quote",method="GET",quantile="1"} 298)"))
      << text;
}

}  // namespace
}  // namespace kestrom::api
