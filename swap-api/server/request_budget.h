#pragma once
// The memory the server holds for its clients (heads and bodies as they arrive, requests waiting
// for or in their handlers, answers not yet written, every connection and stream together),
// against one fixed budget. A connection takes bytes before (or as) it holds them and gives them
// back only once that memory is freed; a request or answer that cannot take what it needs is
// refused, so that many clients together cannot make the server hold more than the budget. A
// reserve at its end is left to small requests (SMALL_REQUEST_MEMORY at most) that are moving, so
// that large uploads and bodies held open cannot refuse them all. Past its pressure mark (all but
// its last 1/BUDGET_PRESSURE_SPARE_PART), clients slow on their side give way when what they hold
// can relieve it (see ClientHoldings), so that clients who do not send or read cannot keep the
// budget from newcomers. An answer, once built, is held whatever the budget holds (take_owed): when
// it does not fit, in room borrowed from another budget (the handlers'), which goes back first as
// the budget gives back, so that both together stay within their two capacities. Thread-safe: the
// connections of every serving thread and every listener share one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "swap-api/server/admission.h"
#include "swap-api/server/client_holdings.h"
#include "swap-api/server/connection_limits.h"

namespace kestrom::api {

class BudgetShare;

class RequestBudget {
 public:
  explicit RequestBudget(std::size_t capacity)
      : capacity_(capacity),
        reserve_(capacity / REQUEST_BUDGET_RESERVE_PART),
        pressure_mark_(capacity - capacity / BUDGET_PRESSURE_SPARE_PART) {}
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // Takes `n` bytes for a share that will then hold `share` bytes in all; false, taking nothing,
  // when they would pass the budget, or its part outside the reserve for a share that is not
  // small or may not use the reserve.
  bool try_take(std::size_t n, std::size_t share, bool may_use_reserve = true) {
    const std::size_t limit = limit_for(share, may_use_reserve);
    std::size_t held = held_.load();
    do {
      if (held > limit || n > limit - held) {
        press(held, n);
        return false;
      }
    } while (!held_.compare_exchange_weak(held, held + n));
    press(held, n);
    return true;
  }
  // Takes `n` bytes that must be held, for a share that will then hold `share` bytes: as
  // try_take when they fit, and otherwise borrowed whole from the lender (the budget then holds
  // them past what it may take itself): first what `from`, a share of the lender, holds, handed
  // over as it stands, so that no waiter of the lender takes it meanwhile; the rest from the
  // lender's room for large takers. False, taking nothing, when neither can give them.
  bool take_owed(std::size_t n, std::size_t share, BudgetShare* from = nullptr);
  // Gives back `n` bytes taken earlier, what was borrowed first; takers waiting their turn get
  // what now fits.
  void give_back(std::size_t n);
  // Lets take_owed borrow from `lender` (set once, before the budget is shared).
  void borrow_from(RequestBudget& lender) { lender_ = &lender; }

  // The most a share of `share` bytes may bring the budget to.
  std::size_t limit_for(std::size_t share, bool may_use_reserve = true) const {
    return may_use_reserve && share <= SMALL_REQUEST_MEMORY ? capacity_ : capacity_ - reserve_;
  }

  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  // The takers queued for their turn.
  std::size_t waiting() const { return waiting_.load(std::memory_order_relaxed); }
  std::size_t capacity() const { return capacity_; }
  // The room held by takers that passed waiting large ones (see admission.h).
  std::size_t passed() const { return passed_.load(std::memory_order_relaxed); }
  // What it holds borrowed from its lender.
  std::size_t borrowed() const { return borrowed_.load(std::memory_order_relaxed); }
  // What slow clients hold, who give way under pressure.
  ClientHoldings& holdings() { return holdings_; }

  // A taker that waits its turn for room (see take_in_turn): `share`, holding nothing yet, is to
  // hold `bytes`. Waiters are looked at in the order of their turn, each admitted by admit()
  // (admission.h): small ones pass, and those that fit beside the large ones ahead of them pass
  // those. A waiter's turn is when it came plus its room at WAITER_ROOM_RATE: waiters of one size
  // keep the order they came in, and a much smaller one that comes a little later is not held
  // behind a large one (a 300 KB list's 4.6 MiB of room places it 0.14 s after it came, a 12 MiB
  // request's 192 MiB 5.9 s after), which still has its turn within a bounded time.
  class Waiter {
   public:
    Waiter(BudgetShare& share, std::size_t bytes) : share_(share), bytes_(bytes) {}
    virtual ~Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

   protected:
    // The room was taken for it while it waited: its share holds it now. Called once, from the
    // thread that gave room back, under the budget's lock: it may only hand the news on (post it
    // to the waiter's executor, say).
    virtual void granted() = 0;

   private:
    friend class RequestBudget;
    BudgetShare& share_;
    const std::size_t bytes_;
    bool queued_ = false;
    bool served_ = false;
    std::chrono::steady_clock::time_point turn_;
  };
  // Takes `bytes` into `share` at once when nobody waits and they fit: the common case, without
  // the queue's lock.
  bool take_unqueued(BudgetShare& share, std::size_t bytes);
  // Takes the waiter's room at once when admit() lets it; true then. Otherwise queues it, and
  // false: granted() is called once its turn comes and its room is taken, unless it leaves first.
  bool take_in_turn(Waiter& waiter,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Takes the waiter out of the queue; true when its room was taken meanwhile (its share holds
  // it). Every queued waiter leaves, served or not, before it goes.
  bool leave(Waiter& waiter);

 private:
  friend class BudgetShare;
  // Past the pressure mark, asks slow clients to give way for the excess.
  void press(std::size_t held, std::size_t n) {
    if (const std::size_t excess = past_mark(held + n); excess > 0) holdings_.relieve(excess);
  }
  std::size_t past_mark(std::size_t held) const {
    return held > pressure_mark_ ? held - pressure_mark_ : 0;
  }
  // The counts admit() weighs for a taker of `bytes` with `largest_ahead` (see AdmissionCounts).
  AdmissionCounts counts(std::size_t bytes, std::size_t largest_ahead) const;
  // The largest room a large waiter whose turn is before `turn` needs (0: none). Under the queue's
  // lock.
  std::size_t largest_waiting_before(std::chrono::steady_clock::time_point turn) const;
  // Takes the waiter's room if admit() lets it; true then.
  bool admit_waiter(Waiter& waiter, std::size_t largest_ahead);
  void serve_waiting();

  // capacity_, reserve_ and held_ first, in this order: the hostile-clients bench reads held_
  // from a running server's memory.
  const std::size_t capacity_;
  const std::size_t reserve_;
  std::atomic<std::size_t> held_{0};
  const std::size_t pressure_mark_;
  std::atomic<std::size_t> passed_{0};
  RequestBudget* lender_ = nullptr;
  std::atomic<std::size_t> borrowed_{0};
  ClientHoldings holdings_{[this] { return past_mark(held()); }};
  // The waiters in the order they came, and their count, read without the lock by give_back. Both
  // are sequentially consistent with held_: a waiter counted before it looks at held_ last is
  // served by any give_back after that look.
  std::mutex mutex_;
  std::list<Waiter*> queue_;
  std::atomic<std::size_t> waiting_{0};
};

// The budgets of the process (REQUEST_BUFFER_BUDGET, HANDLER_MEMORY_BUDGET), shared by every
// listener that is not given its own.
std::shared_ptr<RequestBudget> process_request_budget();
std::shared_ptr<RequestBudget> process_handler_budget();

// The bytes one request, answer or buffer holds of a RequestBudget; given back when it goes. Moved
// along with what it counts (a request handed to its handler), it leaves nothing held behind.
// A share that took its room past waiting large ones counts in the budget's passed room while it
// holds any.
class BudgetShare {
 public:
  // A share of no budget, which can hold nothing until it takes another over.
  BudgetShare() = default;
  explicit BudgetShare(RequestBudget& budget) : budget_(&budget) {}
  ~BudgetShare() { hold(0); }
  BudgetShare(BudgetShare&& other) noexcept
      : budget_(other.budget_),
        held_(std::exchange(other.held_, 0)),
        passed_(std::exchange(other.passed_, false)) {}
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  // Gives back what this share held, and holds what `other` held, of its budget.
  BudgetShare& operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
      hold(0);
      budget_ = other.budget_;
      held_ = std::exchange(other.held_, 0);
      passed_ = std::exchange(other.passed_, false);
    }
    return *this;
  }

  // Holds `bytes` in all from now on; false, holding what it held, when the budget cannot give
  // the difference (`may_use_reserve` false: its part outside the reserve, whatever the size).
  bool hold(std::size_t bytes, bool may_use_reserve = true) {
    if (bytes > held_ &&
        (budget_ == nullptr || !budget_->try_take(bytes - held_, bytes, may_use_reserve))) {
      return false;
    }
    if (passed_) {
      // Counted before the room goes back, so that a waiter served by it sees the passed room
      // as it then is.
      if (bytes > held_) {
        budget_->passed_.fetch_add(bytes - held_);
      } else {
        budget_->passed_.fetch_sub(held_ - bytes);
      }
      if (bytes == 0) passed_ = false;
    }
    if (bytes < held_) budget_->give_back(held_ - bytes);
    held_ = bytes;
    return true;
  }
  // Holds `bytes` in all from now on, what must be held whatever the budget holds, lent first by
  // `from` (see take_owed); false, holding what it held, when even that cannot give the difference.
  bool hold_owed(std::size_t bytes, BudgetShare* from = nullptr) {
    if (bytes <= held_) return hold(bytes);
    if (budget_ == nullptr || !budget_->take_owed(bytes - held_, bytes, from)) return false;
    held_ = bytes;
    return true;
  }
  // Hands `n` of what it holds (at most all) over to a loan of its budget: the bytes stay held
  // there, no longer this share's.
  void lend(std::size_t n) {
    const std::size_t lent = std::min(n, held_);
    if (passed_) {
      budget_->passed_.fetch_sub(lent);
      if (lent == held_) passed_ = false;
    }
    held_ -= lent;
  }
  std::size_t held() const { return held_; }
  RequestBudget* budget() const { return budget_; }

 private:
  friend class RequestBudget;
  RequestBudget* budget_ = nullptr;
  std::size_t held_ = 0;
  bool passed_ = false;
};

}  // namespace kestrom::api
