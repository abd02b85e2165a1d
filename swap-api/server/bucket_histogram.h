#pragma once
// A histogram with fixed bucket bounds whose observations take no lock: a count per bucket, a
// total count and a sum, each an atomic. Read as Prometheus's histogram record (cumulative
// counts, the +Inf bucket last).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <prometheus/client_metric.h>

namespace kestrom::api {

class BucketHistogram {
 public:
  // `bounds` ascending: the upper bounds of the buckets before +Inf.
  explicit BucketHistogram(std::vector<double> bounds);
  BucketHistogram(const BucketHistogram&) = delete;
  BucketHistogram& operator=(const BucketHistogram&) = delete;

  void observe(double value);
  prometheus::ClientMetric::Histogram collect() const;

 private:
  const std::vector<double> bounds_;
  // One per bound, then +Inf.
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
  std::atomic<double> sum_{0.0};
};

}  // namespace kestrom::api
