#include "swap-api/server/windowed_summary.h"

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

using namespace std::chrono_literals;
using Clock = WindowedSummary::Clock;

const std::vector<double> QUANTILES{0.0, 0.5, 0.9, 0.95, 0.99, 0.999, 1.0};

std::vector<double> values_of(const prometheus::ClientMetric::Summary& summary) {
  std::vector<double> out;
  for (const auto& q : summary.quantile) out.push_back(q.value);
  return out;
}

TEST(WindowedSummary, QuantilesAreExactForSmallIntegersAndWithinOnePercentAbove) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<double> expected;  // per quantile of QUANTILES
    double tolerance;              // relative
  };
  std::vector<double> small;
  for (int i = 0; i <= 100; ++i) small.push_back(i);
  std::vector<double> large;
  for (int i = 1; i <= 100'000; ++i) large.push_back(i * 37.0);
  const std::vector<Case> cases{
      {"one value", {2}, {2, 2, 2, 2, 2, 2, 2}, 0},
      {"0 to 100", small, {0, 50, 90, 95, 99, 100, 100}, 0},
      {"37 to 3,700,000",
       large,
       {37, 1'850'000, 3'330'000, 3'515'000, 3'663'000, 3'696'300, 3'700'000},
       0.01},
      // A value far above the rest: the maximum stays exact.
      {"outlier", {10, 10, 10, 1e12}, {10, 10, 1e12, 1e12, 1e12, 1e12, 1e12}, 0.01},
  };
  for (const Case& c : cases) {
    WindowedSummary summary(QUANTILES);
    const auto now = Clock::now();
    double sum = 0;
    for (double v : c.values) {
      summary.observe(v, now);
      sum += v;
    }
    const auto collected = summary.collect(now);
    EXPECT_EQ(collected.sample_count, c.values.size()) << c.name;
    EXPECT_DOUBLE_EQ(collected.sample_sum, sum) << c.name;
    const std::vector<double> got = values_of(collected);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], c.expected[i], c.expected[i] * c.tolerance)
          << c.name << " quantile " << QUANTILES[i];
    }
  }
}

TEST(WindowedSummary, TheWindowSlidesPeriodByPeriod) {
  // Five periods of 12 s.
  WindowedSummary summary(QUANTILES, 60s, 5);
  const auto start = Clock::time_point(Clock::duration(0)) + 1000 * 60s;
  summary.observe(100, start);
  summary.observe(5, start + 24s);
  // Both in the window.
  EXPECT_EQ(values_of(summary.collect(start + 30s)).front(), 5);
  EXPECT_EQ(values_of(summary.collect(start + 30s)).back(), 100);
  // The first has left it: its period is five periods old.
  EXPECT_EQ(values_of(summary.collect(start + 61s)).back(), 5);
  // The period is reused for new observations without the old ones.
  summary.observe(7, start + 62s);
  EXPECT_EQ(values_of(summary.collect(start + 62s)).back(), 7);
  // Everything has left: no quantile, but count and sum keep every observation.
  const auto empty = summary.collect(start + 200s);
  EXPECT_TRUE(std::isnan(empty.quantile[3].value));
  EXPECT_EQ(empty.sample_count, 3u);
  EXPECT_EQ(empty.sample_sum, 112);
}

TEST(WindowedSummary, ConcurrentObserversLoseNothing) {
  WindowedSummary summary(QUANTILES);
  constexpr int THREADS = 4;
  constexpr int EACH = 20'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&summary, t] {
      for (int i = 0; i < EACH; ++i) summary.observe(t + 1);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto collected = summary.collect();
  EXPECT_EQ(collected.sample_count, THREADS * EACH);
  EXPECT_EQ(collected.sample_sum, EACH * (1 + 2 + 3 + 4));
  EXPECT_EQ(collected.quantile.front().value, 1);
  EXPECT_EQ(collected.quantile[1].value, 2);
  EXPECT_EQ(collected.quantile.back().value, 4);
}

// One observer walks through the periods, observing 5, 10 or 100 by the period's number, while
// collectors ask at the latest period it reached. A period of the window holds only its own
// value, so every quantile is one of the two values of the window (or none): a period cleared
// for a later one while it is being read must not mix that later value in.
TEST(WindowedSummary, CollectingDuringRotationsReadsEachPeriodWhole) {
  constexpr std::int64_t PERIODS = 20'000;
  constexpr int PER_PERIOD = 20;
  const std::chrono::milliseconds period(1);
  WindowedSummary summary(QUANTILES, 2 * period, 2);
  const auto start = Clock::time_point(Clock::duration(0)) + 1000 * period;
  const auto value_of = [](std::int64_t n) { return n % 3 == 0 ? 5.0 : n % 3 == 1 ? 10.0 : 100.0; };
  std::atomic<std::int64_t> reached{0};
  std::atomic<bool> done{false};

  std::thread observer([&] {
    for (std::int64_t n = 0; n < PERIODS; ++n) {
      for (int i = 0; i < PER_PERIOD; ++i) summary.observe(value_of(n), start + n * period);
      reached.store(n, std::memory_order_release);
    }
    done.store(true);
  });
  std::atomic<std::uint64_t> wrong{0};
  std::vector<std::thread> collectors;
  for (int c = 0; c < 2; ++c) {
    collectors.emplace_back([&] {
      while (!done.load()) {
        const std::int64_t n = reached.load(std::memory_order_acquire);
        const std::set<double> allowed{value_of(n), value_of(n > 0 ? n - 1 : n)};
        for (const double v : values_of(summary.collect(start + n * period))) {
          if (!std::isnan(v) && !allowed.contains(v)) wrong.fetch_add(1);
        }
      }
    });
  }
  observer.join();
  for (auto& collector : collectors) collector.join();
  EXPECT_EQ(wrong.load(), 0u);
  const auto last = summary.collect(start + (PERIODS - 1) * period);
  EXPECT_EQ(last.sample_count, static_cast<std::uint64_t>(PERIODS * PER_PERIOD));
  EXPECT_EQ(values_of(last).front(), std::min(value_of(PERIODS - 1), value_of(PERIODS - 2)));
}

}  // namespace
}  // namespace kestrom::api
