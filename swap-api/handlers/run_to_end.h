#pragma once
// Runs a router operation to its end on a private event loop of the serving thread: the loop
// only waits while the work runs elsewhere (the quote pool, the node) and its reply wakes it.

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/error.h"

namespace kestrom::api {

template <class T>
Result<T> run_to_end(boost::asio::awaitable<Result<T>> operation) {
  boost::asio::io_context io;
  std::optional<Result<T>> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(operation)); },
      boost::asio::detached);
  io.run();
  if (!out) return fail("channel closed");
  return std::move(*out);
}

}  // namespace kestrom::api
