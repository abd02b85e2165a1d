#pragma once
// The request metrics of the API and the metrics listener that exposes them. GET /metrics on
// the metrics port answers the request metrics' text followed by the process registry's text;
// every other path there answers 404.

#include <cstdint>
#include <memory>
#include <string>

#include <prometheus/registry.h>

#include "base/error.h"
#include "core/metrics/process_registry.h"
#include "swap-api/server/http_server.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api {

// The registry where the process's other metrics are registered.
using metrics::process_metrics_registry;

// Records requests in progress, answered requests, request durations (histogram, 11 buckets
// from 5 ms to 10 s) and answer body sizes (summary, quantiles 0 to 1 over the last minute).
// A request takes no lock: the series of a method, endpoint and status are looked up in tables
// read without locks and made once, on their first request, and every series records with
// atomic counts.
class RequestMetrics final : public RequestObserver {
 public:
  RequestMetrics();
  ~RequestMetrics() override;
  void started(std::string_view method, std::string_view endpoint) override;
  void finished(std::string_view method, std::string_view endpoint, unsigned status,
                std::chrono::duration<double> elapsed, std::size_t body_bytes) override;
  // The Prometheus text of these metrics.
  std::string render() const;

 private:
  struct EndpointSeries;
  class SeriesIndex;
  EndpointSeries& series(std::string_view method, std::string_view endpoint);

  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Gauge>& in_flight_;
  prometheus::Family<prometheus::Counter>& requests_;
  std::unique_ptr<SeriesIndex> index_;
};

// The body of GET /metrics: the request metrics' text, then the process registry's.
std::string metrics_text(const RequestMetrics& metrics);

// Listens on `address`:`port` with the single route GET /metrics (no request layers).
Result<std::unique_ptr<HttpServer>> serve_metrics(std::shared_ptr<const RequestMetrics> metrics,
                                                  const std::string& address, std::uint16_t port);

}  // namespace kestrom::api
