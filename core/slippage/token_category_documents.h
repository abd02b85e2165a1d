#pragma once
// The two documents that define the token categories: the category document (named groups of
// mints) and the slippage document (a slippage range per category name), read as serde reads
// them, and the TokenCategories built from them. Both documents are also compiled in as the
// defaults used when the remote ones cannot be fetched.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/slippage/token_categories.h"
#include "solana/pubkey.h"

namespace kestrom::core {

struct RemoteTokenCategory {
  std::string name;
  std::vector<solana::Pubkey> mints;
  bool operator==(const RemoteTokenCategory&) const = default;
};

struct RemoteTokenCategories {
  std::vector<RemoteTokenCategory> categories;
  // Required in the document; nothing here uses it.
  std::vector<solana::Pubkey> excluded_from_intermediate_hop_mints;
  bool operator==(const RemoteTokenCategories&) const = default;
};

struct CategorySlippageConfig {
  std::string name;
  Range range;
  bool operator==(const CategorySlippageConfig&) const = default;
};

struct SlippageConfig {
  std::vector<CategorySlippageConfig> slippage_base_tolerance;
  bool operator==(const SlippageConfig&) const = default;
};

// The category document. Fails with "Token categories deserialization error " and the JSON
// reader's message (with its line and column).
Result<RemoteTokenCategories> parse_remote_token_categories(std::string_view text);

// The slippage document. Fails with "Slippage config deserialization error " and the reader's
// message.
Result<SlippageConfig> parse_slippage_config(std::string_view text);

// One category per document category, in order, each with the range of the last slippage entry
// of its name, else 80 to 500. Slippage entries naming no category are dropped.
TokenCategories build_token_categories(RemoteTokenCategories categories, SlippageConfig slippage);

// The compiled-in documents.
std::string_view embedded_token_categories_text();
std::string_view embedded_slippage_config_text();

// The categories of the compiled-in documents; the first parse error otherwise.
Result<TokenCategories> default_token_categories();

}  // namespace kestrom::core
