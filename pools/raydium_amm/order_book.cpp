/*
 * Reads the coin and pc totals of an open-orders account, then corrects them in place with the
 * account's maker fills still waiting in a Serum event queue. The walk goes from the ring's head
 * and counts only plain maker fills of this owner.
 */
#include "pools/raydium_amm/order_book.h"

#include <cstring>

#include <fmt/format.h>

namespace kestrom::pools::raydium_amm {
namespace {

constexpr std::size_t kCoinTotalOffset = 80;
constexpr std::size_t kPcTotalOffset = 96;

constexpr std::uint8_t flag(serum::EventFlag f) {
  return static_cast<std::uint8_t>(f);
}

}  // namespace

Result<OrderBookTotals> read_open_orders_totals(std::span<const std::uint8_t> data) {
  if (data.size() < serum::ACCOUNT_FRAMING_LEN)
    return failf("Open orders account of {} bytes is too short", data.size());
  // A 3,228-byte account leaves the 3,216-byte body, so the framing is 12 bytes; a 13-byte account
  // has a 1-byte body.
  const auto body =
      data.subspan(serum::ACCOUNT_HEAD_PADDING.size(), data.size() - serum::ACCOUNT_FRAMING_LEN);
  // The whole-word test runs before the exact-length test, so a 3,217-byte body fails with "Nooo"
  // rather than the length message.
  if (body.size() % 8 != 0) return fail("Nooo");
  if (body.size() != OPEN_ORDERS_BODY_LEN)
    return failf("Open orders body of {} bytes, expected {}", body.size(), OPEN_ORDERS_BODY_LEN);
  OrderBookTotals totals;
  std::memcpy(&totals.coin_total, body.data() + kCoinTotalOffset, 8);
  std::memcpy(&totals.pc_total, body.data() + kPcTotalOffset, 8);
  return totals;
}

Result<void> apply_queued_fills(OrderBookTotals& totals, const solana::Pubkey& open_orders,
                                const serum::SerumEventQueue& queue) {
  const std::uint64_t capacity = queue.capacity();
  const auto& header = queue.header();
  // These two tests also keep capacity 0 away from the modulo below: a count of 0 equals it, and
  // any larger count exceeds it.
  if (header.count == capacity) return fail("EventQueueFull");
  // A ring cannot hold more events than it has slots; a larger count is not a real queue and
  // would make the walk below run for as long as the count says.
  if (header.count > capacity)
    return failf("Event queue count {} exceeds its {} slots", header.count, capacity);

  // A head past the ring counts from its remainder. With 4 slots, head 7 starts at slot 3, and
  // three events come from slots 3, 0 and 1.
  const std::uint64_t head = header.head % capacity;
  for (std::uint64_t i = 0; i < header.count; ++i) {
    const serum::SerumEvent event = queue.event((head + i) % capacity);
    // Flags are checked only for this account's events; another owner's event is skipped whatever
    // its flags hold.
    if (event.owner != open_orders) continue;
    if (event.event_flags >= serum::EVENT_FLAG_LIMIT)
      return failf("Invalid event flags {:#04x}", event.event_flags);
    const std::uint8_t kind_mask = flag(serum::EventFlag::Fill) | flag(serum::EventFlag::Out) |
                                   flag(serum::EventFlag::ReleaseFunds);
    const bool plain_fill = (event.event_flags & kind_mask) == flag(serum::EventFlag::Fill);
    const bool maker = (event.event_flags & flag(serum::EventFlag::Maker)) != 0;
    if (!plain_fill || event.fee_tier >= 8 || !maker) continue;
    if ((event.event_flags & flag(serum::EventFlag::Bid)) != 0) {
      // Unsigned arithmetic wraps mod 2^64, so paying more than the total goes below zero without
      // failing.
      totals.pc_total -= event.paid_amount;
      totals.coin_total += event.released_amount;
    } else {
      totals.coin_total -= event.paid_amount;
      totals.pc_total += event.released_amount;
    }
  }
  return {};
}

}  // namespace kestrom::pools::raydium_amm
