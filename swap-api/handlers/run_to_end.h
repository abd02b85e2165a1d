#pragma once
// Runs a router operation to its end for a serving thread, which blocks until it is done. The
// operation runs on the API's wait runtime, a few threads that live as long as the process: the
// router's one-shot reply channels are bound to the executor they were made on and may be
// released last by a quote-pool thread, so that executor must outlive every request.

#include <exception>
#include <future>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/error.h"

namespace kestrom::api {

// The wait runtime: created on first use and never destroyed.
boost::asio::thread_pool& api_wait_runtime();

template <class T>
Result<T> run_to_end(boost::asio::awaitable<Result<T>> operation) {
  std::promise<Result<T>> done;
  std::future<Result<T>> result = done.get_future();
  boost::asio::co_spawn(api_wait_runtime(), std::move(operation),
                        [&done](std::exception_ptr error, Result<T> value) {
                          if (error) {
                            done.set_exception(error);
                          } else {
                            done.set_value(std::move(value));
                          }
                        });
  return result.get();
}

}  // namespace kestrom::api
