#pragma once
// Running several asynchronous tasks at once inside one coroutine and joining them.
//
//   std::vector<boost::asio::awaitable<Result<Answer>>> tasks = ...;
//   std::vector<Result<Answer>> all = co_await join_all(std::move(tasks));
//   Result<std::vector<Answer>> ok = co_await try_join_all(std::move(tasks));

#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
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

// Runs the tasks at once on the caller's executor until `condition` says stop; returns the
// completion order and each task's result (an exception becomes an error).
template <class T, class Condition>
boost::asio::awaitable<std::pair<std::vector<std::size_t>, std::vector<Result<T>>>> run_group(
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
  co_return std::pair{std::move(order), std::move(results)};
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
