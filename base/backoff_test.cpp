#include "base/backoff.h"

#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/retry.h"
#include "base/testing/fake_retry_clock.h"

namespace kestrom {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(ExponentialBackoff, WaitsSpanHalfToOneAndAHalfIntervalsAndGrowToTheCeiling) {
  const auto start = std::chrono::steady_clock::time_point{};
  // The smallest draw gives half the interval, the largest one and a half (plus the +1 ns of the
  // formula's closed range).
  ExponentialBackoff low(BackoffSettings::with_limit(3600s), start);
  ExponentialBackoff high(BackoffSettings::with_limit(3600s), start);
  const std::vector<nanoseconds> intervals = {500ms, 750ms, 1125ms, 1687500us, 2531250us};
  for (nanoseconds interval : intervals) {
    EXPECT_EQ(low.current_interval(), interval);
    EXPECT_EQ(*low.next_backoff(start, 0.0), interval / 2);
    EXPECT_NEAR(high.next_backoff(start, 0.999999999)->count(), (interval * 3 / 2).count(), 10);
  }
  // 60 s / 1.5 = 40 s: an interval of at least that jumps to the ceiling and stays there.
  ExponentialBackoff capped({500ms, 0.5, 1.5, 60s, 3600s}, start);
  while (capped.current_interval() < 40s) capped.next_backoff(start, 0.5);
  capped.next_backoff(start, 0.5);
  EXPECT_EQ(capped.current_interval(), 60s);
  capped.next_backoff(start, 0.5);
  EXPECT_EQ(capped.current_interval(), 60s);
}

TEST(ExponentialBackoff, StopsWhenTheWaitWouldPassTheLimit) {
  const auto start = std::chrono::steady_clock::time_point{};
  ExponentialBackoff backoff(BackoffSettings::with_limit(10s), start);
  EXPECT_FALSE(backoff.next_backoff(start + 10s + 1ns, 0.5).has_value());  // elapsed past limit

  ExponentialBackoff near_end(BackoffSettings::with_limit(10s), start);
  // 9.6 s elapsed plus a wait of about 0.5 s passes the limit.
  EXPECT_FALSE(near_end.next_backoff(start + 9600ms, 0.5).has_value());
  ExponentialBackoff fits(BackoffSettings::with_limit(10s), start);
  EXPECT_TRUE(fits.next_backoff(start + 9400ms, 0.5).has_value());
}

// Runs `retry_with_backoff` to completion on a fake clock; `failures` attempts fail first.
struct RetryRun {
  int attempts = 0;
  Result<int> result = fail("not run");
  std::vector<nanoseconds> sleeps;
};
RetryRun run_retry(int failures, nanoseconds limit) {
  boost::asio::io_context io;
  testing::FakeRetryClock clock;
  RetryRun run;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        run.result =
            co_await retry_with_backoff<int>(BackoffSettings::with_limit(limit), clock,
                                             [&]() -> boost::asio::awaitable<Result<int>> {
                                               ++run.attempts;
                                               if (run.attempts <= failures)
                                                 co_return failf("attempt {} failed", run.attempts);
                                               co_return 42;
                                             });
      },
      boost::asio::detached);
  io.run();
  run.sleeps = clock.sleeps();
  return run;
}

TEST(RetryWithBackoff, RecoversAfterFailuresAndGivesUpWithTheLastErrorAtTheLimit) {
  const RetryRun recovered = run_retry(2, 10s);
  ASSERT_TRUE(recovered.result.has_value());
  EXPECT_EQ(*recovered.result, 42);
  EXPECT_EQ(recovered.attempts, 3);

  // With the middle draw the waits are about 0.5, 0.75, 1.125, 1.6875 and 2.53 s (6.6 s in all);
  // the next one (3.8 s) would end past 10 s.
  const RetryRun gave_up = run_retry(1000, 10s);
  ASSERT_FALSE(gave_up.result.has_value());
  EXPECT_EQ(gave_up.attempts, 6);
  EXPECT_EQ(gave_up.result.error().message(), "attempt 6 failed");
  nanoseconds total{0};
  for (nanoseconds wait : gave_up.sleeps) total += wait;
  EXPECT_LT(total, 10s);
  EXPECT_GT(total, 6s);

  EXPECT_EQ(run_retry(1000, 61s).attempts, 11);
}

}  // namespace
}  // namespace kestrom
