#include "swap-api/startup/thread_sizing.h"

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

TEST(ThreadSizing, SplitsTheBudget) {
  struct Case {
    ThreadConfig threads;
    std::uint64_t cpu_pool, api;
  };
  const Case cases[] = {
      {{8, 2, 4}, 2, 2},                       // the defaults on 8 CPUs
      {{4, 2, 4}, 1, 2},                       // 4 - 2 = 2, 2 - 4 stops at 0, 0 becomes 1
      {{16, 2, 4}, 10, 2}, {{8, 0, 4}, 4, 1},  // no API share: the API still gets one worker
      {{1, 9, 9}, 1, 9},   {{UINT64_MAX, 0, 0}, UINT64_MAX, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_bound_pool_size(c.threads), c.cpu_pool) << c.threads.total_thread_count;
    EXPECT_EQ(api_worker_count(c.threads), c.api);
    EXPECT_EQ(loading_worker_count(c.threads).value(), c.threads.total_thread_count);
  }
  auto zero = loading_worker_count({0, 2, 4});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "Worker threads cannot be set to 0");
}

}  // namespace
}  // namespace kestrom::api
