#pragma once
// How the thread budget is split: `webserver_thread_count` for the API, `update_thread_count`
// for the router's background runtime, the rest (at least 1) for the CPU-bound quote pool.

#include <cstdint>

#include "base/error.h"
#include "swap-api/startup/config.h"

namespace kestrom::api {

// max(1, (total ⊖ webserver) ⊖ update), each subtraction stopping at 0.
std::uint64_t cpu_bound_pool_size(const ThreadConfig& threads);

// max(webserver, 1).
std::uint64_t api_worker_count(const ThreadConfig& threads);

// The loading runtime's size; fails with "Worker threads cannot be set to 0".
Result<std::uint64_t> loading_worker_count(const ThreadConfig& threads);

}  // namespace kestrom::api
