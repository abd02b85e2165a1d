#pragma once
// What quoting asks of the token categories: a mint's category, whether a pair is two
// stablecoins, which of two mints leads (its side carries the swap's dollar value) and which
// mints routes of a pair may pass through. All read the intermediate-token data the range picker
// holds, the same state the price tracker reads.

#include <span>
#include <string_view>
#include <unordered_map>

#include "core/quoters/records.h"
#include "core/slippage/dynamic_slippage_range_picker.h"

namespace kestrom::core {

// The name of the mint's category, or "default" when it has none.
std::string_view category_of_mint(const IntermediateTokenData& data, const Pubkey& mint);

// Both mints are in the category "stable".
bool is_stable_pair(const IntermediateTokenData& data, const Pubkey& input_mint,
                    const Pubkey& output_mint);

// The mint whose category comes first in the list (the input mint on a tie); the categorised
// one when only one is; the input mint when neither is.
Pubkey pick_base_mint(const IntermediateTokenData& data, const Pubkey& input_mint,
                      const Pubkey& output_mint);

// The mints of every category up to the later of the two mints' categories; every categorised
// mint when either mint has no category.
PubkeySet category_intermediate_tokens(const IntermediateTokenData& data, const Pubkey& input_mint,
                                       const Pubkey& output_mint);

// The category-based set when `category_based` is absent or true, the built-in default
// intermediate mints when it is false.
PubkeySet intermediate_tokens_for_pair(const IntermediateTokenData& data, const Pubkey& input_mint,
                                       const Pubkey& output_mint,
                                       std::optional<bool> category_based);

// What the several-output-mints search routes through: per output mint its pair's set, and for
// the graph-wide search the set of the input mint with no particular output (every categorised
// mint, or the built-in set when category-based tokens are off).
struct OutputMintsIntermediateTokens {
  PubkeySet intermediate_tokens;
  std::unordered_map<Pubkey, PubkeySet> by_output_mint;
};
OutputMintsIntermediateTokens intermediate_tokens_for_output_mints(
    const IntermediateTokenData& data, const Pubkey& input_mint,
    std::span<const Pubkey> output_mints, std::optional<bool> category_based);

}  // namespace kestrom::core
