#pragma once
// A taker order simulated against one side of an OpenBook V2 book, as the program fills an
// immediate order: resting orders best price first, fixed-price and oracle-pegged orders merged,
// expired ones passed over, stopping at the taker's lot limits or after 50 live orders.
//
// The book is outside data: every handle is checked against the node pool, every reached node
// must be a branch or a leaf, and a tree walk that meets a node a second time has met a cycle or a
// shared child; so a crafted book ends the walk with an error instead of looping or reading
// outside the account, and a walk visits at most 1,024 nodes per tree.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "pools/openbook_v2/accounts.h"
#include "pools/openbook_v2/fix48.h"
#include "solana/pubkey.h"

namespace kestrom::pools::openbook_v2 {

enum class Side : std::uint8_t { Bid = 0, Ask = 1 };
enum class OrderState : std::uint8_t { Valid = 0, Invalid = 1, Skipped = 2 };
enum class BookSideOrderTree : std::uint8_t { Fixed = 0, OraclePegged = 1 };

// One resting order, read from its 88-byte node.
struct OrderLeaf {
  std::uint16_t time_in_force = 0;  // seconds; 0: never expires
  unsigned __int128 key = 0;        // high 64 bits: price data
  solana::Pubkey owner;
  std::int64_t quantity = 0;  // base lots
  std::uint64_t timestamp = 0;
  std::int64_t peg_limit = 0;  // -1: none

  std::uint64_t price_data() const { return static_cast<std::uint64_t>(key >> 64); }
  // Expired when it has a time in force and `now` has reached placement time + time in force.
  bool is_expired(std::uint64_t now) const;
};

struct BookItem {
  OrderLeaf leaf;
  std::uint32_t handle = 0;
  BookSideOrderTree tree = BookSideOrderTree::Fixed;
  std::int64_t price_lots = 0;
  OrderState state = OrderState::Valid;
};

// The offset of an oracle-pegged order: its price data XOR 2^63, read as i64.
std::int64_t oracle_pegged_price_offset(std::uint64_t price_data);

// Yields the orders of one side best first. `book` must outlive the iterator.
class SideBookIterator {
 public:
  static Result<SideBookIterator> create(const SideBook& book, std::uint64_t now_ts,
                                         std::optional<std::int64_t> oracle_price_lots);
  // The next order, nothing once both trees are exhausted, or an error for a corrupt book.
  Result<std::optional<BookItem>> next();

  SideBookIterator(const SideBookIterator&) = delete;
  SideBookIterator(SideBookIterator&&) = default;

 private:
  class Walker {
   public:
    Walker(const std::uint8_t* nodes, bool bids) : nodes_(nodes), bids_(bids) {}
    Result<void> start(std::uint32_t root, std::uint32_t leaf_count);
    Result<void> advance();
    const std::optional<std::uint32_t>& current() const { return leaf_; }

   private:
    Result<void> descend(std::uint32_t handle);

    const std::uint8_t* nodes_;
    bool bids_;
    std::array<std::uint32_t, MAX_ORDERTREE_NODES> stack_{};  // branch handles
    std::size_t depth_ = 0;
    std::bitset<MAX_ORDERTREE_NODES> visited_;
    std::optional<std::uint32_t> leaf_;
  };

  SideBookIterator(const std::uint8_t* nodes, bool bids, std::uint64_t now_ts,
                   std::optional<std::int64_t> oracle_price_lots)
      : nodes_(nodes),
        bids_(bids),
        now_ts_(now_ts),
        oracle_price_lots_(oracle_price_lots),
        fixed_(nodes, bids),
        pegged_(nodes, bids) {}

  OrderLeaf leaf(std::uint32_t handle) const;
  std::int64_t pegged_price(const OrderLeaf& leaf) const;

  const std::uint8_t* nodes_;
  bool bids_;
  std::uint64_t now_ts_;
  std::optional<std::int64_t> oracle_price_lots_;
  Walker fixed_;
  Walker pegged_;
};

struct BookFill {
  std::int64_t base_lots = 0;
  std::int64_t quote_lots = 0;
  std::int64_t maker_rebates = 0;  // native quote units
  bool not_enough_liquidity = false;
};

// The market's lot and fee conversions.
std::int64_t base_lots_cap(const OpenBookMarket& market);
std::int64_t quote_lots_cap(const OpenBookMarket& market);
// InvalidOraclePrice (6032) on a zero quote lot size or any overflow.
Result<std::int64_t> oracle_price_in_lots(const OpenBookMarket& market, Fix48 price);
Result<std::int64_t> quote_lots_before_taker_fee(const OpenBookMarket& market, std::int64_t q);
Result<std::int64_t> maker_rebate_native(const OpenBookMarket& market, std::int64_t native);
// The taker's fee on `native` quote units, rounded up: what a Bid pays on top of the quote it
// takes and an Ask gives up from the quote it receives.
Result<std::int64_t> taker_fees_ceil(const OpenBookMarket& market, std::int64_t native);

inline constexpr int MAX_VALID_ORDERS_EXAMINED = 50;
inline constexpr std::size_t MAX_INVALID_OWNERS_LISTED = 5;
inline constexpr std::size_t MAX_FILLED_OWNERS_LISTED = 15;

// Walks the asks for a Bid and the bids for an Ask; `owners` receives the maker owners.
Result<BookFill> walk_book(const SideBook& bids, const SideBook& asks, Side side,
                           std::int64_t base_limit, std::int64_t quote_limit,
                           const OpenBookMarket& market,
                           std::optional<std::int64_t> oracle_price_lots, std::uint64_t now_ts,
                           std::vector<solana::Pubkey>& owners);

struct BookQuote {
  std::int64_t base_native = 0;
  std::int64_t quote_native = 0;
  std::int64_t maker_rebates = 0;
  bool not_enough_liquidity = false;
};

Result<BookQuote> quote_from_book(const SideBook& bids, const SideBook& asks, Side side,
                                  std::int64_t base_limit, std::int64_t quote_limit,
                                  const OpenBookMarket& market, std::optional<Fix48> oracle_price,
                                  std::int64_t now_ts);

// Up to three maker owners, most often filled or passed over first.
Result<std::vector<solana::Pubkey>> swap_makers_from_book(
    const SideBook& bids, const SideBook& asks, Side side, std::int64_t base_limit,
    std::int64_t quote_limit, const OpenBookMarket& market, std::optional<Fix48> oracle_price,
    std::int64_t now_ts);

}  // namespace kestrom::pools::openbook_v2
