/*
 * Decides whether the router is healthy from how busy its quote pool is and the wall-clock time of
 * the last quote posting, and lists the routed mints as cached base58 text. The router overload
 * reads the pool size and two shared atomic counters, then hands them to the pure overload, which
 * tests drive with fixed numbers.
 */
#include "core/router/health.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/router/quote_task.h"

namespace kestrom::core {

std::uint64_t unix_timestamp_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A negative count means the clock is set before the epoch; the process stops here because the
  // cast below would otherwise wrap to a huge unsigned value.
  if (since_epoch.count() < 0) {
    std::fputs("system time before Unix epoch\n", stderr);
    std::abort();
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

bool is_router_healthy(std::uint64_t running_quote_count, std::size_t thread_count,
                       std::uint64_t last_quote_unix_timestamp, std::uint64_t now) {
  if (running_quote_count != thread_count) return true;
  // The last posting time plus the allowance must reach `now`. With a last posting at 100, a `now`
  // of 110 passes (110 >= 110) and 111 fails. A posting stamped after `now` always passes.
  return last_quote_unix_timestamp + QUOTE_STALL_SECONDS >= now;
}

bool is_router_healthy(const Router& router) {
  if (!router.thread_pool) return true;
  const std::size_t thread_count = router.thread_pool->thread_count();
  const std::uint64_t running = router.running_quote_count->load();
  if (running != thread_count) return true;
  return is_router_healthy(running, thread_count, router.last_quote_unix_timestamp->load(),
                           unix_timestamp_now());
}

std::unordered_set<std::string> tokens_helper(const Router& router) {
  std::unordered_set<std::string> texts;
  for (const Pubkey& mint : router.token_route_segments->mints()) {
    // The lambda fills an empty cached text with the mint's base58 form and leaves a filled one as
    // it is, so each mint is formatted at most once while it is cached.
    texts.insert(router.quote_multiple_context->upsert(mint, [&](std::string& text) {
      if (text.empty()) text = mint.to_base58();
      return text;
    }));
  }
  return texts;
}

void remove_keys(std::vector<std::string>& keys, const std::unordered_set<std::string>& remove) {
  // erase_if keeps the order of the remaining keys. An empty set removes nothing.
  std::erase_if(keys, [&](const std::string& key) { return remove.contains(key); });
}

}  // namespace kestrom::core
