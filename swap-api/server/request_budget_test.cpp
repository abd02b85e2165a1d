#include "swap-api/server/request_budget.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A share that the thread which set it gives all its room back from at its next allocation, in
// the middle of whatever it does then: room given back at a given point inside a budget's call.
thread_local kestrom::api::BudgetShare* give_back_at_next_allocation = nullptr;

}  // namespace

// The program's allocation functions (all of those without an alignment, so that every block
// they give is freed by the same allocator): the C library's, with the give-back above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (kestrom::api::BudgetShare* share = std::exchange(give_back_at_next_allocation, nullptr)) {
    share->hold(0);
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* operator new(std::size_t size) {
  void* p = operator new(size, std::nothrow);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new[](std::size_t size) {
  return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

void operator delete[](void* p) noexcept {
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace kestrom::api {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
using Clock = std::chrono::steady_clock;

// A waiter that notes its grant, as the listener's posts it to its request.
class NotedWaiter final : public RequestBudget::Waiter {
 public:
  NotedWaiter(BudgetShare& share, std::size_t bytes) : Waiter(share, bytes) {}
  bool wait_granted(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, most, [this] { return granted_; });
  }
  bool was_granted() {
    std::lock_guard lock(mutex_);
    return granted_;
  }

 private:
  void granted() override {
    std::lock_guard lock(mutex_);
    granted_ = true;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool granted_ = false;
};

TEST(RequestBudgetAdmission, ThoseThatFitBesideALargeWaiterPassItAndItRunsWhenTheWorkBeforeItEnds) {
  // Large takers may bring it to 7 MiB.
  RequestBudget budget(8 * MiB);
  BudgetShare running(budget);
  ASSERT_TRUE(budget.take_unqueued(running, 6 * MiB));

  // The others come 1 s after it: their turns are after its own.
  const Clock::time_point t0 = Clock::now();
  BudgetShare first_share(budget);
  NotedWaiter first(first_share, 5 * MiB);
  EXPECT_FALSE(budget.take_in_turn(first, t0));

  // Fits beside the waiter: passes it, counted as having passed.
  BudgetShare passer_share(budget);
  NotedWaiter passer(passer_share, 512 * KiB);
  EXPECT_TRUE(budget.take_in_turn(passer, t0 + 1s));
  EXPECT_EQ(budget.passed(), 512 * KiB);
  // Would leave the waiter short once the running work ends: waits behind it.
  BudgetShare behind_share(budget);
  NotedWaiter behind(behind_share, 1 * MiB);
  EXPECT_FALSE(budget.take_in_turn(behind, t0 + 1s));
  // A small one passes whatever waits.
  BudgetShare small_share(budget);
  NotedWaiter small(small_share, 64 * KiB);
  EXPECT_TRUE(budget.take_in_turn(small, t0 + 1s));

  // The running work ends: the large waiter runs beside those that passed it, and the one behind
  // it, which now fits, runs too.
  running.hold(0);
  EXPECT_TRUE(first.was_granted());
  EXPECT_EQ(first_share.held(), 5 * MiB);
  EXPECT_TRUE(behind.was_granted());
  EXPECT_FALSE(budget.leave(small));

  // The room that passed is no longer counted as such once given back, and nothing is left.
  passer_share.hold(0);
  EXPECT_EQ(budget.passed(), 0u);
  EXPECT_TRUE(budget.leave(first));
  EXPECT_TRUE(budget.leave(behind));
  first_share.hold(0);
  behind_share.hold(0);
  small_share.hold(0);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(RequestBudgetAdmission, ALargeWaiterThatLeavesLetsThoseBehindItPass) {
  RequestBudget budget(8 * MiB);
  BudgetShare running(budget);
  ASSERT_TRUE(budget.take_unqueued(running, 4 * MiB));
  const Clock::time_point t0 = Clock::now();
  BudgetShare large_share(budget);
  NotedWaiter large(large_share, 6 * MiB);
  EXPECT_FALSE(budget.take_in_turn(large, t0));
  // Fits now, but not beside the large one, whose turn comes first.
  BudgetShare next_share(budget);
  NotedWaiter next(next_share, 2 * MiB);
  EXPECT_FALSE(budget.take_in_turn(next, t0 + 1s));
  // Its client gone, the large one leaves: the one behind it fits and is served.
  EXPECT_FALSE(budget.leave(large));
  EXPECT_TRUE(next.was_granted());
  EXPECT_TRUE(budget.leave(next));
}

TEST(RequestBudgetAdmission, AMuchSmallerWaiterThatCameALittleLaterHasItsTurnFirst) {
  // A turn is when the waiter came plus its room at WAITER_ROOM_RATE (32.7 MiB/s): 6 MiB come
  // 184 ms after, 1.5 MiB 46 ms after.
  RequestBudget budget(8 * MiB);
  BudgetShare running(budget);
  ASSERT_TRUE(budget.take_unqueued(running, 6 * MiB + 512 * KiB));
  const Clock::time_point t0 = Clock::now();
  BudgetShare large_share(budget);
  NotedWaiter large(large_share, 6 * MiB);
  EXPECT_FALSE(budget.take_in_turn(large, t0));
  BudgetShare soon_share(budget);
  NotedWaiter soon(soon_share, 1536 * KiB);
  EXPECT_FALSE(budget.take_in_turn(soon, t0 + 100ms));
  BudgetShare late_share(budget);
  NotedWaiter late(late_share, 1536 * KiB);
  EXPECT_FALSE(budget.take_in_turn(late, t0 + 300ms));
  // Room for one of them: the one whose turn is first, which came 100 ms after the large one.
  running.hold(0);
  EXPECT_TRUE(soon.was_granted());
  EXPECT_FALSE(large.was_granted());
  EXPECT_FALSE(late.was_granted());
  // Then the large one, before the one that came 300 ms after it.
  soon_share.hold(0);
  EXPECT_TRUE(large.was_granted());
  EXPECT_FALSE(late.was_granted());
  large_share.hold(0);
  EXPECT_TRUE(late.was_granted());
  for (NotedWaiter* w : {&soon, &large, &late}) EXPECT_TRUE(budget.leave(*w));
  late_share.hold(0);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(RequestBudgetAdmission, ANewcomerTakesNoRoomAheadOfAWaiter) {
  // Large takers may bring it to 7 MiB.
  RequestBudget budget(8 * MiB);
  BudgetShare running(budget);
  ASSERT_TRUE(budget.take_unqueued(running, 4 * MiB));
  BudgetShare large_share(budget);
  NotedWaiter large(large_share, 6 * MiB);
  EXPECT_FALSE(budget.take_in_turn(large));
  // 2 MiB fit now, but taken they would leave the waiter short once the running work ends: a
  // newcomer waits its turn while anyone waits.
  BudgetShare newcomer(budget);
  EXPECT_FALSE(budget.take_unqueued(newcomer, 2 * MiB));
  EXPECT_EQ(newcomer.held(), 0u);
  running.hold(0);
  EXPECT_TRUE(large.was_granted());
  EXPECT_TRUE(budget.leave(large));
}

TEST(RequestBudgetAdmission, RoomGivenBackAsAWaiterQueuesIsNotLost) {
  // Room given back after a waiter's first look and before it counts as waiting (by another
  // thread, which sees nobody waiting and so serves nobody) must still reach it. Here it comes
  // back at the allocation of the waiter's place in the queue, which is between the two.
  RequestBudget budget(8 * MiB);
  BudgetShare running(budget);
  ASSERT_TRUE(budget.take_unqueued(running, 7 * MiB));
  BudgetShare share(budget);
  NotedWaiter waiter(share, 1 * MiB);
  give_back_at_next_allocation = &running;
  const bool took = budget.take_in_turn(waiter);
  give_back_at_next_allocation = nullptr;
  EXPECT_EQ(running.held(), 0u) << "no allocation in take_in_turn to give the room back at";
  EXPECT_TRUE(took);
  EXPECT_EQ(share.held(), 1 * MiB);
  budget.leave(waiter);
}

TEST(RequestBudgetAdmission, NoWaiterIsLostWhileTakersWithoutTheLockComeAndGo) {
  // Takers without the queue's lock, and waiters queued beside them, on several threads: every
  // waiter is served once room is given back, and nothing is left held.
  constexpr std::size_t CAPACITY = 8 * MiB;
  RequestBudget budget(CAPACITY);
  std::atomic<bool> stop{false};
  std::vector<std::thread> takers;
  for (int t = 0; t < 4; ++t) {
    takers.emplace_back([&budget, &stop, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::uniform_int_distribution<std::size_t> size(1, 2 * MiB);
      while (!stop.load()) {
        BudgetShare share(budget);
        if (budget.take_unqueued(share, size(random))) std::this_thread::yield();
      }
    });
  }
  std::vector<std::thread> waiters;
  std::atomic<int> served{0};
  std::atomic<int> lost{0};
  for (int t = 0; t < 3; ++t) {
    waiters.emplace_back([&budget, &served, &lost, t] {
      for (int i = 0; i < 200; ++i) {
        BudgetShare share(budget);
        NotedWaiter waiter(share, (t + 1) * MiB + static_cast<std::size_t>(i) * KiB);
        // A bound that only a waiter nobody serves reaches.
        if (budget.take_in_turn(waiter) || waiter.wait_granted(20s)) {
          served.fetch_add(1);
        } else {
          lost.fetch_add(1);
        }
        budget.leave(waiter);
      }
    });
  }
  for (std::thread& w : waiters) w.join();
  stop.store(true);
  for (std::thread& t : takers) t.join();
  EXPECT_EQ(served.load(), 600);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.passed(), 0u);
}

TEST(RequestBudgetPressure, PastItsMarkTheSlowHolderGivesWayAndTheYoungOneDoesNot) {
  // The mark is at 6 of 8 MiB.
  RequestBudget budget(8 * MiB);
  std::atomic<int> old_gave_way{0};
  std::atomic<int> young_gave_way{0};
  ClientHoldings::Holder old_holder(budget.holdings(), [&] { old_gave_way.fetch_add(1); });
  ClientHoldings::Holder young_holder(budget.holdings(), [&] { young_gave_way.fetch_add(1); });
  const auto now = std::chrono::steady_clock::now();
  ClientHoldings::Piece old_piece(old_holder);
  ClientHoldings::Piece young_piece(young_holder);
  old_piece.hold(4 * MiB, now - 5s);
  young_piece.hold(1 * MiB, now);
  BudgetShare answers(budget);
  ASSERT_TRUE(answers.hold(5 * MiB));
  EXPECT_EQ(old_gave_way.load(), 0);
  // A newcomer's request takes the budget past its mark: the old holder gives way, not the young.
  BudgetShare newcomer(budget);
  ASSERT_TRUE(newcomer.hold(2 * MiB));
  EXPECT_EQ(old_gave_way.load(), 1);
  EXPECT_EQ(young_gave_way.load(), 0);
  // Asked once: more pressure while it goes asks nobody else.
  BudgetShare more(budget);
  EXPECT_TRUE(more.hold(64 * KiB));
  EXPECT_EQ(old_gave_way.load(), 1);
  EXPECT_EQ(young_gave_way.load(), 0);
}

TEST(RequestBudgetOwed, WhatMustBeHeldBorrowsTheLendersRoomAndGivesItBackFirst) {
  RequestBudget handlers(8 * MiB);
  RequestBudget clients(4 * MiB);
  clients.borrow_from(handlers);
  // Uploads hold what large requests may take of the clients' account (3.5 MiB).
  BudgetShare uploads(clients);
  ASSERT_TRUE(uploads.hold(3 * MiB + 512 * KiB));
  BudgetShare running(handlers);
  ASSERT_TRUE(running.hold(3 * MiB));
  // An answer of 2 MiB does not fit: it is held in room borrowed from the handlers' budget, which
  // keeps its own limit for large takers (7 MiB) for both together.
  BudgetShare answer(clients);
  ASSERT_TRUE(answer.hold_owed(2 * MiB));
  EXPECT_EQ(clients.held(), 5 * MiB + 512 * KiB);
  EXPECT_EQ(clients.borrowed(), 2 * MiB);
  EXPECT_EQ(handlers.held(), 5 * MiB);
  BudgetShare large(handlers);
  EXPECT_FALSE(large.hold(2 * MiB + 1, false));
  // Another answer neither can hold is refused, taking nothing.
  BudgetShare too_much(clients);
  EXPECT_FALSE(too_much.hold_owed(3 * MiB));
  EXPECT_EQ(clients.held(), 5 * MiB + 512 * KiB);
  EXPECT_EQ(handlers.held(), 5 * MiB);
  // The uploads go: what was borrowed goes back first, the answer now in the clients' own room.
  uploads.hold(0);
  EXPECT_EQ(clients.borrowed(), 0u);
  EXPECT_EQ(clients.held(), 2 * MiB);
  EXPECT_EQ(handlers.held(), 3 * MiB);
  answer.hold(0);
  running.hold(0);
  EXPECT_EQ(clients.held(), 0u);
  EXPECT_EQ(handlers.held(), 0u);
  // Without a lender, only what fits is held.
  RequestBudget alone(1 * MiB);
  BudgetShare owed(alone);
  EXPECT_FALSE(owed.hold_owed(2 * MiB));
  EXPECT_TRUE(owed.hold_owed(512 * KiB));
}

TEST(RequestBudgetOwed, AHandlersAnswerTakesItsOwnRoomBeforeAWaiterCanTakeIt) {
  RequestBudget handlers(8 * MiB);
  RequestBudget clients(4 * MiB);
  clients.borrow_from(handlers);
  BudgetShare uploads(clients);
  ASSERT_TRUE(uploads.hold(3 * MiB + 512 * KiB));
  // A handler runs in 6 MiB of room; another request waits for 6 MiB.
  BudgetShare running(handlers);
  ASSERT_TRUE(handlers.take_unqueued(running, 6 * MiB));
  BudgetShare waiting_share(handlers);
  NotedWaiter waiting(waiting_share, 6 * MiB);
  ASSERT_FALSE(handlers.take_in_turn(waiting));
  // The handler's 2 MiB answer does not fit the clients' account: it takes the handler's own
  // room, which no waiter gets meanwhile, and the rest of that room then goes back.
  BudgetShare answer(clients);
  ASSERT_TRUE(answer.hold_owed(2 * MiB, &running));
  EXPECT_EQ(running.held(), 4 * MiB);
  EXPECT_EQ(handlers.held(), 6 * MiB);
  EXPECT_FALSE(waiting.was_granted());
  running.hold(0);
  EXPECT_EQ(handlers.held(), 2 * MiB);
  EXPECT_FALSE(waiting.was_granted());
  // Once the answer goes, the waiter has its room.
  answer.hold(0);
  EXPECT_TRUE(waiting.was_granted());
  EXPECT_EQ(handlers.held(), 6 * MiB);
  EXPECT_TRUE(handlers.leave(waiting));
}

}  // namespace
}  // namespace kestrom::api
