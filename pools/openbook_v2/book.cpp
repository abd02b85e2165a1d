/*
 * Simulates a taker order against one OpenBook V2 book side. SideBookIterator drives two Walkers
 * over the same node pool, one for the fixed-price tree and one for the oracle-pegged tree. next()
 * merges the two trees by order key, best first, and tags each order Valid, Invalid or Skipped.
 * walk_book consumes the iterator: it fills Valid orders within the taker's base and quote lot
 * limits and an examination budget, and records maker owners along the way. quote_from_book turns
 * the resulting fill into native units, and swap_makers_from_book ranks the recorded owners.
 */
#include "pools/openbook_v2/book.h"

#include <algorithm>
#include <limits>
#include <string>

#include "pools/common/le_words.h"
#include "pools/openbook_v2/errors.h"

namespace kestrom::pools::openbook_v2 {
namespace {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
// Fees are in millionths; 1,000,000 stands for 100%.
constexpr std::int64_t FEES_SCALE = 1'000'000;

// Every structural failure carries the same prefix, so a corrupt book can be told apart from an
// arithmetic failure.
std::unexpected<Error> corrupt(std::string what) {
  return fail("Corrupt order book: " + what);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Signed addition can overflow only when both operands share a sign, so the sign of b tells
  // which bound was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? I64_MAX : I64_MIN;
  return r;
}

// This excludes zero, negatives and I64_MAX. I64_MAX is what saturating_add returns on an upward
// overflow, so a saturated pegged price is never treated as live.
bool pegged_price_in_range(std::int64_t price) {
  return price >= 1 && price <= I64_MAX - 1;
}

}  // namespace

bool OrderLeaf::is_expired(std::uint64_t now) const {
  if (time_in_force == 0) return false;
  // The sum is widened so that a timestamp near 2^64 plus its time in force cannot wrap to a small
  // expiry. Example: timestamp 2^64-1 and time in force 10 give an expiry of 2^64+9, not 9.
  const u128 expiry = u128{timestamp} + time_in_force;
  return u128{now} >= expiry;
}

std::int64_t oracle_pegged_price_offset(std::uint64_t price_data) {
  // Flipping the top bit centres the offset on zero: price data 2^63+5 gives 5, and 2^63-5 gives
  // -5.
  return static_cast<std::int64_t>(price_data ^ (std::uint64_t{1} << 63));
}

// --- tree walking --------------------------------------------------------------------------------

Result<void> SideBookIterator::Walker::start(std::uint32_t root, std::uint32_t leaf_count) {
  // An empty tree leaves the walker with no current leaf, and its root is never read.
  if (leaf_count == 0) return {};
  return descend(root);
}

// Pushes branches along the first side (child 1 for bids, child 0 for asks) down to a leaf.
Result<void> SideBookIterator::Walker::descend(std::uint32_t handle) {
  for (;;) {
    if (handle >= MAX_ORDERTREE_NODES) return corrupt("node handle " + std::to_string(handle));
    // visited_ lives for the whole walk, across every advance(), so no node is processed twice and
    // each tree costs at most 1,024 node visits.
    if (visited_[handle]) return corrupt("node " + std::to_string(handle) + " reached twice");
    visited_[handle] = true;
    const std::uint8_t* node = nodes_ + std::size_t{handle} * NODE_SIZE;
    if (node[0] == LEAF_NODE_TAG) {
      leaf_ = handle;
      return {};
    }
    if (node[0] != INNER_NODE_TAG) return corrupt("a free node is linked from the tree");
    if (depth_ == stack_.size()) return corrupt("tree deeper than its node pool");
    stack_[depth_++] = handle;
    // A branch holds child 0 at byte 24 and child 1 at byte 28.
    handle = read_le_at<std::uint32_t>(node + 24 + (bids_ ? 4 : 0));
  }
}

// Pops the most recently passed branch and descends into its other child, which gives an in-order
// walk from best to worst. Bids now take child 0 and asks take child 1.
Result<void> SideBookIterator::Walker::advance() {
  leaf_.reset();
  // leaf_ is cleared before this point, so an empty stack leaves current() empty and marks the
  // tree as exhausted.
  if (depth_ == 0) return {};
  const std::uint8_t* node = nodes_ + std::size_t{stack_[--depth_]} * NODE_SIZE;
  return descend(read_le_at<std::uint32_t>(node + 24 + (bids_ ? 0 : 4)));
}

Result<SideBookIterator> SideBookIterator::create(const SideBook& book, std::uint64_t now_ts,
                                                  std::optional<std::int64_t> oracle_price_lots) {
  const std::uint8_t* body = book.body.data();
  // The tree kind byte at offset 304 is 0 for bids and 1 for asks. The walk direction follows this
  // byte, not the argument slot the book came from.
  const std::uint8_t kind = body[304];
  if (kind > 1) return corrupt("order tree kind " + std::to_string(kind));
  SideBookIterator it(body + NODES_OFFSET, kind == static_cast<std::uint8_t>(OrderTreeKind::Bids),
                      now_ts, oracle_price_lots);
  // The fixed tree's root and leaf count are at body offsets 0 and 4; the pegged tree's are at 8
  // and 12.
  KESTROM_TRY(
      it.fixed_.start(read_le_at<std::uint32_t>(body), read_le_at<std::uint32_t>(body + 4)));
  // Without an oracle price the pegged tree takes no part.
  if (oracle_price_lots)
    KESTROM_TRY(it.pegged_.start(read_le_at<std::uint32_t>(body + 8),
                                 read_le_at<std::uint32_t>(body + 12)));
  return it;
}

OrderLeaf SideBookIterator::leaf(std::uint32_t handle) const {
  // Only handles already checked by a Walker reach this point. The node layout is: time in force
  // at 2, key at 8 (16 bytes), owner at 24, quantity at 56, timestamp at 64, peg limit at 72.
  const std::uint8_t* n = nodes_ + std::size_t{handle} * NODE_SIZE;
  OrderLeaf l;
  l.time_in_force = read_le_at<std::uint16_t>(n + 2);
  l.key = read_le_at<u128>(n + 8);
  l.owner = solana::Pubkey(read_le_at<solana::Pubkey::Bytes>(n + 24));
  l.quantity = read_le_at<std::int64_t>(n + 56);
  l.timestamp = read_le_at<std::uint64_t>(n + 64);
  l.peg_limit = read_le_at<std::int64_t>(n + 72);
  return l;
}

std::int64_t SideBookIterator::pegged_price(const OrderLeaf& leaf) const {
  // Called only when an oracle price is set. The sum saturates, so an extreme offset lands on a
  // bound that pegged_price_in_range rejects.
  return saturating_add(*oracle_price_lots_, oracle_pegged_price_offset(leaf.price_data()));
}

Result<std::optional<BookItem>> SideBookIterator::next() {
  // Pegged orders whose price is out of range are passed over here without being yielded, so their
  // owners are never listed.
  if (oracle_price_lots_) {
    while (pegged_.current() && !pegged_price_in_range(pegged_price(leaf(*pegged_.current()))))
      KESTROM_TRY(pegged_.advance());
  }
  std::optional<BookItem> fixed, pegged;
  if (const auto h = fixed_.current()) {
    BookItem item{leaf(*h), *h, BookSideOrderTree::Fixed, 0, OrderState::Valid};
    // Fixed-price price data must fit a signed 64-bit price; anything larger is treated as
    // corruption.
    if (item.leaf.price_data() > static_cast<std::uint64_t>(I64_MAX))
      return corrupt("fixed-price order with price data " + std::to_string(item.leaf.price_data()));
    item.price_lots = static_cast<std::int64_t>(item.leaf.price_data());
    // Invalid orders are still returned rather than dropped, so the caller can record their
    // owners.
    if (item.leaf.is_expired(now_ts_)) item.state = OrderState::Invalid;
    fixed = item;
  }
  if (const auto h = pegged_.current()) {
    BookItem item{leaf(*h), *h, BookSideOrderTree::OraclePegged, 0, OrderState::Valid};
    const std::int64_t price = pegged_price(item.leaf);
    if (!pegged_price_in_range(price)) {
      item.price_lots = std::max<std::int64_t>(price, 1);
      item.state = OrderState::Skipped;
    } else {
      item.price_lots = price;
      // A peg limit of -1 means no limit. Otherwise a bid whose pegged price rises above its
      // limit, or an ask whose price falls below its limit, is Invalid.
      if (item.leaf.peg_limit != -1 &&
          (bids_ ? price > item.leaf.peg_limit : price < item.leaf.peg_limit))
        item.state = OrderState::Invalid;
    }
    if (item.leaf.is_expired(now_ts_)) item.state = OrderState::Invalid;
    pegged = item;
  }
  bool take_fixed;
  if (fixed && pegged) {
    const u128 fixed_key = fixed->leaf.key;
    // Rebuilds a comparable key: the computed price goes in the high 64 bits and the order's low
    // 64 key bits are kept, matching the fixed key's layout. So two orders at price 100 are
    // ordered by their low bits.
    const u128 pegged_key = (u128{static_cast<std::uint64_t>(pegged->price_lots)} << 64) |
                            static_cast<std::uint64_t>(pegged->leaf.key);
    // Bids take the larger key and asks the smaller. On equal keys neither comparison holds, so
    // the pegged order wins.
    take_fixed = bids_ ? fixed_key > pegged_key : fixed_key < pegged_key;
  } else if (fixed || pegged) {
    take_fixed = fixed.has_value();
  } else {
    return std::optional<BookItem>();
  }
  // Only the walker that supplied the order advances; the other keeps its current leaf for the
  // next call.
  if (take_fixed) {
    KESTROM_TRY(fixed_.advance());
    return fixed;
  }
  KESTROM_TRY(pegged_.advance());
  return pegged;
}

// --- market conversions ------------------------------------------------------------------------

std::int64_t base_lots_cap(const OpenBookMarket& market) {
  const std::int64_t size = market.base_lot_size();
  // This is the largest lot count whose native amount fits in an i64; a non-positive lot size
  // gives 0. Example: a base lot size of 1,000 gives 9,223,372,036,854,775.
  return size <= 0 ? 0 : I64_MAX / size;
}

std::int64_t quote_lots_cap(const OpenBookMarket& market) {
  const std::int64_t size = market.quote_lot_size();
  return size <= 0 ? 0 : I64_MAX / size;
}

Result<std::int64_t> oracle_price_in_lots(const OpenBookMarket& market, Fix48 price) {
  // Computes price × base lot size ÷ quote lot size, floored, in Fix48. Example: a price of 25.5
  // with base lot 1,000 and quote lot 10 gives 2,550 lots. A failure at any step becomes
  // InvalidOraclePrice.
  const auto scaled = price.checked_mul(Fix48::from_i64(market.base_lot_size()));
  const auto per_lot =
      scaled ? scaled->checked_div(Fix48::from_i64(market.quote_lot_size())) : std::nullopt;
  const auto lots = per_lot ? per_lot->floor_to_i64() : std::nullopt;
  if (!lots) return fail(openbook_error(OpenBookErrorCode::InvalidOraclePrice));
  return *lots;
}

Result<std::int64_t> quote_lots_before_taker_fee(const OpenBookMarket& market, std::int64_t q) {
  const i128 denominator = i128{FEES_SCALE} + market.taker_fee();
  if (denominator <= 0) return fail("OpenBook market taker fee is -100% or below");
  // This removes the taker fee from a gross quote amount; the division truncates toward zero.
  // Example: q = 1,000,400 with a fee of 400 gives 1,000,400,000,000 / 1,000,400 = 1,000,000.
  const i128 r = i128{q} * FEES_SCALE / denominator;
  if (r > I64_MAX || r < I64_MIN) return fail("out of range integral type conversion attempted");
  return static_cast<std::int64_t>(r);
}

Result<std::int64_t> maker_rebate_native(const OpenBookMarket& market, std::int64_t native) {
  const std::int64_t fee = market.maker_fee();
  // A positive maker fee means no rebate. A fee of -100 on 50,000 native gives 100 × 50,000 /
  // 1,000,000 = 5.
  if (fee > 0) return 0;
  const i128 r = -i128{fee} * native / FEES_SCALE;
  if (r > I64_MAX || r < I64_MIN) return fail("out of range integral type conversion attempted");
  return static_cast<std::int64_t>(r);
}

Result<std::int64_t> taker_fees_ceil(const OpenBookMarket& market, std::int64_t native) {
  // Adding 999,999 before dividing rounds a positive product up. Example: 10,000 native at a fee
  // of 400 gives 4,999,999 / 1,000,000 = 4.
  const i128 r = (i128{native} * market.taker_fee() + (FEES_SCALE - 1)) / FEES_SCALE;
  if (r > I64_MAX || r < I64_MIN) return fail("out of range integral type conversion attempted");
  return static_cast<std::int64_t>(r);
}

// --- the walk ------------------------------------------------------------------------------------

Result<BookFill> walk_book(const SideBook& bids, const SideBook& asks, Side side,
                           std::int64_t base_limit, std::int64_t quote_limit,
                           const OpenBookMarket& market,
                           std::optional<std::int64_t> oracle_price_lots, std::uint64_t now_ts,
                           std::vector<solana::Pubkey>& owners) {
  const bool bid = side == Side::Bid;
  // A Bid's quote limit includes the taker fee, so only the amount before the fee is matched; an
  // Ask's quote limit is used as given.
  const std::int64_t quote_lots =
      bid ? KESTROM_TRY(quote_lots_before_taker_fee(market, quote_limit)) : quote_limit;
  // A Bid takes from the asks; an Ask takes from the bids.
  auto it = KESTROM_TRY(SideBookIterator::create(bid ? asks : bids, now_ts, oracle_price_lots));
  std::int64_t remaining_base = base_limit;
  std::int64_t remaining_quote = quote_lots;
  std::int64_t rebates = 0;
  int budget = MAX_VALID_ORDERS_EXAMINED;
  std::size_t invalid_listed = 0;
  std::size_t filled_listed = 0;
  for (;;) {
    const auto item = KESTROM_TRY(it.next());
    if (!item) break;
    // Non-Valid orders use neither budget nor limits. At most 5 of their owners are listed, and
    // the walk moves on to the next order.
    if (item->state != OrderState::Valid) {
      if (invalid_listed < MAX_INVALID_OWNERS_LISTED) {
        owners.push_back(item->leaf.owner);
        ++invalid_listed;
      }
      continue;
    }
    // The check comes after the non-Valid branch, so passed-over orders met before the stop are
    // still listed. Reaching zero on either limit, or using up the 50-order budget, ends the walk.
    if (remaining_base == 0 || remaining_quote == 0 || budget == 0) break;
    --budget;
    const std::int64_t price = item->price_lots;
    if (price <= 0) return corrupt("live order with price " + std::to_string(price));
    if (item->leaf.quantity < 0)
      return corrupt("order with quantity " + std::to_string(item->leaf.quantity));
    // This is how many whole base lots the remaining quote buys at this price: 250 quote lots at a
    // price of 100 buys 2. Zero ends the whole walk rather than skipping this one order.
    const std::int64_t by_quote = remaining_quote / price;
    if (by_quote == 0) break;
    const std::int64_t match_base = std::min({item->leaf.quantity, remaining_base, by_quote});
    // match_base is at most remaining_quote / price, so this product cannot exceed remaining_quote
    // and cannot overflow.
    const std::int64_t match_quote = match_base * price;  // at most remaining_quote
    std::int64_t match_native;
    // The matched quote lots are turned into native quote units, the unit that maker_rebate_native
    // works in.
    if (__builtin_mul_overflow(match_quote, market.quote_lot_size(), &match_native))
      return fail("multiply overflow");
    const std::int64_t rebate = KESTROM_TRY(maker_rebate_native(market, match_native));
    if (__builtin_add_overflow(rebates, rebate, &rebates)) return fail("add overflow");
    // At most 15 filled owners are listed, one entry per fill, so an owner who is filled
    // repeatedly is counted repeatedly.
    if (filled_listed < MAX_FILLED_OWNERS_LISTED) {
      owners.push_back(item->leaf.owner);
      ++filled_listed;
    }
    remaining_base -= match_base;
    remaining_quote -= match_quote;
  }
  BookFill fill;
  fill.base_lots = base_limit - remaining_base;
  fill.quote_lots = quote_lots - remaining_quote;
  fill.maker_rebates = rebates;
  // A Bid is bounded by quote and an Ask by base, so the fill falls short when that limit is not
  // used up.
  fill.not_enough_liquidity = bid ? remaining_quote != 0 : remaining_base != 0;
  return fill;
}

namespace {

Result<BookFill> walk_at_oracle(const SideBook& bids, const SideBook& asks, Side side,
                                std::int64_t base_limit, std::int64_t quote_limit,
                                const OpenBookMarket& market, std::optional<Fix48> oracle_price,
                                std::int64_t now_ts, std::vector<solana::Pubkey>& owners) {
  std::optional<std::int64_t> lots;
  // A failed oracle conversion aborts the walk. With no oracle price the pegged tree is ignored
  // entirely.
  if (oracle_price) lots = KESTROM_TRY(oracle_price_in_lots(market, *oracle_price));
  return walk_book(bids, asks, side, base_limit, quote_limit, market, lots,
                   static_cast<std::uint64_t>(now_ts), owners);
}

}  // namespace

Result<BookQuote> quote_from_book(const SideBook& bids, const SideBook& asks, Side side,
                                  std::int64_t base_limit, std::int64_t quote_limit,
                                  const OpenBookMarket& market, std::optional<Fix48> oracle_price,
                                  std::int64_t now_ts) {
  std::vector<solana::Pubkey> owners;
  const auto fill = KESTROM_TRY(walk_at_oracle(bids, asks, side, base_limit, quote_limit, market,
                                               oracle_price, now_ts, owners));
  BookQuote q;
  // The fill in lots becomes native units; either product overflowing fails the quote.
  if (__builtin_mul_overflow(fill.base_lots, market.base_lot_size(), &q.base_native) ||
      __builtin_mul_overflow(fill.quote_lots, market.quote_lot_size(), &q.quote_native))
    return fail("multiply overflow");
  q.maker_rebates = fill.maker_rebates;
  q.not_enough_liquidity = fill.not_enough_liquidity;
  return q;
}

Result<std::vector<solana::Pubkey>> swap_makers_from_book(
    const SideBook& bids, const SideBook& asks, Side side, std::int64_t base_limit,
    std::int64_t quote_limit, const OpenBookMarket& market, std::optional<Fix48> oracle_price,
    std::int64_t now_ts) {
  std::vector<solana::Pubkey> owners;
  KESTROM_TRY(walk_at_oracle(bids, asks, side, base_limit, quote_limit, market, oracle_price,
                             now_ts, owners));
  // Distinct owners by count, most first; equal counts keep the order of first appearance.
  std::vector<std::pair<solana::Pubkey, std::size_t>> counts;
  // The list holds at most 20 entries (5 passed over plus 15 filled), so a linear search per owner
  // is enough.
  for (const auto& owner : owners) {
    auto at =
        std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == owner; });
    if (at == counts.end())
      counts.emplace_back(owner, 1);
    else
      ++at->second;
  }
  // stable_sort keeps first-appearance order among owners with equal counts.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<solana::Pubkey> makers;
  // Takes at most three owners, fewer if fewer distinct owners were met.
  for (std::size_t i = 0; i < counts.size() && i < 3; ++i) makers.push_back(counts[i].first);
  return makers;
}

}  // namespace kestrom::pools::openbook_v2
