#pragma once
// What swap building and the route search read of the token categories, as two values that are
// each replaced whole behind their own asynchronous reader-writer lock: the slippage ranges by
// category, and the intermediate tokens (every categorised mint: the tokens routes may pass
// through). Readers take a read lock, copy what they use and let go.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async_rw_lock.h"
#include "core/quoters/records.h"
#include "core/slippage/token_categories.h"
#include "math/decimal.h"

namespace kestrom::core {

inline constexpr std::string_view DYNAMIC_SLIPPAGE_RANGE_PICKER_LOG_TARGET =
    "kestrom_core::slippage::dynamic_slippage_range_picker";

// Mint -> position of its category in the list; a mint listed in several categories keeps the
// last of them.
using MintPositions = std::unordered_map<Pubkey, std::size_t>;

struct CategorySlippageRange {
  std::string name;
  Range range;
  bool operator==(const CategorySlippageRange&) const = default;
};

struct SlippageRangeData {
  std::vector<CategorySlippageRange> ranges;  // one per category, in category order
  MintPositions mint_to_range;
  math::Decimal amplification_ratio = math::Decimal::literal(20, 1);
  Range default_range = DEFAULT_SLIPPAGE_RANGE;

  static SlippageRangeData build(const TokenCategories& categories);
};

struct IntermediateTokenData {
  std::vector<TokenCategory> categories;
  PubkeySet intermediate_tokens;  // every mint of every category
  MintPositions mint_to_category;

  static IntermediateTokenData build(const TokenCategories& categories);
};

class DynamicSlippageRangePicker {
 public:
  explicit DynamicSlippageRangePicker(const TokenCategories& categories)
      : slippage_ranges(SlippageRangeData::build(categories)),
        intermediate_tokens(IntermediateTokenData::build(categories)) {}

  AsyncRwLock<SlippageRangeData> slippage_ranges;
  AsyncRwLock<IntermediateTokenData> intermediate_tokens;
};

// The category name and range that a swap between the two mints is held to: each mint stands
// for its category, or for "default" with the default range when it has none; the one with the
// larger range maximum wins, the input mint's on a tie.
CategorySlippageRange pick_slippage_range(const SlippageRangeData& data, const Pubkey& input_mint,
                                          const Pubkey& output_mint);
// The same under the ranges' read lock.
boost::asio::awaitable<CategorySlippageRange> pick_slippage_range(
    const DynamicSlippageRangePicker& picker, Pubkey input_mint, Pubkey output_mint);

// Replaces the ranges, then the intermediate tokens, holding one write lock at a time; a reader
// of one value delays only that value's replacement.
boost::asio::awaitable<void> update_dynamic_slippage_range_picker(
    DynamicSlippageRangePicker& picker, TokenCategories categories);

// A copy of the intermediate-token set, taken under its read lock.
boost::asio::awaitable<PubkeySet> copy_intermediate_tokens(
    const DynamicSlippageRangePicker& picker);

}  // namespace kestrom::core
