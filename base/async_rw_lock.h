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
// A granted lock is handed to the waiter before it resumes; a waiter whose coroutine is
// destroyed in between (its event loop torn down) keeps it. Waiters still queued when the lock
// is destroyed are dropped with it, so the lock must not outlive the executors of its waiters.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrom {

// The lock itself, without a guarded value. The asynchronous operations complete with the lock
// already taken; the caller releases it with unlock_shared or unlock.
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
    std::vector<Waiter> granted;
    {
      std::lock_guard guard(mutex_);
      --readers_;
      if (readers_ == 0) admit_waiters(granted);
    }
    resume(granted);
  }

  void unlock() {
    std::vector<Waiter> granted;
    {
      std::lock_guard guard(mutex_);
      writer_ = false;
      admit_waiters(granted);
    }
    resume(granted);
  }

  // Completion signature void(): the shared lock is held when the handler runs.
  template <class Token>
  auto async_lock_shared(Token&& token) {
    return acquire(false, std::forward<Token>(token));
  }

  // Completion signature void(): the exclusive lock is held when the handler runs.
  template <class Token>
  auto async_lock(Token&& token) {
    return acquire(true, std::forward<Token>(token));
  }

 private:
  // A suspended task's completion handler, with its executor marked as having work so that the
  // executor's event loop keeps running while the task waits.
  class Resumable {
   public:
    virtual ~Resumable() = default;
    // Posts the handler to its executor; never runs it inline.
    virtual void resume() = 0;
  };

  template <class Handler>
  class ResumableHandler final : public Resumable {
   public:
    explicit ResumableHandler(Handler handler)
        : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked)),
          handler_(std::move(handler)) {}
    void resume() override { boost::asio::post(work_, std::move(handler_)); }

   private:
    std::decay_t<decltype(boost::asio::prefer(
        std::declval<boost::asio::associated_executor_t<Handler>>(),
        boost::asio::execution::outstanding_work.tracked))>
        work_;
    Handler handler_;
  };

  struct Waiter {
    bool exclusive = false;
    std::unique_ptr<Resumable> task;
  };

  template <class Token>
  auto acquire(bool exclusive, Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this, exclusive](auto handler) {
          auto task = std::make_unique<ResumableHandler<decltype(handler)>>(std::move(handler));
          std::vector<Waiter> granted;
          {
            std::lock_guard guard(mutex_);
            waiters_.push_back(Waiter{exclusive, std::move(task)});
            admit_waiters(granted);
          }
          resume(granted);
        },
        token);
  }

  // Takes the lock for the waiters at the head of the queue that may have it now.
  void admit_waiters(std::vector<Waiter>& granted) {
    while (!waiters_.empty() && !writer_) {
      Waiter& next = waiters_.front();
      if (next.exclusive) {
        if (readers_ != 0) break;
        writer_ = true;
      } else {
        ++readers_;
      }
      granted.push_back(std::move(next));
      waiters_.pop_front();
    }
  }

  // Outside the internal mutex: each task resumes on its own executor.
  static void resume(std::vector<Waiter>& granted) {
    for (Waiter& waiter : granted) waiter.task->resume();
  }

  std::mutex mutex_;  // guards the fields below; held only for bookkeeping, never while waiting
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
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
    if (!mutex_.try_lock_shared()) co_await mutex_.async_lock_shared(boost::asio::use_awaitable);
    co_return ReadGuard(this);
  }

  boost::asio::awaitable<WriteGuard> write() {
    if (!mutex_.try_lock()) co_await mutex_.async_lock(boost::asio::use_awaitable);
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
