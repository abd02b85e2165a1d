#pragma once
// The token categories and their slippage ranges: named groups of mints, each with the range of
// slippage (in basis points) that swaps of its tokens are held to. Replaced whole on every
// refresh of the category and slippage documents.

#include <cstdint>
#include <string>
#include <vector>

#include "math/decimal.h"
#include "solana/pubkey.h"

namespace kestrom::core {

// A slippage range in basis points. Nothing requires min <= max.
struct Range {
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  bool operator==(const Range&) const = default;
};

// The range of a category without a slippage entry and of a mint outside every category.
inline constexpr Range DEFAULT_SLIPPAGE_RANGE{80, 500};

struct TokenCategory {
  std::string name;
  std::vector<solana::Pubkey> mints;  // document order, repeats kept
  Range range = DEFAULT_SLIPPAGE_RANGE;
  bool operator==(const TokenCategory&) const = default;
};

struct TokenCategories {
  std::vector<TokenCategory> categories;
  // The factor applied to an observed slippage: 2.0.
  math::Decimal amplification_ratio = math::Decimal::literal(20, 1);
  Range default_range = DEFAULT_SLIPPAGE_RANGE;
};

}  // namespace kestrom::core
