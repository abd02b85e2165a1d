#include "swap-api/server/request_budget.h"

#include <algorithm>

namespace kestrom::api {

bool RequestBudget::take_unqueued(BudgetShare& share, std::size_t bytes) {
  if (waiting_.load() != 0 || !try_take(bytes, bytes)) return false;
  share.held_ += bytes;
  return true;
}

bool RequestBudget::take_owed(std::size_t n, std::size_t share, BudgetShare* from) {
  if (try_take(n, share)) return true;
  if (lender_ == nullptr) return false;
  const std::size_t handed =
      from != nullptr && from->budget() == lender_ ? std::min(n, from->held()) : 0;
  if (n > handed && !lender_->try_take(n - handed, n - handed, false)) return false;
  if (handed > 0) from->lend(handed);
  borrowed_.fetch_add(n);
  press(held_.fetch_add(n), n);
  return true;
}

void RequestBudget::give_back(std::size_t n) {
  // What was borrowed goes back first.
  std::size_t borrowed = borrowed_.load();
  while (borrowed > 0 &&
         !borrowed_.compare_exchange_weak(borrowed, borrowed - std::min(borrowed, n))) {
  }
  held_.fetch_sub(n);
  if (borrowed > 0) lender_->give_back(std::min(borrowed, n));
  if (waiting_.load() != 0) serve_waiting();
}

AdmissionCounts RequestBudget::counts(std::size_t bytes, std::size_t largest_ahead) const {
  return AdmissionCounts{held_.load(), limit_for(bytes), limit_for(SMALL_REQUEST_MEMORY + 1),
                         passed_.load(), largest_ahead};
}

bool RequestBudget::admit_waiter(Waiter& w, std::size_t largest_ahead) {
  // Decided and taken under the queue's lock; takers without it (take_unqueued, shares growing)
  // may take room meanwhile, and then try_take refuses and the waiter waits on.
  const Admission admission = admit(counts(w.bytes_, largest_ahead), w.bytes_);
  if (admission == Admission::Wait || !try_take(w.bytes_, w.bytes_)) return false;
  if (admission == Admission::Pass) {
    w.share_.passed_ = true;
    passed_.fetch_add(w.bytes_);
  }
  w.share_.held_ += w.bytes_;
  return true;
}

std::size_t RequestBudget::largest_waiting_before(
    std::chrono::steady_clock::time_point turn) const {
  std::size_t largest = 0;
  for (const Waiter* w : queue_) {
    if (w->turn_ > turn) break;
    if (!is_small_room(w->bytes_)) largest = std::max(largest, w->bytes_);
  }
  return largest;
}

bool RequestBudget::take_in_turn(Waiter& waiter, std::chrono::steady_clock::time_point now) {
  waiter.turn_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(waiter.bytes_) /
                                                         static_cast<double>(WAITER_ROOM_RATE)));
  std::lock_guard lock(mutex_);
  const std::size_t ahead = largest_waiting_before(waiter.turn_);
  if (admit_waiter(waiter, ahead)) return true;
  // In the order of turns, after those of the same turn.
  auto at = queue_.end();
  while (at != queue_.begin() && (*std::prev(at))->turn_ > waiter.turn_) --at;
  at = queue_.insert(at, &waiter);
  waiter.queued_ = true;
  waiting_.fetch_add(1);
  // Room given back between the look above and the count: this look sees it.
  if (admit_waiter(waiter, ahead)) {
    queue_.erase(at);
    waiter.queued_ = false;
    waiting_.fetch_sub(1);
    return true;
  }
  return false;
}

bool RequestBudget::leave(Waiter& waiter) {
  {
    std::lock_guard lock(mutex_);
    if (!waiter.queued_) return waiter.served_;
    queue_.remove(&waiter);
    waiter.queued_ = false;
    waiting_.fetch_sub(1);
  }
  // A large waiter gone may let those behind it pass.
  if (!is_small_room(waiter.bytes_)) serve_waiting();
  return false;
}

void RequestBudget::serve_waiting() {
  std::lock_guard lock(mutex_);
  std::size_t ahead = 0;
  for (auto it = queue_.begin(); it != queue_.end();) {
    Waiter& w = **it;
    if (admit_waiter(w, ahead)) {
      w.queued_ = false;
      w.served_ = true;
      waiting_.fetch_sub(1);
      it = queue_.erase(it);
      // Under the lock, so that the waiter cannot leave and go meanwhile.
      w.granted();
      continue;
    }
    if (!is_small_room(w.bytes_)) ahead = std::max(ahead, w.bytes_);
    ++it;
  }
}

std::shared_ptr<RequestBudget> process_request_budget() {
  static const auto budget = [] {
    auto made = std::make_shared<RequestBudget>(REQUEST_BUFFER_BUDGET);
    made->borrow_from(*process_handler_budget());
    return made;
  }();
  return budget;
}

std::shared_ptr<RequestBudget> process_handler_budget() {
  static const auto budget = std::make_shared<RequestBudget>(HANDLER_MEMORY_BUDGET);
  return budget;
}

}  // namespace kestrom::api
