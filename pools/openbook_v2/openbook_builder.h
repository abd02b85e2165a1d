/*
 * Writes OpenBook V2 market, book-side and event-heap accounts as raw little-endian bytes at fixed
 * offsets after an 8-byte discriminator, leaving every other byte zero. SideBookBuilder collects
 * fixed and pegged orders, then account() sorts each list by key and lays out a balanced tree for
 * each. Both trees draw node handles from one shared counter, so the fixed tree takes the first
 * handles and the pegged tree the ones after it. build() and market() parse the bytes back through
 * the production from_body readers.
 */
#pragma once
// Test builders of OpenBook V2 accounts: a market body with the fields quotes read, and book
// sides whose two order trees are balanced binary trees over the given orders. Header-only; used
// by tests and benchmarks only.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/openbook_v2/accounts.h"

namespace kestrom::pools::openbook_v2::testing {

using pools::testing::put_le;
using pools::testing::put_pubkey;

// Each field lands at a fixed body offset in market_account; bytes with no field stay zero.
struct MarketFields {
  std::uint8_t base_decimals = 9;
  std::uint8_t quote_decimals = 6;
  solana::Pubkey market_authority{solana::Pubkey::Bytes{1}};
  solana::Pubkey open_orders_admin{};
  solana::Pubkey bids{solana::Pubkey::Bytes{2}};
  solana::Pubkey asks{solana::Pubkey::Bytes{3}};
  solana::Pubkey event_heap{solana::Pubkey::Bytes{4}};
  solana::Pubkey oracle_a{};
  solana::Pubkey oracle_b{};
  double conf_filter = 0.1;
  // -1 keeps the oracle from ever counting as stale, since a negative staleness limit turns that
  // check off.
  std::int64_t max_staleness_slots = -1;
  std::int64_t quote_lot_size = 1;
  std::int64_t base_lot_size = 1;
  std::int64_t maker_fee = 0;
  std::int64_t taker_fee = 0;
  solana::Pubkey base_mint{solana::Pubkey::Bytes{5}};
  solana::Pubkey quote_mint{solana::Pubkey::Bytes{6}};
  solana::Pubkey base_vault{solana::Pubkey::Bytes{7}};
  solana::Pubkey quote_vault{solana::Pubkey::Bytes{8}};
};

// The whole account: discriminator and body.
inline std::vector<std::uint8_t> market_account(const MarketFields& f) {
  // The buffer starts zeroed, so every field not written below reads as zero.
  std::vector<std::uint8_t> d(8 + OpenBookMarket::BODY_SIZE);
  std::copy(OpenBookMarket::DISCRIMINATOR->begin(), OpenBookMarket::DISCRIMINATOR->end(),
            d.begin());
  d[8 + 1] = f.base_decimals;
  d[8 + 2] = f.quote_decimals;
  put_pubkey(d, 8 + 8, f.market_authority);
  put_pubkey(d, 8 + 80, f.open_orders_admin);
  put_pubkey(d, 8 + 192, f.bids);
  put_pubkey(d, 8 + 224, f.asks);
  put_pubkey(d, 8 + 256, f.event_heap);
  put_pubkey(d, 8 + 288, f.oracle_a);
  put_pubkey(d, 8 + 320, f.oracle_b);
  // conf_filter is written as an 8-byte double.
  put_le(d, 8 + 352, f.conf_filter);
  put_le(d, 8 + 360, f.max_staleness_slots);
  put_le(d, 8 + 440, f.quote_lot_size);
  put_le(d, 8 + 448, f.base_lot_size);
  put_le(d, 8 + 472, f.maker_fee);
  put_le(d, 8 + 480, f.taker_fee);
  put_pubkey(d, 8 + 568, f.base_mint);
  put_pubkey(d, 8 + 600, f.quote_mint);
  put_pubkey(d, 8 + 632, f.base_vault);
  put_pubkey(d, 8 + 672, f.quote_vault);
  return d;
}

// Builds the bytes and parses only the body that follows the 8-byte discriminator.
inline OpenBookMarket market(const MarketFields& f) {
  const auto d = market_account(f);
  return OpenBookMarket::from_body(std::span<const std::uint8_t, OpenBookMarket::BODY_SIZE>(
      d.data() + 8, OpenBookMarket::BODY_SIZE));
}

struct TestOrder {
  std::int64_t price = 1;  // fixed: price in lots; pegged: offset from the oracle price
  std::int64_t quantity = 1;
  solana::Pubkey owner{};
  std::uint64_t seq = 0;  // orders of equal price: the lower placed first
  std::uint16_t time_in_force = 0;
  std::uint64_t timestamp = 0;
  std::int64_t peg_limit = -1;
};

class SideBookBuilder {
 public:
  explicit SideBookBuilder(OrderTreeKind kind) : kind_(kind) {}

  SideBookBuilder& fixed(TestOrder o) {
    fixed_.push_back(o);
    return *this;
  }
  SideBookBuilder& pegged(TestOrder o) {
    pegged_.push_back(o);
    return *this;
  }

  // The whole account: discriminator and body.
  std::vector<std::uint8_t> account() const {
    std::vector<std::uint8_t> d(8 + SideBook::BODY_SIZE);
    std::copy(SideBook::DISCRIMINATOR->begin(), SideBook::DISCRIMINATOR->end(), d.begin());
    // One counter serves both trees, so the pegged tree's nodes follow the fixed tree's in the
    // same node pool.
    std::uint32_t next = 0;
    // The fixed root is at account offset 8 and the pegged root at 16, each a handle followed by
    // an order count.
    put_tree(d, 8, fixed_, false, next);
    put_tree(d, 16, pegged_, true, next);
    // Byte 304 of the body holds the tree kind.
    d[8 + 304] = static_cast<std::uint8_t>(kind_);
    return d;
  }

  SideBook build() const {
    const auto d = account();
    return SideBook::from_body(
        std::span<const std::uint8_t, SideBook::BODY_SIZE>(d.data() + 8, SideBook::BODY_SIZE));
  }

  // An account offset, discriminator included, which is how the corruption tests use it.
  static constexpr std::size_t node_at(std::uint32_t handle) {
    return 8 + NODES_OFFSET + std::size_t{handle} * NODE_SIZE;
  }

 private:
  unsigned __int128 key_of(const TestOrder& o, bool pegged) const {
    // Pegged offsets are biased by 2^63 so that signed offsets sort as unsigned values: -1 becomes
    // 2^63-1 and 0 becomes 2^63.
    const auto price_data = pegged ? static_cast<std::uint64_t>(o.price) ^ (std::uint64_t{1} << 63)
                                   : static_cast<std::uint64_t>(o.price);
    // Bids store the complement of seq, so at equal price a lower seq gives a higher key; asks
    // store seq as it is.
    const std::uint64_t low = kind_ == OrderTreeKind::Bids ? ~o.seq : o.seq;
    return (static_cast<unsigned __int128>(price_data) << 64) | low;
  }

  // orders is taken by value, so sorting it leaves the builder's own list in insertion order.
  void put_tree(std::vector<std::uint8_t>& d, std::size_t root_at, std::vector<TestOrder> orders,
                bool pegged, std::uint32_t& next) const {
    std::sort(orders.begin(), orders.end(), [&](const TestOrder& a, const TestOrder& b) {
      return key_of(a, pegged) < key_of(b, pegged);
    });
    // An empty tree keeps root handle 0 with a count of 0.
    put_le<std::uint32_t>(d, root_at, 0);
    put_le<std::uint32_t>(d, root_at + 4, static_cast<std::uint32_t>(orders.size()));
    if (orders.empty()) return;
    // The root handle is written only after the whole subtree has been laid out.
    put_le<std::uint32_t>(d, root_at, put_subtree(d, orders, 0, orders.size(), pegged, next));
  }

  std::uint32_t put_subtree(std::vector<std::uint8_t>& d, const std::vector<TestOrder>& orders,
                            std::size_t lo, std::size_t hi, bool pegged,
                            std::uint32_t& next) const {
    // Handles are taken in preorder, a branch before its children and the left subtree before the
    // right, so n orders use 2n-1 nodes.
    const std::uint32_t handle = next++;
    const std::size_t at = node_at(handle);
    if (hi - lo == 1) {
      const auto& o = orders[lo];
      // Leaf layout: tag at 0, time in force at 2, the 16-byte key at 8 with the price data in its
      // high 8 bytes, owner at 24, quantity at 56, timestamp at 64, peg limit at 72.
      d[at] = LEAF_NODE_TAG;
      put_le(d, at + 2, o.time_in_force);
      put_le(d, at + 8, key_of(o, pegged));
      put_pubkey(d, at + 24, o.owner);
      put_le(d, at + 56, o.quantity);
      put_le(d, at + 64, o.timestamp);
      put_le(d, at + 72, o.peg_limit);
      return handle;
    }
    // The left half gets the smaller share when the count is odd: 3 orders split 1 and 2, giving
    // handles 0 (branch), 1 (leaf), 2 (branch), 3 and 4 (leaves).
    const std::size_t mid = lo + (hi - lo) / 2;
    d[at] = INNER_NODE_TAG;
    const std::uint32_t left = put_subtree(d, orders, lo, mid, pegged, next);
    const std::uint32_t right = put_subtree(d, orders, mid, hi, pegged, next);
    // A branch holds its left child handle at +24 and its right at +28.
    put_le(d, at + 24, left);
    put_le(d, at + 28, right);
    return handle;
  }

  OrderTreeKind kind_;
  std::vector<TestOrder> fixed_;
  std::vector<TestOrder> pegged_;
};

// An event heap holding no events.
inline std::vector<std::uint8_t> event_heap_account() {
  // The body after the discriminator is left zeroed.
  std::vector<std::uint8_t> d(8 + MarketEvents::BODY_SIZE);
  std::copy(MarketEvents::DISCRIMINATOR->begin(), MarketEvents::DISCRIMINATOR->end(), d.begin());
  return d;
}

// Distinct values of n give distinct keys, so tests can compare owners by number.
inline solana::Pubkey owner(std::uint8_t n) {
  return solana::Pubkey(solana::Pubkey::Bytes{n});
}

}  // namespace kestrom::pools::openbook_v2::testing
