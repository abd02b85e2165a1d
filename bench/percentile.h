#pragma once
// The 99th-percentile statistic of benchmark repetitions (nearest rank).

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrom::bench {

inline double percentile_99(const std::vector<double>& values) {
  if (values.empty()) return 0;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

}  // namespace kestrom::bench
