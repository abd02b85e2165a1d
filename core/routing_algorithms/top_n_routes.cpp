/*
 * Holds a bounded set of split-routing results in a vector-backed binary heap with the worst
 * result at index 0. ranks_above sets the order from the heap's swap mode. push_route filters and
 * evicts. push_ranked and pop_worst repair the heap through sift_up, and into_sorted_routes
 * consumes the heap into a best-first vector.
 */
#include "core/routing_algorithms/top_n_routes.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace kestrom::core {

TopNRoutes::TopNRoutes(std::uint64_t limit, SwapMode swap_mode)
    : limit_(limit), swap_mode_(swap_mode) {
  // The callers keep at most two runner-ups; the cap only guards the reservation.
  heap_.reserve(std::min<std::uint64_t>(limit, 16));
}

bool TopNRoutes::ranks_above(const RankedRoute& a, const RankedRoute& b) const {
  // One heap holds one swap mode.
  assert(a.swap_mode == b.swap_mode);
  return swap_mode_ == SwapMode::ExactOut ? a.route.route_amount > b.route.route_amount
                                          : a.route.route_amount < b.route.route_amount;
}

void TopNRoutes::push_route(PiecewiseBellmanFordResult result) {
  if (result.has_empty_route || result.plan.empty()) return;
  // At the limit a newcomer must beat the worst strictly: in ExactIn with 120 and 100 kept, 110
  // evicts 100 while another 100 is refused.
  if (heap_.size() >= limit_) {
    if (heap_.empty()) return;  // a heap that keeps nothing
    const std::uint64_t worst = heap_.front().route.route_amount;
    const bool better = swap_mode_ == SwapMode::ExactOut ? result.route_amount < worst
                                                         : result.route_amount > worst;
    if (!better) return;
    pop_worst();
  }
  push_ranked(RankedRoute{std::move(result), swap_mode_});
}

std::optional<RankedRoute> TopNRoutes::pop_worst() {
  if (heap_.empty()) return std::nullopt;
  // The last element takes the root's place and the old root is returned; when it was the only
  // element it is returned directly.
  RankedRoute last = std::move(heap_.back());
  heap_.pop_back();
  if (heap_.empty()) return last;
  RankedRoute top = std::exchange(heap_.front(), std::move(last));
  // Sift the moved element down along the higher-ranked child to the bottom, then up.
  std::size_t i = 0;
  const std::size_t n = heap_.size();
  while (2 * i + 1 < n) {
    std::size_t child = 2 * i + 1;
    // On a tie the right child is taken; either choice keeps the heap order.
    if (child + 1 < n && !ranks_above(heap_[child], heap_[child + 1])) ++child;
    std::swap(heap_[i], heap_[child]);
    i = child;
  }
  sift_up(i);
  return top;
}

void TopNRoutes::push_ranked(RankedRoute route) {
  // Stamps the heap's own mode so that the assertion in ranks_above holds for routes built
  // elsewhere.
  route.swap_mode = swap_mode_;
  heap_.push_back(std::move(route));
  sift_up(heap_.size() - 1);
}

void TopNRoutes::sift_up(std::size_t i) {
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (!ranks_above(heap_[i], heap_[parent])) break;
    std::swap(heap_[i], heap_[parent]);
    i = parent;
  }
}

std::vector<RankedRoute> TopNRoutes::into_sorted_routes() && {
  std::vector<RankedRoute> sorted = std::move(heap_);
  // Puts the moved-from vector in a known empty state.
  heap_.clear();
  // Asking whether b ranks above a places worse routes later, so the best comes first.
  std::sort(sorted.begin(), sorted.end(),
            [this](const RankedRoute& a, const RankedRoute& b) { return ranks_above(b, a); });
  return sorted;
}

}  // namespace kestrom::core
