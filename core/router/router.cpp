/*
 * Raises the context slot, makes the market-change lock and writes a fetched clock into the
 * router's clock handle.
 */
#include "core/router/router.h"

#include "base/async_rw_lock.h"

namespace kestrom::core {

void AmmKeyToAmmMap::record_context_slot(std::uint64_t slot) {
  std::uint64_t current = context_slot_.load(std::memory_order_relaxed);
  // A failed exchange reloads current; recording 5 over 7 stores nothing.
  while (slot > current &&
         !context_slot_.compare_exchange_weak(current, slot, std::memory_order_relaxed)) {
  }
}

std::shared_ptr<AsyncRwMutex> new_market_change_lock() {
  return std::make_shared<AsyncRwMutex>();
}

void Router::update_clock(const solana::Clock& clock) const {
  amm::update_clock_ref(clock_ref, clock);
}

}  // namespace kestrom::core
