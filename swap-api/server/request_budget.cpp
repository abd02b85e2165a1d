#include "swap-api/server/request_budget.h"

#include <algorithm>

namespace kestrom::api {

bool RequestBudget::take_into(BudgetShare& share, std::size_t bytes) {
  if (!try_take(bytes, bytes)) return false;
  share.held_ += bytes;
  return true;
}

bool RequestBudget::take_unqueued(BudgetShare& share, std::size_t bytes) {
  return waiting_.load() == 0 && take_into(share, bytes);
}

bool RequestBudget::take_in_turn(Waiter& waiter) {
  std::lock_guard lock(mutex_);
  const bool passes =
      small(waiter) || std::ranges::none_of(queue_, [this](const Waiter* w) { return !small(*w); });
  if (passes && take_into(waiter.share_, waiter.bytes_)) return true;
  queue_.push_back(&waiter);
  waiter.queued_ = true;
  waiting_.fetch_add(1);
  // Room given back between the look above and the count: this look sees it.
  if (passes && take_into(waiter.share_, waiter.bytes_)) {
    queue_.pop_back();
    waiter.queued_ = false;
    waiting_.fetch_sub(1);
    return true;
  }
  return false;
}

bool RequestBudget::leave(Waiter& waiter) {
  bool was_first_large = false;
  {
    std::lock_guard lock(mutex_);
    if (!waiter.queued_) return waiter.served_;
    const auto first_large =
        std::ranges::find_if(queue_, [this](const Waiter* w) { return !small(*w); });
    was_first_large = first_large != queue_.end() && *first_large == &waiter;
    queue_.remove(&waiter);
    waiter.queued_ = false;
    waiting_.fetch_sub(1);
  }
  // Those it kept waiting may fit now.
  if (was_first_large) serve_waiting();
  return false;
}

void RequestBudget::serve_waiting() {
  std::lock_guard lock(mutex_);
  bool large_waits = false;
  for (auto it = queue_.begin(); it != queue_.end();) {
    Waiter& w = **it;
    const bool is_small = small(w);
    if ((is_small || !large_waits) && take_into(w.share_, w.bytes_)) {
      w.queued_ = false;
      w.served_ = true;
      waiting_.fetch_sub(1);
      it = queue_.erase(it);
      // Under the lock, so that the waiter cannot leave and go meanwhile.
      w.granted();
      continue;
    }
    if (!is_small) large_waits = true;
    ++it;
  }
}

std::shared_ptr<RequestBudget> process_request_budget() {
  static const auto budget = std::make_shared<RequestBudget>(REQUEST_BUFFER_BUDGET);
  return budget;
}

std::shared_ptr<RequestBudget> process_handler_budget() {
  static const auto budget = std::make_shared<RequestBudget>(HANDLER_MEMORY_BUDGET);
  return budget;
}

}  // namespace kestrom::api
