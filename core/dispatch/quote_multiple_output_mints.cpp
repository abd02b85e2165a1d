/*
 * Quotes one input mint and amount against many output mints, choosing between two searches.
 * quote_multiple_output_mints sends some requests to prepare_quotes_map, which runs one
 * single_route search from the input mint and reads its best amount for each mint. These are
 * requests with no list, a list of OUTPUT_MINTS_LIST_LIMIT or more texts, or an input mint and an
 * output mint that both exceed HUB_NEIGHBOUR_THRESHOLD neighbours. Other lists go to
 * multiple_quotes, which runs one Bellman-Ford search per mint. Both paths key results by base58
 * text, take texts from the shared MintTextCache only for mints a search reached, and copy the
 * caller's context slot.
 */
#include "core/dispatch/quote_multiple_output_mints.h"

#include <chrono>
#include <utility>

#include "base/duration_text.h"
#include "base/log.h"
#include "core/route/adjacency_map.h"
#include "core/routing_algorithms/bellman_ford.h"
#include "core/routing_algorithms/single_route.h"

namespace kestrom::core {

namespace {

using Clock = std::chrono::steady_clock;

std::string elapsed_since(Clock::time_point start) {
  return duration_text(Clock::now() - start);
}

// The cached text of `mint`, computed and inserted under the entry's lock when missing. Only
// mints the search reached are cached: the others come from the request, which could otherwise
// grow the cache without bound.
std::string mint_text(MintTextCache& cache, const Pubkey& mint, bool reached) {
  // A cache hit is returned even for an unreached mint, because reading the cache does not add to
  // it.
  if (std::optional<std::string> text = cache.get(mint)) return std::move(*text);
  if (!reached) return mint.to_base58();
  // The upsert callback runs under the entry's lock and treats an empty entry as not yet filled.
  // An entry that another request filled after the failed get above is therefore kept, not
  // computed again.
  return cache.upsert(mint, [&](std::string& entry) -> std::string {
    if (entry.empty()) entry = mint.to_base58();
    return entry;
  });
}

// The intermediate tokens of `mint`'s search; the caller supplies a set for every listed mint,
// and a missing one counts as empty.
const PubkeySet* intermediate_tokens_of(const QuoteMultipleOutputMintsInputs& inputs,
                                        const Pubkey& mint) {
  if (!inputs.output_mint_intermediate_tokens) return nullptr;
  const auto it = inputs.output_mint_intermediate_tokens->find(mint);
  return it == inputs.output_mint_intermediate_tokens->end() ? nullptr : &it->second;
}

// Keeps list order and duplicates. The first text that is not a public key ends the parse, and
// KESTROM_TRY returns its error.
Result<std::vector<Pubkey>> parse_output_mints(const std::vector<std::string>& texts) {
  std::vector<Pubkey> mints;
  mints.reserve(texts.size());
  for (const std::string& text : texts) mints.push_back(KESTROM_TRY(Pubkey::from_base58(text)));
  return mints;
}

}  // namespace

Result<MultipleOutputMintsQuotes> quote_multiple_output_mints(
    const QuoteMultipleOutputMintsRequest& request, const QuoteMultipleOutputMintsInputs& inputs) {
  // A missing list, or one at the limit, goes graph-wide before any text is parsed. For 50 texts
  // that means one search instead of up to 50.
  if (!request.output_mints || request.output_mints->size() >= OUTPUT_MINTS_LIST_LIMIT) {
    return prepare_quotes_map(request, inputs);
  }
  const TokenRouteSegments& segments = *inputs.token_route_segments;
  const std::string input_text = request.input_mint.to_base58();
  const std::size_t input_neighbours = segments.neighbour_count(request.input_mint);
  // Parsing here rejects an invalid text before any search runs. The input mint's own text is
  // skipped because it costs no search. A hub input would otherwise force the graph-wide path on
  // its own.
  for (const std::string& text : *request.output_mints) {
    if (text == input_text) continue;
    const Pubkey mint = KESTROM_TRY(Pubkey::from_base58(text));
    // The first pair of hubs switches the whole request to the graph-wide search. Texts after it
    // are parsed there instead.
    if (input_neighbours > HUB_NEIGHBOUR_THRESHOLD &&
        segments.neighbour_count(mint) > HUB_NEIGHBOUR_THRESHOLD) {
      return prepare_quotes_map(request, inputs);
    }
  }

  const Clock::time_point start = Clock::now();
  // The texts are parsed a second time, now with the input mint kept, so that multiple_quotes gets
  // the full list in order.
  const std::vector<Pubkey> output_mints = KESTROM_TRY(parse_output_mints(*request.output_mints));
  KLOG_DEBUG(QUOTE_MULTIPLE_OUTPUT_MINTS_LOG_TARGET, "Converting output_mints took {}",
             elapsed_since(start));
  KLOG_DEBUG(QUOTE_MULTIPLE_OUTPUT_MINTS_LOG_TARGET, "Use bellman-ford for quote-multiple");
  return multiple_quotes(request, inputs, output_mints);
}

MultipleOutputMintsQuotes multiple_quotes(const QuoteMultipleOutputMintsRequest& request,
                                          const QuoteMultipleOutputMintsInputs& inputs,
                                          const std::vector<Pubkey>& output_mints) {
  const Clock::time_point start = Clock::now();
  MultipleOutputMintsQuotes out;
  out.context_slot = inputs.context_slot;
  out.quotes.reserve(output_mints.size());
  // Example with a graph IN -> HUB (x2) -> FAR (x3) and an amount of 1,000: HUB gets 2,000, FAR
  // gets 6,000, and IN itself gets 1,000 without a search.
  for (const Pubkey& mint : output_mints) {
    std::optional<std::uint64_t> amount;
    if (mint == request.input_mint) {
      amount = request.amount;
    } else {
      // Each search is capped at QUOTE_MULTIPLE_MAX_HOPS pools and uses that mint's own
      // intermediate-token set.
      Result<BellmanFordResult> found = bellman_ford_for_route_graph(
          BellmanFordParams{.token_route_segments = inputs.token_route_segments,
                            .amm_key_to_amm_map = inputs.amm_key_to_amm_map,
                            .amm_key_to_amm_metadata_map = inputs.amm_key_to_amm_metadata_map,
                            .amount = request.amount,
                            .swap_mode = request.swap_mode,
                            .input_mint = request.input_mint,
                            .output_mint = mint,
                            .max_hops = QUOTE_MULTIPLE_MAX_HOPS,
                            .restrict_intermediate_tokens = request.restrict_intermediate_tokens,
                            .intermediate_tokens = intermediate_tokens_of(inputs, mint)});
      // A failed search is not an error here. It only leaves the amount empty, which the quote
      // reports as no route.
      if (found) amount = found->route_amount;
    }
    // A mint listed twice keeps one entry, the last one written. Only mints with an amount have
    // their text cached.
    out.quotes.insert_or_assign(mint_text(*inputs.mint_text_cache, mint, amount.has_value()),
                                OutputMintQuote::of(request.swap_mode, amount));
  }
  KLOG_DEBUG(QUOTE_MULTIPLE_OUTPUT_MINTS_LOG_TARGET, "Multiple quotes took {}",
             elapsed_since(start));
  return out;
}

Result<MultipleOutputMintsQuotes> prepare_quotes_map(const QuoteMultipleOutputMintsRequest& request,
                                                     const QuoteMultipleOutputMintsInputs& inputs) {
  Clock::time_point start = Clock::now();
  // ExactOut reaches the quote context here, so the amounts become input costs. The search uses a
  // graph-wide hop budget, the graph-wide intermediate-token set and restricted intermediate-token
  // sequencing.
  const AmmQuoteContext context{.amm_key_to_amm_map = inputs.amm_key_to_amm_map,
                                .exact_out = request.swap_mode == SwapMode::ExactOut};
  const HopBudget budget = HopBudget::graph_wide();
  SingleRouteOutcome outcome = single_route(
      context,
      SingleRouteConfig{.token_route_segments = inputs.token_route_segments,
                        .source = request.input_mint,
                        .budget = &budget,
                        .restrict_intermediate_tokens = request.restrict_intermediate_tokens,
                        .intermediate_tokens = inputs.intermediate_tokens,
                        .amm_key_to_amm_metadata_map = inputs.amm_key_to_amm_metadata_map,
                        .amount = request.amount,
                        .restrict_intermediate_token_sequencing = true});
  const std::unordered_map<Pubkey, std::uint64_t>& max_output = outcome.best_amounts;
  KLOG_DEBUG(QUOTE_MULTIPLE_OUTPUT_MINTS_LOG_TARGET,
             "bellman_ford_for_route_graph took {}, max_output.len(): {}", elapsed_since(start),
             max_output.size());

  // The timer restarts so that the second log line times only the building of the map.
  start = Clock::now();
  MultipleOutputMintsQuotes out;
  out.context_slot = inputs.context_slot;
  if (request.output_mints) {
    const std::vector<Pubkey> output_mints = KESTROM_TRY(parse_output_mints(*request.output_mints));
    out.quotes.reserve(output_mints.size());
    for (const Pubkey& mint : output_mints) {
      // A listed mint absent from the search's results gets an empty amount and is not cached.
      const auto it = max_output.find(mint);
      out.quotes.insert_or_assign(
          mint_text(*inputs.mint_text_cache, mint, it != max_output.end()),
          OutputMintQuote::of(request.swap_mode, it == max_output.end()
                                                     ? std::nullopt
                                                     : std::optional<std::uint64_t>(it->second)));
    }
  } else {
    // Without a list, every reached mint is answered and cached, so the cache grows only with
    // mints the graph holds.
    out.quotes.reserve(max_output.size());
    for (const auto& [mint, amount] : max_output) {
      out.quotes.insert_or_assign(mint_text(*inputs.mint_text_cache, mint, true),
                                  OutputMintQuote::of(request.swap_mode, amount));
    }
  }
  KLOG_DEBUG(QUOTE_MULTIPLE_OUTPUT_MINTS_LOG_TARGET, "Preparing the quotes map took {}",
             elapsed_since(start));
  return out;
}

}  // namespace kestrom::core
