#pragma once
// An asynchronous reader-writer lock for coroutines on Asio executors. A task that cannot take
// the lock at once suspends and is resumed on its own executor when its turn comes; no thread
// ever blocks on it, so tasks of different runtimes (io_contexts, thread pools) may share one
// lock. Waiters are served in arrival order: a reader that arrives while a writer waits queues
// behind that writer, so readers cannot starve writers; consecutive readers at the head of the
// queue are let in together.
//
//   AsyncRwLock<Config> config{...};
//   {
//     auto guard = co_await config.read();   // shared
//     use(guard->field);
//   }                                         // released here
//   *co_await config.write() = new_config;    // exclusive, released at the end of the statement
//
// A granted lock is handed to the waiter before it resumes; a wait that ends otherwise (its
// coroutine cancelled or destroyed with its event loop) leaves the queue or gives the granted
// lock back. Between waits nothing is bound to an executor, so the lock may outlive the event
// loops of its waiters; it must outlive the waits themselves.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async_waker.h"

namespace kestrom {

// The lock itself, without a guarded value. The asynchronous waits return with the lock already
// taken; the caller releases it with unlock_shared or unlock.
class AsyncRwMutex {
 public:
  AsyncRwMutex() = default;
  AsyncRwMutex(const AsyncRwMutex&) = delete;
  AsyncRwMutex& operator=(const AsyncRwMutex&) = delete;

  bool try_lock_shared() {
    std::lock_guard guard(mutex_);
    if (writer_ || !waiters_.empty()) return false;
    ++readers_;
    return true;
  }

  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (writer_ || readers_ != 0 || !waiters_.empty()) return false;
    writer_ = true;
    return true;
  }

  void unlock_shared() {
    std::lock_guard guard(mutex_);
    --readers_;
    if (readers_ == 0) admit_waiters();
  }

  void unlock() {
    std::lock_guard guard(mutex_);
    writer_ = false;
    admit_waiters();
  }

  // Returns with the shared lock held. Cancellable like every Asio wait.
  boost::asio::awaitable<void> async_lock_shared() { return acquire(false); }
  // Returns with the exclusive lock held. Cancellable like every Asio wait.
  boost::asio::awaitable<void> async_lock() { return acquire(true); }

 private:
  struct Waiter {
    explicit Waiter(bool exclusive) : exclusive(exclusive) {}
    const bool exclusive;
    bool granted = false;  // under the mutex
    AsyncWaker waker;
  };

  boost::asio::awaitable<void> acquire(bool exclusive) {
    auto waiter = std::make_shared<Waiter>(exclusive);
    {
      std::lock_guard guard(mutex_);
      waiters_.push_back(waiter);
      admit_waiters();
    }
    // However the wait ends without returning, the waiter leaves the queue or, granted already,
    // gives the lock back.
    struct Leave {
      AsyncRwMutex& mutex;
      Waiter& waiter;
      bool returned = false;
      ~Leave() {
        if (!returned) mutex.abandon(waiter);
      }
    } leave{*this, *waiter};
    while (!granted(*waiter)) co_await waiter->waker.wait();
    leave.returned = true;
  }

  bool granted(const Waiter& waiter) {
    std::lock_guard guard(mutex_);
    return waiter.granted;
  }

  void abandon(const Waiter& waiter) {
    std::lock_guard guard(mutex_);
    if (waiter.granted) {
      if (waiter.exclusive) {
        writer_ = false;
      } else {
        --readers_;
      }
    } else {
      std::erase_if(waiters_, [&](const auto& queued) { return queued.get() == &waiter; });
    }
    admit_waiters();
  }

  // Under the mutex: grants the lock to the waiters at the head of the queue that may have it
  // now and wakes them (each on its own executor, never here).
  void admit_waiters() {
    while (!waiters_.empty() && !writer_) {
      Waiter& next = *waiters_.front();
      if (next.exclusive) {
        if (readers_ != 0) break;
        writer_ = true;
      } else {
        ++readers_;
      }
      next.granted = true;
      next.waker.wake();
      waiters_.pop_front();
    }
  }

  std::mutex mutex_;  // guards the fields below; held only for bookkeeping, never while waiting
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// A value behind an AsyncRwMutex, reached through guards that release the lock when they end.
template <class T>
class AsyncRwLock {
 public:
  template <class... Args>
  explicit AsyncRwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_ != nullptr) lock_->mutex_.unlock_shared();
    }
    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(const AsyncRwLock* lock) : lock_(lock) {}
    const AsyncRwLock* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_ != nullptr) lock_->mutex_.unlock();
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  boost::asio::awaitable<ReadGuard> read() const {
    if (!mutex_.try_lock_shared()) co_await mutex_.async_lock_shared();
    co_return ReadGuard(this);
  }

  boost::asio::awaitable<WriteGuard> write() {
    if (!mutex_.try_lock()) co_await mutex_.async_lock();
    co_return WriteGuard(this);
  }

  std::optional<ReadGuard> try_read() const {
    if (!mutex_.try_lock_shared()) return std::nullopt;
    return ReadGuard(this);
  }

  std::optional<WriteGuard> try_write() {
    if (!mutex_.try_lock()) return std::nullopt;
    return WriteGuard(this);
  }

 private:
  mutable AsyncRwMutex mutex_;
  T value_;
};

}  // namespace kestrom
