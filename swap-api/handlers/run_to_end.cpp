#include "swap-api/handlers/run_to_end.h"

namespace kestrom::api {

boost::asio::thread_pool& api_wait_runtime() {
  // Two threads: they only prepare quotes and wait; the route search runs on the quote pool.
  static boost::asio::thread_pool* const runtime = new boost::asio::thread_pool(2);
  return *runtime;
}

}  // namespace kestrom::api
