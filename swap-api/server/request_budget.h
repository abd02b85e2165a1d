#pragma once
// The memory the server holds for its clients (heads and bodies as they arrive, requests waiting
// for or in their handlers, answers not yet written, every connection and stream together),
// against one fixed budget. A connection takes bytes before (or as) it holds them and gives them
// back only once that memory is freed; a request or answer that cannot take what it needs is
// refused, so that many clients together cannot make the server hold more than the budget. A
// reserve at its end is left to small requests (SMALL_REQUEST_MEMORY at most) that are moving, so
// that large uploads and bodies held open cannot refuse them all. Thread-safe: the connections of
// every serving thread and every listener share one.

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "swap-api/server/connection_limits.h"

namespace kestrom::api {

class RequestBudget {
 public:
  explicit RequestBudget(std::size_t capacity)
      : capacity_(capacity), reserve_(capacity / REQUEST_BUDGET_RESERVE_PART) {}
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // Takes `n` bytes for a share that will then hold `share` bytes in all; false, taking nothing,
  // when they would pass the budget, or its part outside the reserve for a share that is not
  // small or may not use the reserve.
  bool try_take(std::size_t n, std::size_t share, bool may_use_reserve = true) {
    const std::size_t limit =
        may_use_reserve && share <= SMALL_REQUEST_MEMORY ? capacity_ : capacity_ - reserve_;
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
      if (held > limit || n > limit - held) return false;
    } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
    return true;
  }
  // Gives back `n` bytes taken earlier.
  void give_back(std::size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  const std::size_t reserve_;
  std::atomic<std::size_t> held_{0};
};

// The budgets of the process (REQUEST_BUFFER_BUDGET, HANDLER_MEMORY_BUDGET), shared by every
// listener that is not given its own.
std::shared_ptr<RequestBudget> process_request_budget();
std::shared_ptr<RequestBudget> process_handler_budget();

// The bytes one request, answer or buffer holds of a RequestBudget; given back when it goes. Moved
// along with what it counts (a request handed to its handler), it leaves nothing held behind.
class BudgetShare {
 public:
  // A share of no budget, which can hold nothing until it takes another over.
  BudgetShare() = default;
  explicit BudgetShare(RequestBudget& budget) : budget_(&budget) {}
  ~BudgetShare() { hold(0); }
  BudgetShare(BudgetShare&& other) noexcept
      : budget_(other.budget_), held_(std::exchange(other.held_, 0)) {}
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  BudgetShare& operator=(BudgetShare&&) = delete;

  // Holds `bytes` in all from now on; false, holding what it held, when the budget cannot give
  // the difference (`may_use_reserve` false: its part outside the reserve, whatever the size).
  bool hold(std::size_t bytes, bool may_use_reserve = true) {
    if (bytes > held_ &&
        (budget_ == nullptr || !budget_->try_take(bytes - held_, bytes, may_use_reserve))) {
      return false;
    }
    if (bytes < held_) budget_->give_back(held_ - bytes);
    held_ = bytes;
    return true;
  }
  std::size_t held() const { return held_; }

  // Holds what `other`, a share of the same budget (or of none, holding nothing), held, in place
  // of what this one held: the memory it counts has come here.
  void take_over(BudgetShare& other) {
    hold(0);
    held_ = std::exchange(other.held_, 0);
  }

 private:
  RequestBudget* budget_ = nullptr;
  std::size_t held_ = 0;
};

}  // namespace kestrom::api
