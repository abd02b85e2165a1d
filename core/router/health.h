#pragma once
// What the health check and the token list read from the router, and the small helpers beside
// them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/router/router.h"

namespace kestrom::core {

// A fully occupied quote pool still counts as healthy this many seconds after the last posting.
inline constexpr std::uint64_t QUOTE_STALL_SECONDS = 10;

// Whole seconds since the Unix epoch. A wall clock before the epoch stops the process with
// "system time before Unix epoch".
std::uint64_t unix_timestamp_now();

// Healthy while the quote pool has a thread not running a quote job, or, with every thread
// busy, while the last quote job was posted no more than QUOTE_STALL_SECONDS before `now`.
bool is_router_healthy(std::uint64_t running_quote_count, std::size_t thread_count,
                       std::uint64_t last_quote_unix_timestamp, std::uint64_t now);
// The same on the router's counters and quote pool (healthy while it has no pool).
bool is_router_healthy(const Router& router);

// The base58 text of every mint the route segments hold, formatted once per mint and cached.
std::unordered_set<std::string> tokens_helper(const Router& router);

// Removes from `keys` every text of `remove`; the others keep their order.
void remove_keys(std::vector<std::string>& keys, const std::unordered_set<std::string>& remove);

}  // namespace kestrom::core
