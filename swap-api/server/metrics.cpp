#include "swap-api/server/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/summary.h>
#include <prometheus/text_serializer.h>

namespace kestrom::api {

using metrics::render_registry;

RequestMetrics::RequestMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      in_flight_(prometheus::BuildGauge()
                     .Name("http_requests_pending")
                     .Help("Requests in progress")
                     .Register(*registry_)),
      requests_(prometheus::BuildCounter()
                    .Name("http_requests_total")
                    .Help("Answered requests")
                    .Register(*registry_)),
      duration_(prometheus::BuildHistogram()
                    .Name("http_requests_duration_seconds")
                    .Help("Request durations in seconds")
                    .Register(*registry_)),
      body_size_(prometheus::BuildSummary()
                     .Name("http_response_body_size_bytes")
                     .Help("Answer body sizes in bytes")
                     .Register(*registry_)) {}

void RequestMetrics::started(std::string_view method, std::string_view endpoint) {
  in_flight_.Add({{"method", std::string(method)}, {"endpoint", std::string(endpoint)}})
      .Increment();
}

void RequestMetrics::finished(std::string_view method, std::string_view endpoint, unsigned status,
                              std::chrono::duration<double> elapsed, std::size_t body_bytes) {
  const std::string m(method);
  const std::string e(endpoint);
  const std::string s = std::to_string(status);
  in_flight_.Add({{"method", m}, {"endpoint", e}}).Decrement();
  requests_.Add({{"method", m}, {"status", s}, {"endpoint", e}}).Increment();
  duration_
      .Add({{"method", m}, {"status", s}, {"endpoint", e}},
           prometheus::Histogram::BucketBoundaries{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0,
                                                   2.5, 5.0, 10.0})
      .Observe(elapsed.count());
  body_size_
      .Add({{"method", m}, {"endpoint", e}}, prometheus::Summary::Quantiles{{0.0, 0.0},
                                                                            {0.5, 0.0},
                                                                            {0.9, 0.0},
                                                                            {0.95, 0.0},
                                                                            {0.99, 0.0},
                                                                            {0.999, 0.0},
                                                                            {1.0, 0.0}})
      .Observe(static_cast<double>(body_bytes));
}

std::string RequestMetrics::render() const {
  return render_registry(*registry_);
}

std::string metrics_text(const RequestMetrics& metrics) {
  return metrics.render() + render_registry(process_metrics_registry());
}

Result<std::unique_ptr<HttpServer>> serve_metrics(std::shared_ptr<const RequestMetrics> metrics,
                                                  const std::string& address, std::uint16_t port) {
  auto table = std::make_shared<RouteTable>();
  table->set_layers(false);
  table->add(RouteTable::Method::Get, "/metrics", [metrics](const HttpRequest&) {
    return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, metrics_text(*metrics)};
  });
  return HttpServer::start(std::move(table), address, port, 1);
}

}  // namespace kestrom::api
