#pragma once
// Awaiting blocking work that runs on another executor (a worker pool).
//
// `co_await run_on(pool, f)` calls `f()` on `pool` and resumes the caller on its own executor
// with what `f` returned (or rethrows what it threw). The caller's cancellation is not forwarded:
// `f` runs to its end, the caller waits for it (so whatever `f` borrows from the caller's frame
// stays alive), and a terminal cancellation then ends the caller at its next wait.
//
// Plain `co_await co_spawn(pool, task, use_awaitable)` is not safe to cancel in Asio 1.81: its
// forwarding posts to `pool` a pointer to a signal that lives in the caller's cancellation slot,
// and when the task ends before that post runs, the signal is gone by the time it is emitted.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrom {

template <class Executor, class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on(Executor executor, F f) {
  namespace asio = boost::asio;
  using T = std::invoke_result_t<F&>;
  // An unconnected slot: co_spawn then installs no cancellation forwarding at all.
  co_return co_await asio::co_spawn(
      std::move(executor), [&f]() -> asio::awaitable<T> { co_return f(); },
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace kestrom
