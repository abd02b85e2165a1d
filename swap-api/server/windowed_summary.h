#pragma once
// A summary (count, sum and quantiles over a sliding time window) whose cost per observation is
// constant, whatever the number of observations in the window; an observation takes no lock but
// the first of a period, which starts it. Values are counted in buckets: one per integer below
// 128, then buckets 2 % wide, so a quantile is the observed value within 1 % (exact for integers
// below 128); the minimum and the maximum (quantiles 0 and 1) are exact. The window is
// `age_buckets` periods of `max_age / age_buckets`: it holds the observations of the last
// `max_age` at most and of the last `max_age` less one period at least, as Prometheus client
// summaries do. Count and sum cover every observation.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <prometheus/client_metric.h>

namespace kestrom::api {

class WindowedSummary {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WindowedSummary(std::vector<double> quantiles,
                           std::chrono::milliseconds max_age = std::chrono::seconds(60),
                           int age_buckets = 5);
  WindowedSummary(const WindowedSummary&) = delete;
  WindowedSummary& operator=(const WindowedSummary&) = delete;

  // Negative values count as 0 in the quantiles; NaN is not counted.
  void observe(double value) { observe(value, Clock::now()); }
  void observe(double value, Clock::time_point now);

  // The count, the sum and each quantile (NaN when the window is empty).
  prometheus::ClientMetric::Summary collect() const { return collect(Clock::now()); }
  prometheus::ClientMetric::Summary collect(Clock::time_point now) const;

 private:
  struct Period {
    // The period these counts belong to; -1 before the first.
    std::atomic<std::int64_t> number{-1};
    std::atomic<double> min;
    std::atomic<double> max;
    std::unique_ptr<std::atomic<std::uint32_t>[]> counts;
  };

  std::int64_t period_number(Clock::time_point now) const;
  // Clears the period for `number` unless another observer has already done it.
  void start_period(Period& period, std::int64_t number);

  const std::vector<double> quantiles_;
  const Clock::duration period_length_;
  std::vector<Period> periods_;
  // Held while a period is cleared for a new one, and while collect() reads the periods.
  mutable std::mutex rotation_;
  std::atomic<std::uint64_t> count_{0};
  std::atomic<double> sum_{0.0};
};

}  // namespace kestrom::api
