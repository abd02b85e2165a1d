#pragma once
// What a Raydium AMM v4 pool holds on its order-book market: the totals of its open-orders
// account, corrected by the fills of its maker orders that still wait in the market's event
// queue (their funds have moved on the book but not yet into the open-orders account).

#include <cstdint>
#include <span>

#include "base/error.h"
#include "pools/serum/market.h"
#include "solana/pubkey.h"

namespace kestrom::pools::raydium_amm {

inline constexpr std::size_t OPEN_ORDERS_BODY_LEN = 3216;

struct OrderBookTotals {
  std::uint64_t pc_total = 0;
  std::uint64_t coin_total = 0;

  friend bool operator==(const OrderBookTotals&, const OrderBookTotals&) = default;
};

// The coin and pc totals of an open-orders account (body words at 80 and 96 bytes). The head
// and tail bytes are cut off unchecked; a rest that is not whole words fails with "Nooo".
Result<OrderBookTotals> read_open_orders_totals(std::span<const std::uint8_t> data);

// Applies the queued maker fills of `open_orders` to `totals`, in 64-bit wrapping arithmetic:
// a bid pays pc and receives coin, an ask pays coin and receives pc. A queue whose count reaches
// its capacity fails with "EventQueueFull"; a count above it, or an event flags byte with bits
// no flag names, is malformed and fails too.
Result<void> apply_queued_fills(OrderBookTotals& totals, const solana::Pubkey& open_orders,
                                const serum::SerumEventQueue& queue);

}  // namespace kestrom::pools::raydium_amm
