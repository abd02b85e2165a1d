#pragma once
// One input mint and amount quoted against many output mints: an amount per output mint,
// without route plans. Short lists between ordinary mints get one Bellman-Ford search per output
// mint; long lists, no list, or two hub mints get one graph-wide search read for every mint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/concurrent_map.h"
#include "base/error.h"
#include "core/amm_metadata.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/records.h"
#include "core/route/token_route_segments.h"

namespace kestrom::core {

inline constexpr std::string_view QUOTE_MULTIPLE_OUTPUT_MINTS_LOG_TARGET =
    "kestrom_core::quoters::quote_multiple_output_mints";

// Lists of this many output mints or more use the graph-wide search.
inline constexpr std::size_t OUTPUT_MINTS_LIST_LIMIT = 50;
// Both searches route through at most this many pools.
inline constexpr std::uint64_t QUOTE_MULTIPLE_MAX_HOPS = 3;

struct QuoteMultipleOutputMintsRequest {
  Pubkey input_mint{};
  // Base58 texts as the client sent them.
  std::optional<std::vector<std::string>> output_mints{};
  std::uint64_t amount = 0;
  SwapMode swap_mode = SwapMode::ExactIn;
  bool restrict_intermediate_tokens = true;
  // Read by the caller to choose the intermediate-token sets.
  std::optional<bool> token_category_based_intermediate_tokens{};
};

// The amount found for one output mint: its output (ExactIn) or the input it costs (ExactOut);
// none when no route was found.
struct OutputMintQuote {
  enum class Kind : std::uint8_t { OutAmount, InAmount };
  Kind kind = Kind::OutAmount;
  std::optional<std::uint64_t> amount{};

  static OutputMintQuote of(SwapMode mode, std::optional<std::uint64_t> amount) {
    return {mode == SwapMode::ExactIn ? Kind::OutAmount : Kind::InAmount, amount};
  }
  bool operator==(const OutputMintQuote&) const = default;
};

struct MultipleOutputMintsQuotes {
  // Output mint's base58 text -> its quote.
  std::unordered_map<std::string, OutputMintQuote> quotes;
  std::uint64_t context_slot = 0;
};

// Mint -> its base58 text, shared by all requests and filled on demand.
using MintTextCache = ConcurrentMap<Pubkey, std::string>;

// The router's state one call reads; everything is borrowed and required.
struct QuoteMultipleOutputMintsInputs {
  const TokenRouteSegments* token_route_segments = nullptr;
  const AmmMap* amm_key_to_amm_map = nullptr;
  const AmmMetadataMap* amm_key_to_amm_metadata_map = nullptr;
  // The intermediate tokens of the graph-wide search.
  const PubkeySet* intermediate_tokens = nullptr;
  // Per listed output mint, the intermediate tokens of its search; must hold every listed mint.
  const std::unordered_map<Pubkey, PubkeySet>* output_mint_intermediate_tokens = nullptr;
  MintTextCache* mint_text_cache = nullptr;
  std::uint64_t context_slot = 0;
};

// Fails only on an output mint text that is not a public key.
Result<MultipleOutputMintsQuotes> quote_multiple_output_mints(
    const QuoteMultipleOutputMintsRequest& request, const QuoteMultipleOutputMintsInputs& inputs);

// One Bellman-Ford search per output mint, in list order.
MultipleOutputMintsQuotes multiple_quotes(const QuoteMultipleOutputMintsRequest& request,
                                          const QuoteMultipleOutputMintsInputs& inputs,
                                          const std::vector<Pubkey>& output_mints);

// One search from the input mint over the whole graph, read for every listed mint, or for every
// mint reached when there is no list.
Result<MultipleOutputMintsQuotes> prepare_quotes_map(const QuoteMultipleOutputMintsRequest& request,
                                                     const QuoteMultipleOutputMintsInputs& inputs);

}  // namespace kestrom::core
