#pragma once
// Running several asynchronous tasks at once inside one coroutine and joining them.
//
//   std::vector<boost::asio::awaitable<Result<Answer>>> tasks = ...;
//   std::vector<Result<Answer>> all = co_await join_all(std::move(tasks));
//   Result<std::vector<Answer>> ok = co_await try_join_all(std::move(tasks));
//
// A group's tasks run on a strand of the caller's executor, one of its own, and so does the
// group's bookkeeping: a task's completion, the cancellation of the others when one fails, and
// the caller's own cancellation handed on to them. Asio's cancellation signals are not
// thread-safe, so on an executor with several threads (a thread pool, an io_context run by
// several threads) the tasks of one group must not run at once. For callers this means:
// - the tasks of a group take turns: their waits (timers, I/O on other threads) overlap as
//   before, but the steps between two waits run one at a time, never in parallel; work that
//   should use several threads goes to a pool through `run_on` inside the task;
// - inside a task, `this_coro::executor` is the group's strand;
// - on a single-threaded event loop nothing changes but the order in which ready tasks run.

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.h"

namespace kestrom {

namespace join_detail {

// Cancels the other tasks as soon as one fails.
struct CancelOnFirstFailure {
  template <class T>
  boost::asio::cancellation_type_t operator()(const std::exception_ptr& exception,
                                              const Result<T>& result) const {
    return exception || !result ? boost::asio::cancellation_type::all
                                : boost::asio::cancellation_type::none;
  }
};

template <class T>
using GroupOutcome = std::pair<std::vector<std::size_t>, std::vector<Result<T>>>;

// Runs the tasks at once on the current executor (the group's strand) until `condition` says
// stop; returns the completion order and each task's result (an exception becomes an error).
template <class T, class Condition>
boost::asio::awaitable<GroupOutcome<T>> run_group_here(
    std::vector<boost::asio::awaitable<Result<T>>> tasks, Condition condition) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  using Operation = decltype(asio::co_spawn(executor, std::move(tasks.front()), asio::deferred));
  std::vector<Operation> operations;
  operations.reserve(tasks.size());
  for (auto& task : tasks) {
    operations.push_back(asio::co_spawn(executor, std::move(task), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(operations));
  auto [order, exceptions, values] = co_await group.async_wait(condition, asio::use_awaitable);
  std::vector<Result<T>> results;
  results.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (exceptions[i]) {
      results.emplace_back(fail("Task ended with an exception"));
    } else {
      results.push_back(std::move(values[i]));
    }
  }
  co_return GroupOutcome<T>{std::move(order), std::move(results)};
}

// Sits in the caller's cancellation slot and hands a cancellation to the group's strand. The
// signal is shared, so a request still queued on the strand when the group ends finds it alive
// (co_spawn's own forwarding keeps only a pointer to a signal that goes with the caller's slot).
template <class Strand>
struct ForwardToStrand {
  Strand strand;
  std::shared_ptr<boost::asio::cancellation_signal> signal;
  void operator()(boost::asio::cancellation_type_t type) {
    boost::asio::post(strand, [signal = signal, type] { signal->emit(type); });
  }
};

// run_group_here on a new strand of the caller's executor; the caller resumes on its own.
template <class T, class Condition>
boost::asio::awaitable<GroupOutcome<T>> run_group(
    std::vector<boost::asio::awaitable<Result<T>>> tasks, Condition condition) {
  namespace asio = boost::asio;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Emitted only on the strand, where the group's coroutine takes its cancellation from it.
  auto signal = std::make_shared<asio::cancellation_signal>();
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(std::exception_ptr, GroupOutcome<T>)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.template emplace<ForwardToStrand<decltype(strand)>>(strand, signal);
        }
        asio::co_spawn(strand, run_group_here(std::move(tasks), std::move(condition)),
                       asio::bind_cancellation_slot(signal->slot(), std::move(handler)));
      },
      asio::use_awaitable);
}

}  // namespace join_detail

// Every task's result, in task order, once all have finished.
template <class T>
boost::asio::awaitable<std::vector<Result<T>>> join_all(
    std::vector<boost::asio::awaitable<Result<T>>> tasks) {
  if (tasks.empty()) co_return std::vector<Result<T>>{};
  auto [order, results] =
      co_await join_detail::run_group(std::move(tasks), boost::asio::experimental::wait_for_all());
  co_return std::move(results);
}

// The values in task order, or the error of the first task to fail, which cancels the others
// (they are awaited to their end before this returns).
template <class T>
boost::asio::awaitable<Result<std::vector<T>>> try_join_all(
    std::vector<boost::asio::awaitable<Result<T>>> tasks) {
  std::vector<T> values;
  if (tasks.empty()) co_return values;
  auto [order, results] =
      co_await join_detail::run_group(std::move(tasks), join_detail::CancelOnFirstFailure{});
  for (std::size_t index : order) {
    if (!results[index]) co_return std::unexpected(std::move(results[index]).error());
  }
  values.reserve(results.size());
  for (Result<T>& result : results) values.push_back(std::move(*result));
  co_return values;
}

}  // namespace kestrom
