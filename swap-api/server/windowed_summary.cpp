/*
 * Implements the windowed summary. observe() picks the ring slot for the current period from the
 * clock and clears it under the rotation lock the first time that period is seen. It then counts
 * the value into a log-spaced bucket and widens the slot's min and max with lock-free atomics.
 * collect() merges the bucket counts of the slots whose period number still lies in the window,
 * under the same lock so no slot is cleared mid-read, and walks the merged counts to the
 * nearest-rank bucket for each quantile. Count and sum live outside the slots and are never reset.
 */
#include "swap-api/server/windowed_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrom::api {

namespace {

// Integers below this count exactly; above it, each bucket is GROWTH times as wide as the last.
constexpr double EXACT_BELOW = 128.0;
// With a growth of 1.02, a bucket's midpoint (1.01 times its lower edge) lies within 1 % of any
// value in the bucket, which is the summary's stated accuracy.
constexpr double GROWTH = 1.02;
// Up to about 2^40 (a terabyte of body); larger values share the last bucket.
constexpr std::size_t BUCKETS = 1300;

// Taken once, so bucket_of needs only one logarithm per observation.
const double LOG_GROWTH = std::log(GROWTH);

// Values below 128 get their own bucket: fractions truncate, so 3.7 counts as 3, and zero or below
// goes to bucket 0. Above that, the bucket is 128 + floor(log(value / 128) / log 1.02). Example:
// 256 gives log 2 / log 1.02 ≈ 35.003, so bucket 163. The result is clamped to the last bucket.
std::size_t bucket_of(double value) {
  if (value < EXACT_BELOW) return value <= 0 ? 0 : static_cast<std::size_t>(value);
  const double k = std::floor(std::log(value / EXACT_BELOW) / LOG_GROWTH);
  return std::min(BUCKETS - 1, static_cast<std::size_t>(EXACT_BELOW) + static_cast<std::size_t>(k));
}

// The value a bucket stands for: its integer, or the middle of its range.
double bucket_value(std::size_t bucket) {
  // This inverts bucket_of: the lower edge is 128·1.02^(bucket−128), and the midpoint is returned.
  // For bucket 163 the edge is ≈ 256.0 and the returned value ≈ 258.6.
  if (bucket < static_cast<std::size_t>(EXACT_BELOW)) return static_cast<double>(bucket);
  const double low =
      EXACT_BELOW *
      std::pow(GROWTH, static_cast<double>(bucket - static_cast<std::size_t>(EXACT_BELOW)));
  return low * (1.0 + GROWTH) / 2.0;
}

// Lock-free minimum. On failure, compare_exchange_weak reloads `seen`, so the loop retries only
// while the stored value is still above `value`. It stops at once when another thread has already
// stored something lower.
void lower_to(std::atomic<double>& target, double value) {
  double seen = target.load(std::memory_order_relaxed);
  while (value < seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// The mirror of lower_to: it retries only while the stored maximum is still below `value`.
void raise_to(std::atomic<double>& target, double value) {
  double seen = target.load(std::memory_order_relaxed);
  while (value > seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

// An age_buckets below 1 counts as 1, and a period is never shorter than 1 ms, so period_number
// never divides by zero. With the defaults, 60 s / 5 gives 12 s periods.
WindowedSummary::WindowedSummary(std::vector<double> quantiles, std::chrono::milliseconds max_age,
                                 int age_buckets)
    : quantiles_(std::move(quantiles)),
      period_length_(std::max<Clock::duration>(max_age / std::max(age_buckets, 1),
                                               std::chrono::milliseconds(1))),
      periods_(static_cast<std::size_t>(std::max(age_buckets, 1))) {
  // Counts start zeroed. Min and max start at +inf and −inf so the first observation sets both.
  // The number stays −1, so the first observation of each slot goes through start_period.
  for (Period& period : periods_) {
    period.counts = std::make_unique<std::atomic<std::uint32_t>[]>(BUCKETS);
    period.min.store(std::numeric_limits<double>::infinity());
    period.max.store(-std::numeric_limits<double>::infinity());
  }
}

// Integer division of the time since the clock's epoch. With 12 s periods, 30 s after the epoch is
// period 2, which lands in slot 2 % 5.
std::int64_t WindowedSummary::period_number(Clock::time_point now) const {
  return now.time_since_epoch() / period_length_;
}

// The number is re-checked under the lock because several observers can see the stale number at
// once; only the first one clears the slot.
void WindowedSummary::start_period(Period& period, std::int64_t number) {
  std::lock_guard lock(rotation_);
  if (period.number.load(std::memory_order_relaxed) == number) return;
  for (std::size_t i = 0; i < BUCKETS; ++i) period.counts[i].store(0, std::memory_order_relaxed);
  period.min.store(std::numeric_limits<double>::infinity(), std::memory_order_relaxed);
  period.max.store(-std::numeric_limits<double>::infinity(), std::memory_order_relaxed);
  // Observers count into the period only once they see its number, after the clearing.
  period.number.store(number, std::memory_order_release);
}

// Count and sum are updated before the window logic, so they include every non-NaN value,
// negatives at their own value. The buckets and min/max see negatives as 0.
void WindowedSummary::observe(double value, Clock::time_point now) {
  if (std::isnan(value)) return;
  count_.fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
  const std::int64_t number = period_number(now);
  Period& period = periods_[static_cast<std::size_t>(number) % periods_.size()];
  // The acquire pairs with the release in start_period. Once the new number is seen, the cleared
  // counts are visible too, so this observer never adds to counts that a late clear would wipe.
  if (period.number.load(std::memory_order_acquire) != number) start_period(period, number);
  const double counted = std::max(value, 0.0);
  period.counts[bucket_of(counted)].fetch_add(1, std::memory_order_relaxed);
  lower_to(period.min, counted);
  raise_to(period.max, counted);
}

// Sample count and sum are the all-time totals; only the quantiles are limited to the window.
prometheus::ClientMetric::Summary WindowedSummary::collect(Clock::time_point now) const {
  prometheus::ClientMetric::Summary out;
  out.sample_count = count_.load(std::memory_order_relaxed);
  out.sample_sum = sum_.load(std::memory_order_relaxed);

  const std::int64_t current = period_number(now);
  const auto age_buckets = static_cast<std::int64_t>(periods_.size());
  std::vector<std::uint64_t> counts(BUCKETS, 0);
  std::uint64_t total = 0;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  {
    // Under the rotation lock: a period is never cleared for a later one while it is read.
    std::lock_guard lock(rotation_);
    for (const Period& period : periods_) {
      const std::int64_t number = period.number.load(std::memory_order_relaxed);
      // Skips slots never used (−1), slots stamped later than `now`, and slots age_buckets or more
      // periods old. Example: with 5 slots and current period 12, periods 8 to 12 count and 7 does
      // not.
      if (number < 0 || number > current || number <= current - age_buckets) continue;
      for (std::size_t i = 0; i < BUCKETS; ++i) {
        const std::uint32_t c = period.counts[i].load(std::memory_order_relaxed);
        counts[i] += c;
        total += c;
      }
      min = std::min(min, period.min.load(std::memory_order_relaxed));
      max = std::max(max, period.max.load(std::memory_order_relaxed));
    }
  }

  for (const double q : quantiles_) {
    double value = std::numeric_limits<double>::quiet_NaN();
    // With no observation in the window, every quantile stays NaN.
    if (total > 0 && min <= max) {
      if (q <= 0.0) {
        value = min;
      } else if (q >= 1.0) {
        value = max;
      } else {
        // The nearest rank: the ceil(q * n)-th smallest observation.
        const auto rank = std::clamp<std::uint64_t>(
            static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(total))), 1, total);
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < BUCKETS; ++i) {
          seen += counts[i];
          if (seen >= rank) {
            // The midpoint is clamped into [min, max], so a window holding a single value reports
            // that value exactly, and no quantile leaves the observed range.
            value = std::clamp(bucket_value(i), min, max);
            break;
          }
        }
      }
    }
    out.quantile.push_back({q, value});
  }
  return out;
}

}  // namespace kestrom::api
