/*
 * Splits a thread budget into the CPU-bound pool, the API workers and the loading runtime.
 */
#include "swap-api/startup/thread_sizing.h"

#include <algorithm>

namespace kestrom::api {

namespace {
// Plain unsigned subtraction would wrap when b > a. With {4, 2, 4}: 4 - 2 = 2, then 2 - 4 gives 0,
// which the max then raises to 1.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}
}  // namespace

std::uint64_t cpu_bound_pool_size(const ThreadConfig& threads) {
  const std::uint64_t rest =
      saturating_sub(saturating_sub(threads.total_thread_count, threads.webserver_thread_count),
                     threads.update_thread_count);
  return std::max<std::uint64_t>(1, rest);
}

std::uint64_t api_worker_count(const ThreadConfig& threads) {
  return std::max<std::uint64_t>(1, threads.webserver_thread_count);
}

Result<std::uint64_t> loading_worker_count(const ThreadConfig& threads) {
  // A total of zero is rejected rather than clamped.
  if (threads.total_thread_count == 0) return fail("Worker threads cannot be set to 0");
  return threads.total_thread_count;
}

}  // namespace kestrom::api
