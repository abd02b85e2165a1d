/*
 * Builds the two values the picker holds from a TokenCategories value, replaces them in the picker
 * one write lock at a time, and answers range lookups and copies of the intermediate-token set
 * under read locks. Both values map each mint to the position of its category in the same category
 * order, so a position can index the ranges list.
 */
#include "core/slippage/dynamic_slippage_range_picker.h"

#include <utility>

#include "base/log.h"

namespace kestrom::core {
namespace {

// insert_or_assign lets later categories overwrite earlier ones, so a mint listed in categories 0
// and 1 maps to 1.
MintPositions mint_positions(const std::vector<TokenCategory>& categories) {
  MintPositions positions;
  for (std::size_t i = 0; i < categories.size(); ++i) {
    for (const Pubkey& mint : categories[i].mints) positions.insert_or_assign(mint, i);
  }
  return positions;
}

}  // namespace

SlippageRangeData SlippageRangeData::build(const TokenCategories& categories) {
  SlippageRangeData data;
  data.ranges.reserve(categories.categories.size());
  for (const TokenCategory& category : categories.categories) {
    data.ranges.push_back(CategorySlippageRange{category.name, category.range});
  }
  // The ranges were pushed in category order, so these positions index data.ranges.
  data.mint_to_range = mint_positions(categories.categories);
  data.amplification_ratio = categories.amplification_ratio;
  data.default_range = categories.default_range;
  return data;
}

IntermediateTokenData IntermediateTokenData::build(const TokenCategories& categories) {
  IntermediateTokenData data;
  data.categories = categories.categories;
  for (const TokenCategory& category : categories.categories) {
    data.intermediate_tokens.insert(category.mints.begin(), category.mints.end());
  }
  data.mint_to_category = mint_positions(categories.categories);
  return data;
}

boost::asio::awaitable<void> update_dynamic_slippage_range_picker(
    DynamicSlippageRangePicker& picker, TokenCategories categories) {
  // Built before taking the lock, so the write lock is held only for the move.
  SlippageRangeData ranges = SlippageRangeData::build(categories);
  {
    auto guard = co_await picker.slippage_ranges.write();
    *guard = std::move(ranges);
  }
  KLOG_INFO(DYNAMIC_SLIPPAGE_RANGE_PICKER_LOG_TARGET, "Updated dynamic slippage range picker");

  // The first guard's scope has closed, so readers already see the new ranges while this second
  // write waits for its lock.
  IntermediateTokenData intermediate = IntermediateTokenData::build(categories);
  {
    auto guard = co_await picker.intermediate_tokens.write();
    *guard = std::move(intermediate);
  }
  KLOG_INFO(DYNAMIC_SLIPPAGE_RANGE_PICKER_LOG_TARGET, "Updated intermediate tokens");
}

CategorySlippageRange pick_slippage_range(const SlippageRangeData& data, const Pubkey& input_mint,
                                          const Pubkey& output_mint) {
  const auto candidate = [&](const Pubkey& mint) {
    const auto found = data.mint_to_range.find(mint);
    // A mint without a position, or with one past the end of ranges, stands for the default range.
    return found != data.mint_to_range.end() && found->second < data.ranges.size()
               ? data.ranges[found->second]
               : CategorySlippageRange{"default", data.default_range};
  };
  CategorySlippageRange input = candidate(input_mint);
  CategorySlippageRange output = candidate(output_mint);
  // Strictly greater, so the input wins a tie. For example, a {0, 500} input against the default
  // {80, 500} keeps the input's range.
  return output.range.max > input.range.max ? output : input;
}

boost::asio::awaitable<CategorySlippageRange> pick_slippage_range(
    const DynamicSlippageRangePicker& picker, Pubkey input_mint, Pubkey output_mint) {
  auto guard = co_await picker.slippage_ranges.read();
  co_return pick_slippage_range(*guard, input_mint, output_mint);
}

boost::asio::awaitable<PubkeySet> copy_intermediate_tokens(
    const DynamicSlippageRangePicker& picker) {
  auto guard = co_await picker.intermediate_tokens.read();
  // The returned set is built from guard->intermediate_tokens before the guard is released.
  co_return guard->intermediate_tokens;
}

}  // namespace kestrom::core
