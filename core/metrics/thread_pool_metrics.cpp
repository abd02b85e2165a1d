/*
 * Keeps waiting and active job counts and the longest wait in atomics, and mirrors them into two
 * gauges and one histogram. The constructor stores pointers to the unlabeled children of three
 * registered families. Queue, finish and drop events update the counts and call refresh. A start
 * updates the counts and the maximum without refreshing, so the gauges lag until the next such
 * event. Each refresh observes the running maximum once, so the histogram counts refreshes, not
 * jobs.
 */
#include "core/metrics/thread_pool_metrics.h"

#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include "base/log.h"
#include "core/metrics/process_registry.h"
#include "core/metrics/update_metrics.h"

namespace kestrom::metrics {

struct ThreadPoolMetrics::Families {
  prometheus::Histogram* wait_time = nullptr;
  prometheus::Gauge* waiting = nullptr;
  prometheus::Gauge* active = nullptr;
};

ThreadPoolMetrics::ThreadPoolMetrics(prometheus::Registry& registry)
    : families_(std::make_unique<Families>()) {
  // The registry owns these children, so the pointers must not outlive it.
  families_->wait_time = &prometheus::BuildHistogram()
                              .Name("thread_pool_wait_time_seconds")
                              .Help("Time tasks spend waiting in thread pool")
                              .Register(registry)
                              .Add({}, prometheus::Histogram::BucketBoundaries(
                                           WAIT_TIME_BUCKETS.begin(), WAIT_TIME_BUCKETS.end()));
  families_->waiting = &prometheus::BuildGauge()
                            .Name("thread_pool_waiting_tasks")
                            .Help("Number of tasks waiting for thread pool")
                            .Register(registry)
                            .Add({});
  families_->active = &prometheus::BuildGauge()
                           .Name("thread_pool_active_tasks")
                           .Help("Number of active tasks in thread pool")
                           .Register(registry)
                           .Add({});
}

ThreadPoolMetrics::~ThreadPoolMetrics() = default;

void ThreadPoolMetrics::refresh() {
  families_->waiting->Set(static_cast<double>(waiting_.load()));
  families_->active->Set(static_cast<double>(active_.load()));
  // The microseconds are divided by 1000, so a 2500 us maximum is observed as 2.5.
  families_->wait_time->Observe(static_cast<double>(max_wait_us_.load()) / 1000.0);
}

void ThreadPoolMetrics::on_task_queued() {
  waiting_.fetch_add(1);
  refresh();
}

void ThreadPoolMetrics::on_task_started(std::chrono::steady_clock::time_point queued_at) {
  waiting_.fetch_sub(1);
  active_.fetch_add(1);
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - queued_at);
  // A queued_at later than now would give a negative count, so it is clamped to no wait.
  const std::uint64_t wait_us = waited.count() < 0 ? 0 : static_cast<std::uint64_t>(waited.count());
  std::uint64_t current = max_wait_us_.load();
  // On failure compare_exchange_weak reloads current, so the loop stops once the stored maximum is
  // at least wait_us or the swap succeeds. With 1000 stored, a 2500 wait replaces it and an 800
  // wait leaves it.
  while (wait_us > current && !max_wait_us_.compare_exchange_weak(current, wait_us)) {
  }
}

void ThreadPoolMetrics::on_task_finished() {
  active_.fetch_sub(1);
  refresh();
}

void ThreadPoolMetrics::on_task_dropped() {
  waiting_.fetch_sub(1);
  refresh();
}

std::shared_ptr<ThreadPoolMetrics> new_thread_pool_metrics() {
  return std::make_shared<ThreadPoolMetrics>(process_metrics_registry());
}

void log_thread_pool_metrics(const ThreadPoolMetrics& metrics) {
  KLOG_INFO(THREAD_POOL_METRICS_LOG_TARGET,
            "Thread pool metrics - waiting: {}, active: {}, max wait: {}ms", metrics.waiting(),
            metrics.active(), static_cast<double>(metrics.max_wait_us()) / 1000.0);
}

}  // namespace kestrom::metrics
