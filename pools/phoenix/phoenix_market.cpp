#include "pools/phoenix/phoenix_market.h"

#include <algorithm>

#include "solana/borsh.h"

namespace kestrom::pools::phoenix {
namespace {

// Body: 32 words of padding, six words of market values, then the bid, ask and seat trees.
constexpr std::size_t BODY_PADDING = 8 * 32;
constexpr std::size_t MARKET_VALUES = 6 * 8;
// A tree: its own 16-byte header, the node allocator's capacity, bump index and free-list head.
constexpr std::size_t TREE_HEADER = 16 + 8 + 4 + 4;
// A node: four 32-bit registers (the first links free nodes), the order id, the resting order.
constexpr std::size_t ORDER_NODE = 16 + 16 + 32;

std::uint64_t u64_at(std::span<const std::uint8_t> data, std::size_t offset) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{data[offset + i]} << (8 * i);
  return v;
}

std::uint32_t u32_at(std::span<const std::uint8_t> data, std::size_t offset) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{data[offset + i]} << (8 * i);
  return v;
}

// Size in bytes of an order tree of `capacity` nodes, if it fits the address space.
std::optional<std::size_t> tree_len(std::uint64_t capacity) {
  if (capacity > (SIZE_MAX - TREE_HEADER) / ORDER_NODE) return std::nullopt;
  return TREE_HEADER + static_cast<std::size_t>(capacity) * ORDER_NODE;
}

// The allocated, not freed nodes of one tree (`tree` spans exactly the tree's bytes). Nodes are
// numbered from 1; indices 1 .. bump - 1 have been allocated; the free list starts at the head
// and links through each free node's first register until it reaches the bump index.
Result<std::vector<PhoenixOrder>> read_order_tree(std::span<const std::uint8_t> tree,
                                                  std::uint64_t capacity) {
  const std::uint32_t bump = u32_at(tree, 24);
  std::uint32_t next_free = u32_at(tree, 28);
  if (bump == 0) return std::vector<PhoenixOrder>{};  // never allocated
  if (bump - 1 > capacity) return fail("Invalid order tree: bump index beyond its capacity");
  const std::size_t allocated = bump - 1;
  const auto node = [&](std::size_t index) {
    return tree.subspan(TREE_HEADER + index * ORDER_NODE);
  };

  std::vector<bool> free(allocated, false);
  while (next_free < bump) {
    if (next_free == 0) return fail("Invalid order tree: free list reaches node 0");
    const std::size_t index = next_free - 1;
    if (free[index]) return fail("Invalid order tree: free list has a cycle");
    free[index] = true;
    next_free = u32_at(node(index), 0);
  }

  std::vector<PhoenixOrder> orders;
  for (std::size_t i = 0; i < allocated; ++i) {
    if (free[i]) continue;
    const auto n = node(i);
    orders.push_back(PhoenixOrder{
        .price_in_ticks = u64_at(n, 16),
        .order_sequence_number = u64_at(n, 24),
        .trader_index = u64_at(n, 32),
        .num_base_lots = u64_at(n, 40),
        .last_valid_slot = u64_at(n, 48),
        .last_valid_unix_timestamp_in_seconds = u64_at(n, 56),
    });
  }
  return orders;
}

// The order's place in time: bid sequence numbers are stored bit-inverted (negative as i64).
std::uint64_t time_priority(const PhoenixOrder& order) {
  const std::uint64_t s = order.order_sequence_number;
  return (s >> 63) != 0 ? ~s : s;
}

bool expired(const PhoenixOrder& order, std::uint64_t slot, std::int64_t unix_timestamp) {
  if (order.last_valid_slot != 0 && order.last_valid_slot < slot) return true;
  const std::uint64_t t = order.last_valid_unix_timestamp_in_seconds;
  return t != 0 && unix_timestamp > 0 && t < static_cast<std::uint64_t>(unix_timestamp);
}

Result<std::vector<LadderLevel>> side_ladder(const std::vector<PhoenixOrder>& orders,
                                             std::uint64_t levels, std::uint64_t slot,
                                             std::int64_t unix_timestamp) {
  std::vector<LadderLevel> ladder;
  for (const auto& order : orders) {
    if (expired(order, slot, unix_timestamp)) continue;
    if (!ladder.empty() && ladder.back().price_in_ticks == order.price_in_ticks) {
      auto& size = ladder.back().size_in_base_lots;
      if (size > UINT64_MAX - order.num_base_lots) return fail("Ladder level size overflow");
      size += order.num_base_lots;
      continue;
    }
    if (!ladder.empty() && ladder.size() == levels) break;
    ladder.push_back({order.price_in_ticks, order.num_base_lots});
  }
  return ladder;
}

}  // namespace

Result<PhoenixSizeParams> read_phoenix_size_params(std::span<const std::uint8_t> bytes) {
  solana::BorshReader r(bytes);
  PhoenixSizeParams p;
  p.bids_size = KESTROM_TRY(r.u64());
  p.asks_size = KESTROM_TRY(r.u64());
  p.num_seats = KESTROM_TRY(r.u64());
  return p;
}

Result<PhoenixMarket> load_phoenix_market(const PhoenixSizeParams& params,
                                          std::span<const std::uint8_t> body) {
  const auto bids_len = tree_len(params.bids_size);
  const auto asks_len = tree_len(params.asks_size);
  constexpr std::size_t trees_at = BODY_PADDING + MARKET_VALUES;
  if (!bids_len || !asks_len || body.size() < trees_at || body.size() - trees_at < *bids_len ||
      body.size() - trees_at - *bids_len < *asks_len)
    return fail("Phoenix market account too short for its order trees");

  PhoenixMarket m;
  m.base_lots_per_base_unit = u64_at(body, BODY_PADDING);
  m.tick_size_in_quote_lots_per_base_unit = u64_at(body, BODY_PADDING + 8);
  m.order_sequence_number = u64_at(body, BODY_PADDING + 16);
  m.taker_fee_bps = u64_at(body, BODY_PADDING + 24);
  m.bids = KESTROM_TRY(read_order_tree(body.subspan(trees_at, *bids_len), params.bids_size));
  m.asks =
      KESTROM_TRY(read_order_tree(body.subspan(trees_at + *bids_len, *asks_len), params.asks_size));

  std::ranges::sort(m.bids, [](const PhoenixOrder& a, const PhoenixOrder& b) {
    if (a.price_in_ticks != b.price_in_ticks) return a.price_in_ticks > b.price_in_ticks;
    return time_priority(a) < time_priority(b);
  });
  std::ranges::sort(m.asks, [](const PhoenixOrder& a, const PhoenixOrder& b) {
    if (a.price_in_ticks != b.price_in_ticks) return a.price_in_ticks < b.price_in_ticks;
    return time_priority(a) < time_priority(b);
  });
  return m;
}

Result<PriceLadder> PhoenixMarket::ladder_with_expiration(std::uint64_t levels, std::uint64_t slot,
                                                          std::int64_t unix_timestamp) const {
  PriceLadder ladder;
  ladder.bids = KESTROM_TRY(side_ladder(bids, levels, slot, unix_timestamp));
  ladder.asks = KESTROM_TRY(side_ladder(asks, levels, slot, unix_timestamp));
  return ladder;
}

}  // namespace kestrom::pools::phoenix
