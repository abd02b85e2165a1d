/*
 * Checks TopNRoutes through its public calls: which offered amounts survive a limit in each swap
 * mode, that results without a full route or a plan are refused, and that pop_worst and
 * into_sorted_routes agree on the best-first order. The helpers build results the heap accepts and
 * read a heap's contents without consuming it.
 */
#include "core/routing_algorithms/top_n_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

PiecewiseBellmanFordResult result(std::uint64_t amount) {
  PiecewiseBellmanFordResult r;
  r.route_amount = amount;
  // The one-trade plan is what lets push_route accept the result.
  r.plan = {Trade{.e = testing::key("pool")}};
  return r;
}

std::vector<std::uint64_t> amounts(const TopNRoutes& heap) {
  // into_sorted_routes consumes its heap, so it runs on a copy and the tested heap stays usable.
  TopNRoutes copy = heap;
  std::vector<std::uint64_t> out;
  for (const auto& r : std::move(copy).into_sorted_routes()) out.push_back(r.route.route_amount);
  return out;
}

TEST(TopNRoutesTest, KeepsTheBestOfferedUpToTheLimit) {
  struct Case {
    std::uint64_t limit;
    SwapMode mode;
    std::vector<std::uint64_t> offered;
    std::vector<std::uint64_t> kept;  // best first
  };
  // In ExactOut with limit 2, 500 and 450 are kept, then 480 evicts 500, and the next 480 is not
  // strictly below 480. In ExactIn, 5,9,7,8,1 ends as 9,8 after 7 and then 8 evict the worst, and
  // ExactOut yields 1,5.
  const std::vector<Case> cases = {
      {1, SwapMode::ExactIn, {100, 120, 110}, {120}},             // 110 is refused
      {2, SwapMode::ExactOut, {500, 450, 480, 480}, {450, 480}},  // the second 480 is refused
      {2, SwapMode::ExactIn, {100, 100, 100}, {100, 100}},
      {2, SwapMode::ExactIn, {5, 9, 7, 8, 1}, {9, 8}},
      {2, SwapMode::ExactOut, {5, 9, 7, 8, 1}, {1, 5}},
      {1, SwapMode::ExactOut, {7}, {7}},
  };
  for (const auto& c : cases) {
    TopNRoutes heap(c.limit, c.mode);
    for (const std::uint64_t a : c.offered) heap.push_route(result(a));
    EXPECT_EQ(amounts(heap), c.kept) << "limit " << c.limit << " " << to_string(c.mode);
    ASSERT_NE(heap.worst(), nullptr);
    // The worst kept is the last entry of the best-first list.
    EXPECT_EQ(heap.worst()->route.route_amount, c.kept.back());
  }
}

TEST(TopNRoutesTest, NeverKeepsAPartlyRoutedOrEmptyResult) {
  TopNRoutes heap(2, SwapMode::ExactIn);
  PiecewiseBellmanFordResult partial = result(1'000);
  // This result has a plan, so only the flag refuses it.
  partial.has_empty_route = true;
  heap.push_route(partial);
  PiecewiseBellmanFordResult no_plan;
  no_plan.route_amount = 1'000;
  heap.push_route(no_plan);
  EXPECT_TRUE(heap.empty());
}

TEST(TopNRoutesTest, SortsBestFirstAndPopsTheWorst) {
  for (const auto mode : {SwapMode::ExactIn, SwapMode::ExactOut}) {
    TopNRoutes heap(3, mode);
    for (const std::uint64_t a : {120, 90, 105}) heap.push_route(result(a));
    const std::vector<std::uint64_t> best_first = mode == SwapMode::ExactIn
                                                      ? std::vector<std::uint64_t>{120, 105, 90}
                                                      : std::vector<std::uint64_t>{90, 105, 120};
    EXPECT_THAT(amounts(heap), ElementsAreArray(best_first));

    // Popping yields the worst each time, the reverse of the sorted order.
    std::vector<std::uint64_t> popped;
    while (auto worst = heap.pop_worst()) {
      EXPECT_EQ(worst->swap_mode, mode);
      popped.push_back(worst->route.route_amount);
    }
    EXPECT_THAT(popped, ElementsAreArray(best_first.rbegin(), best_first.rend()));
  }

  // A larger heap stays ordered through mixed pushes and pops.
  TopNRoutes heap(64, SwapMode::ExactIn);
  std::vector<std::uint64_t> all;
  for (std::uint64_t i = 0; i < 40; ++i) {
    // Amounts fall in 1..23 with repeats, and the limit of 64 exceeds the 40 pushes, so only pops
    // remove entries.
    const std::uint64_t a = (i * 37) % 23 + 1;
    heap.push_route(result(a));
    all.push_back(a);
    if (i % 5 == 4) {
      const auto worst = heap.pop_worst();
      const auto it = std::min_element(all.begin(), all.end());
      // In ExactIn the worst is the smallest amount still held.
      EXPECT_EQ(worst->route.route_amount, *it);
      all.erase(it);
    }
  }
  EXPECT_THAT(amounts(heap), UnorderedElementsAreArray(all));
  const auto sorted = amounts(heap);
  // Best first in ExactIn is descending, so the reversed list must ascend.
  EXPECT_TRUE(std::is_sorted(sorted.rbegin(), sorted.rend()));
}

}  // namespace
}  // namespace kestrom::core
