#pragma once
// The quote pool's metrics: jobs waiting for a thread and running on one (counts and gauges),
// and the longest wait any job had between being queued and starting. The gauges and the wait
// histogram are refreshed when a job is queued and when one finishes or is dropped unstarted;
// the histogram then observes the longest wait so far, in milliseconds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace prometheus {
class Registry;
}  // namespace prometheus

namespace kestrom::metrics {

inline constexpr std::string_view THREAD_POOL_METRICS_LOG_TARGET =
    "kestrom_core::thread_pool_metrics";

class ThreadPoolMetrics {
 public:
  // Registers "thread_pool_wait_time_seconds", "thread_pool_waiting_tasks" and
  // "thread_pool_active_tasks" in `registry` (the same families again when already there).
  explicit ThreadPoolMetrics(prometheus::Registry& registry);
  ~ThreadPoolMetrics();
  ThreadPoolMetrics(const ThreadPoolMetrics&) = delete;
  ThreadPoolMetrics& operator=(const ThreadPoolMetrics&) = delete;

  // A job is handed to the pool.
  void on_task_queued();
  // A job starts on a pool thread; `queued_at` is when it was queued.
  void on_task_started(std::chrono::steady_clock::time_point queued_at);
  // A job ends.
  void on_task_finished();
  // A queued job is dropped without starting.
  void on_task_dropped();

  std::uint64_t waiting() const { return waiting_.load(); }
  std::uint64_t active() const { return active_.load(); }
  // The longest wait recorded, in microseconds.
  std::uint64_t max_wait_us() const { return max_wait_us_.load(); }
  void reset_max_wait() { max_wait_us_.store(0); }

 private:
  void refresh();

  struct Families;
  std::unique_ptr<Families> families_;
  std::atomic<std::uint64_t> waiting_{0};
  std::atomic<std::uint64_t> active_{0};
  std::atomic<std::uint64_t> max_wait_us_{0};
};

// The thread-pool metrics registered in the process registry.
std::shared_ptr<ThreadPoolMetrics> new_thread_pool_metrics();

// "Thread pool metrics - waiting: {}, active: {}, max wait: {}ms" at info.
void log_thread_pool_metrics(const ThreadPoolMetrics& metrics);

}  // namespace kestrom::metrics
