#pragma once
// The runner-up results of a split-routing call: a bounded binary heap of the best results that
// the chosen one displaced, with the worst kept on top so that a better newcomer evicts it.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/quoters/records.h"

namespace kestrom::core {

struct RankedRoute {
  PiecewiseBellmanFordResult route;
  SwapMode swap_mode = SwapMode::ExactIn;
};

class TopNRoutes {
 public:
  TopNRoutes(std::uint64_t limit, SwapMode swap_mode);

  // Keeps `result` when it routes the whole amount, has a plan, and the heap has room or it is
  // strictly better than the worst kept (which it then evicts).
  void push_route(PiecewiseBellmanFordResult result);
  // Removes and returns the worst result kept.
  std::optional<RankedRoute> pop_worst();
  // Inserts `route` and restores the heap order.
  void push_ranked(RankedRoute route);
  // The results kept, best first (ExactIn: larger totals first; ExactOut: smaller first).
  std::vector<RankedRoute> into_sorted_routes() &&;

  std::uint64_t limit() const { return limit_; }
  SwapMode swap_mode() const { return swap_mode_; }
  std::size_t size() const { return heap_.size(); }
  bool empty() const { return heap_.empty(); }
  // The worst result kept, or null when empty.
  const RankedRoute* worst() const { return heap_.empty() ? nullptr : &heap_.front(); }

 private:
  // Whether `a` is worse than `b`: less output in ExactIn, more input in ExactOut.
  bool ranks_above(const RankedRoute& a, const RankedRoute& b) const;
  void sift_up(std::size_t i);

  std::vector<RankedRoute> heap_;
  std::uint64_t limit_;
  SwapMode swap_mode_;
};

}  // namespace kestrom::core
