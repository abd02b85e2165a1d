// The cost of recording one request in the request metrics, with 100,000 observations already
// in the body-size summary's window: the Prometheus client's summary with exact quantiles (error
// 0) and with the error its examples use, the windowed bucket summary the server uses, and the
// whole metrics layer's started + finished on one and on eight threads.

#include <benchmark/benchmark.h>
#include <prometheus/summary.h>

#include "swap-api/server/metrics.h"
#include "swap-api/server/windowed_summary.h"

namespace {

constexpr int WINDOW = 100'000;

// Body sizes of a few hundred bytes to a few kilobytes.
double body_size(int i) {
  return 200.0 + static_cast<double>((i * 7919) % 4000);
}

void observe_prometheus_summary(benchmark::State& state, const prometheus::Summary::Quantiles& q) {
  prometheus::Summary summary(q);
  for (int i = 0; i < WINDOW; ++i) summary.Observe(body_size(i));
  int i = 0;
  for (auto _ : state) summary.Observe(body_size(i++));
}

void BM_PrometheusSummaryExact(benchmark::State& state) {
  observe_prometheus_summary(
      state,
      {{0.0, 0.0}, {0.5, 0.0}, {0.9, 0.0}, {0.95, 0.0}, {0.99, 0.0}, {0.999, 0.0}, {1.0, 0.0}});
}
BENCHMARK(BM_PrometheusSummaryExact);

void BM_PrometheusSummaryError001(benchmark::State& state) {
  observe_prometheus_summary(state, {{0.0, 0.01},
                                     {0.5, 0.01},
                                     {0.9, 0.01},
                                     {0.95, 0.01},
                                     {0.99, 0.01},
                                     {0.999, 0.01},
                                     {1.0, 0.01}});
}
BENCHMARK(BM_PrometheusSummaryError001);

void BM_WindowedSummary(benchmark::State& state) {
  kestrom::api::WindowedSummary summary({0.0, 0.5, 0.9, 0.95, 0.99, 0.999, 1.0});
  for (int i = 0; i < WINDOW; ++i) summary.observe(body_size(i));
  int i = 0;
  for (auto _ : state) summary.observe(body_size(i++));
}
BENCHMARK(BM_WindowedSummary);

// One request through the metrics layer; the threads share the series of GET /version.
void BM_RequestMetricsRequest(benchmark::State& state) {
  static kestrom::api::RequestMetrics* metrics = nullptr;
  if (state.thread_index() == 0) {
    metrics = new kestrom::api::RequestMetrics();
    for (int i = 0; i < WINDOW; ++i) {
      metrics->started("GET", "/version");
      metrics->finished("GET", "/version", 200, std::chrono::microseconds(50), 52);
    }
  }
  int i = 0;
  for (auto _ : state) {
    metrics->started("GET", "/version");
    metrics->finished("GET", "/version", 200, std::chrono::microseconds(40 + i++ % 20), 52);
  }
  if (state.thread_index() == 0) {
    delete metrics;
    metrics = nullptr;
  }
}
BENCHMARK(BM_RequestMetricsRequest)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
