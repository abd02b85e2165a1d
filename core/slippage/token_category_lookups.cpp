/*
 * Answers category questions about mints from an IntermediateTokenData. Its mint_to_category maps
 * a mint to an index into categories, and a lower index ranks earlier. position_of is the single
 * lookup the others share. The intermediate-token functions narrow or widen the set of route mints
 * by comparing the two mints' indices.
 */
#include "core/slippage/token_category_lookups.h"

#include <algorithm>
#include <optional>

#include "core/quoters/default_intermediate_mints.h"

namespace kestrom::core {

namespace {

std::optional<std::size_t> position_of(const IntermediateTokenData& data, const Pubkey& mint) {
  const auto it = data.mint_to_category.find(mint);
  if (it == data.mint_to_category.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string_view category_of_mint(const IntermediateTokenData& data, const Pubkey& mint) {
  const auto position = position_of(data, mint);
  // An index past the end of categories is treated like an absent mint. For a found name the
  // returned view points into data, so it lives only as long as data.
  if (!position || *position >= data.categories.size()) return "default";
  return data.categories[*position].name;
}

bool is_stable_pair(const IntermediateTokenData& data, const Pubkey& input_mint,
                    const Pubkey& output_mint) {
  return category_of_mint(data, input_mint) == "stable" &&
         category_of_mint(data, output_mint) == "stable";
}

Pubkey pick_base_mint(const IntermediateTokenData& data, const Pubkey& input_mint,
                      const Pubkey& output_mint) {
  const auto input = position_of(data, input_mint);
  const auto output = position_of(data, output_mint);
  // The lower index wins: input at 1 and output at 0 picks the output mint, and equal indices pick
  // the input mint.
  if (output && (!input || *output < *input)) return output_mint;
  return input_mint;
}

PubkeySet category_intermediate_tokens(const IntermediateTokenData& data, const Pubkey& input_mint,
                                       const Pubkey& output_mint) {
  const auto input = position_of(data, input_mint);
  const auto output = position_of(data, output_mint);
  if (!input || !output) return data.intermediate_tokens;
  const std::size_t last = std::max(*input, *output);
  // When the later mint sits in the last category, the prefix would cover every category, so
  // data.intermediate_tokens is returned instead. With four categories and indices 0 and 1,
  // categories 0 and 1 are merged.
  if (last + 1 >= data.categories.size()) return data.intermediate_tokens;
  PubkeySet tokens;
  for (std::size_t i = 0; i <= last; ++i) {
    tokens.insert(data.categories[i].mints.begin(), data.categories[i].mints.end());
  }
  return tokens;
}

PubkeySet intermediate_tokens_for_pair(const IntermediateTokenData& data, const Pubkey& input_mint,
                                       const Pubkey& output_mint,
                                       std::optional<bool> category_based) {
  if (!category_based.value_or(true)) return default_intermediate_mints();
  return category_intermediate_tokens(data, input_mint, output_mint);
}

OutputMintsIntermediateTokens intermediate_tokens_for_output_mints(
    const IntermediateTokenData& data, const Pubkey& input_mint,
    std::span<const Pubkey> output_mints, std::optional<bool> category_based) {
  OutputMintsIntermediateTokens out;
  out.intermediate_tokens =
      category_based.value_or(true) ? data.intermediate_tokens : default_intermediate_mints();
  for (const Pubkey& output_mint : output_mints) {
    // insert_or_assign collapses repeated output mints into one entry.
    out.by_output_mint.insert_or_assign(
        output_mint, intermediate_tokens_for_pair(data, input_mint, output_mint, category_based));
  }
  return out;
}

}  // namespace kestrom::core
