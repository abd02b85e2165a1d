#pragma once
// Builds Phoenix market accounts for tests: the 576-byte header and a body whose bid and ask
// trees hold the given orders (live nodes first, then freed ones linked into the free list).
// Header-only; used by tests only.

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "pools/phoenix/phoenix_market.h"
#include "solana/pubkey.h"

namespace kestrom::pools::phoenix::testing {

struct TreeFixture {
  std::vector<PhoenixOrder> orders;
  std::vector<PhoenixOrder> freed;    // allocated, then freed: must not appear in the book
  std::optional<std::uint32_t> bump;  // raw overrides for crafted trees
  std::optional<std::uint32_t> free_head;
  std::vector<std::pair<std::size_t, std::uint32_t>> free_links;  // (node number, next) overrides
};

struct MarketFixture {
  std::uint64_t status = 1;
  std::uint64_t bids_size = 8, asks_size = 8, num_seats = 2;
  std::uint32_t base_decimals = 9, quote_decimals = 6;
  solana::Pubkey base_mint, quote_mint;
  std::uint64_t base_lot_size = 1'000, quote_lot_size = 1;
  std::uint64_t tick_size_in_quote_atoms_per_base_unit = 1'000;
  std::uint64_t base_lots_per_base_unit = 1'000'000;
  std::uint64_t taker_fee_bps = 5;
  TreeFixture bids, asks;

  static void put64(std::vector<std::uint8_t>& d, std::size_t at, std::uint64_t v) {
    std::memcpy(&d[at], &v, 8);
  }
  static void put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
    std::memcpy(&d[at], &v, 4);
  }

  static void put_tree(std::vector<std::uint8_t>& d, std::size_t at, std::uint64_t capacity,
                       const TreeFixture& tree) {
    const std::size_t live = tree.orders.size();
    const std::size_t total = live + tree.freed.size();
    put64(d, at + 16, capacity);
    const auto bump = static_cast<std::uint32_t>(total + 1);
    put32(d, at + 24, tree.bump.value_or(bump));
    // Freed nodes link to the next freed one; the last to the bump index.
    put32(
        d, at + 28,
        tree.free_head.value_or(tree.freed.empty() ? bump : static_cast<std::uint32_t>(live + 1)));
    for (std::size_t i = 0; i < total; ++i) {
      const std::size_t node = at + 32 + i * 64;
      const auto& o = i < live ? tree.orders[i] : tree.freed[i - live];
      if (i >= live) put32(d, node, static_cast<std::uint32_t>(i + 2));
      put64(d, node + 16, o.price_in_ticks);
      put64(d, node + 24, o.order_sequence_number);
      put64(d, node + 32, o.trader_index);
      put64(d, node + 40, o.num_base_lots);
      put64(d, node + 48, o.last_valid_slot);
      put64(d, node + 56, o.last_valid_unix_timestamp_in_seconds);
    }
    for (const auto& [number, next] : tree.free_links) put32(d, at + 32 + (number - 1) * 64, next);
  }

  std::vector<std::uint8_t> bytes() const {
    const std::size_t bids_at = PHOENIX_HEADER_LEN + 256 + 48;
    const std::size_t asks_at = bids_at + 32 + 64 * bids_size;
    const std::size_t seats_at = asks_at + 32 + 64 * asks_size;
    std::vector<std::uint8_t> d(seats_at + 32 + (16 + 32 + 96) * num_seats, 0);
    put64(d, 0, 0x1122334455667788);  // discriminant, not read
    put64(d, 8, status);
    put64(d, 16, bids_size);
    put64(d, 24, asks_size);
    put64(d, 32, num_seats);
    put32(d, 40, base_decimals);
    std::memcpy(&d[48], base_mint.data(), 32);
    put64(d, 112, base_lot_size);
    put32(d, 120, quote_decimals);
    std::memcpy(&d[128], quote_mint.data(), 32);
    put64(d, 192, quote_lot_size);
    put64(d, 200, tick_size_in_quote_atoms_per_base_unit);
    const std::size_t values = PHOENIX_HEADER_LEN + 256;
    put64(d, values, base_lots_per_base_unit);
    // The body holds its own tick size in quote lots; the header's value is the one quotes use.
    put64(d, values + 8,
          quote_lot_size ? tick_size_in_quote_atoms_per_base_unit / quote_lot_size : 0);
    put64(d, values + 16, 100);  // order sequence number
    put64(d, values + 24, taker_fee_bps);
    put_tree(d, bids_at, bids_size, bids);
    put_tree(d, asks_at, asks_size, asks);
    return d;
  }
};

// A bid's stored sequence number is the bit-inverted one.
inline std::uint64_t bid_sequence(std::uint64_t n) {
  return ~n;
}

}  // namespace kestrom::pools::phoenix::testing
