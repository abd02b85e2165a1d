#pragma once
// The counters of the quote throughput benchmarks: `quotes_per_s` over the measured time, and
// `p50_ms` and `p99_ms` of the single quotes' latencies.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kestrom::bench {

inline void report_quote_throughput(benchmark::State& state, std::vector<double>& latencies_ms,
                                    std::size_t quotes, double seconds) {
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto at = [&](double q) {
    if (latencies_ms.empty()) return 0.0;
    return latencies_ms[std::min(
        latencies_ms.size() - 1,
        static_cast<std::size_t>(q * static_cast<double>(latencies_ms.size())))];
  };
  state.counters["quotes_per_s"] = seconds > 0 ? static_cast<double>(quotes) / seconds : 0;
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}

}  // namespace kestrom::bench
