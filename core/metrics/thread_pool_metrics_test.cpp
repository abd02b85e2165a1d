/*
 * Checks the pool metrics' counts, running maximum wait, gauge lag, histogram text and log line.
 * Also checks the bucket placement of the update histograms, and that the process registry is one
 * shared instance whose families are reused.
 */
#include "core/metrics/thread_pool_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <prometheus/registry.h>

#include "base/log.h"
#include "core/metrics/process_registry.h"
#include "core/metrics/update_metrics.h"

namespace kestrom::metrics {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ThreadPoolMetrics, CountsJobsAndKeepsTheLongestWait) {
  prometheus::Registry registry;
  ThreadPoolMetrics metrics(registry);
  log::LogCapture capture{std::string(THREAD_POOL_METRICS_LOG_TARGET)};

  metrics.on_task_queued();
  metrics.on_task_queued();
  metrics.on_task_queued();
  // The first waited 2.5 ms, a later one 1 ms: the longest stays.
  metrics.on_task_started(std::chrono::steady_clock::now() - 2500us);
  EXPECT_GE(metrics.max_wait_us(), 2500u);
  // The upper bound leaves half a second for delay between computing the start time and the call.
  EXPECT_LT(metrics.max_wait_us(), 2500u + 500'000u);
  const std::uint64_t longest = metrics.max_wait_us();
  metrics.on_task_started(std::chrono::steady_clock::now() - 1ms);
  EXPECT_EQ(metrics.max_wait_us(), longest);
  EXPECT_EQ(metrics.waiting(), 1u);
  EXPECT_EQ(metrics.active(), 2u);
  // The gauges still show the counts of the last queue event.
  std::string text = render_registry(registry);
  EXPECT_THAT(text, HasSubstr("thread_pool_waiting_tasks 3"));
  EXPECT_THAT(text, HasSubstr("thread_pool_active_tasks 0"));

  metrics.on_task_finished();
  text = render_registry(registry);
  EXPECT_THAT(text, HasSubstr("thread_pool_waiting_tasks 1"));
  EXPECT_THAT(text, HasSubstr("thread_pool_active_tasks 1"));
  EXPECT_THAT(
      text,
      HasSubstr("# HELP thread_pool_wait_time_seconds Time tasks spend waiting in thread pool"));
  // Four refreshes have run so far: three queues observing 0 and the finish observing about 2.5.
  // All are at most 10, hence 4 in the le=10 bucket and a count of 4.
  EXPECT_THAT(text, HasSubstr("thread_pool_wait_time_seconds_bucket{le=\"10\"} 4"));
  EXPECT_THAT(text, HasSubstr("thread_pool_wait_time_seconds_count 4"));

  // Clearing the maximum makes the log line report 0ms while the counts stay at 1 and 1.
  metrics.reset_max_wait();
  log_thread_pool_metrics(metrics);
  EXPECT_THAT(capture.messages(std::string(THREAD_POOL_METRICS_LOG_TARGET), log::Level::Info),
              ElementsAre("Thread pool metrics - waiting: 1, active: 1, max wait: 0ms"));
}

TEST(ThreadPoolMetrics, TheLogLineGivesTheWaitInMilliseconds) {
  prometheus::Registry registry;
  ThreadPoolMetrics metrics(registry);
  log::LogCapture capture{std::string(THREAD_POOL_METRICS_LOG_TARGET)};
  metrics.on_task_queued();
  // A start dated in the future counts as no wait.
  metrics.on_task_started(std::chrono::steady_clock::now() + 1h);
  EXPECT_EQ(metrics.max_wait_us(), 0u);
  log_thread_pool_metrics(metrics);
  EXPECT_THAT(capture.messages(std::string(THREAD_POOL_METRICS_LOG_TARGET), log::Level::Info),
              ElementsAre("Thread pool metrics - waiting: 0, active: 1, max wait: 0ms"));
}

TEST(GeyserUpdateMetrics, RegistersFiveHistogramsWithTheWaitBuckets) {
  prometheus::Registry registry;
  GeyserUpdateMetrics metrics(registry);
  // 3 ms is 0.003 seconds, inside the first 0.005 bucket; 20 seconds exceeds the last bound 10 and
  // lands only in +Inf.
  metrics.observe_unique_amm_keys_search(std::chrono::duration<double>(0.003));
  metrics.observe_amm_update(std::chrono::duration<double>(20.0));
  const std::string text = render_registry(registry);
  for (const char* name : {"unique_amm_keys_search_wait_time_seconds",
                           "amm_update_wait_time_seconds", "amm_update_loop_wait_time_seconds",
                           "key_to_account_map_read_lock_acquired_wait_time_seconds",
                           "get_buffered_key_to_account_updates_tick_time_milliseconds"}) {
    // Each of the five families must appear with histogram type, even the three never observed,
    // because each has a child added at construction.
    EXPECT_THAT(text, HasSubstr(std::string("# TYPE ") + name + " histogram")) << name;
  }
  EXPECT_THAT(text, HasSubstr("unique_amm_keys_search_wait_time_seconds_bucket{le=\"0.005\"} 1"));
  EXPECT_THAT(text, HasSubstr("amm_update_wait_time_seconds_bucket{le=\"10\"} 0"));
  EXPECT_THAT(text, HasSubstr("amm_update_wait_time_seconds_bucket{le=\"+Inf\"} 1"));
}

TEST(ProcessRegistry, IsOneRegistryForTheWholeProcess) {
  // Both calls return the same function-local static.
  EXPECT_EQ(&process_metrics_registry(), &process_metrics_registry());
  auto a = new_thread_pool_metrics();
  auto b = new_thread_pool_metrics();  // the same families again
  // Counts are kept per object, and only a refreshes here, so the shared gauge shows a's waiting
  // count.
  a->on_task_queued();
  // The other tests here use local registries, so they cannot change this value.
  EXPECT_THAT(render_registry(process_metrics_registry()),
              HasSubstr("thread_pool_waiting_tasks 1"));
}

}  // namespace
}  // namespace kestrom::metrics
