#pragma once
// Hop distances to the target of one search, and the comparison of two quotes that decides
// whether a simpler route is close enough to the best one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "base/error.h"
#include "core/quoters/records.h"
#include "core/route/adjacency_map.h"
#include "core/route/token_route_segments.h"

namespace kestrom::core {

// mint -> the hops of its shortest path to the target through allowed mints; the target maps
// to 0 and only mints within the hop limit are present.
using RouteMap = std::unordered_map<Pubkey, std::size_t>;

// The distances of (source, target), on the adjacency map when there is one and on the whole
// graph otherwise. The source gets its distance but is never used as an intermediate.
RouteMap build_route_map(const TokenRouteSegments& segments, const AdjacencyMap* adjacency_map,
                         const Pubkey& source, const Pubkey& target, std::size_t hop_limit,
                         const PubkeySet* allowed);

// The distances on the whole graph. Without a source every reached mint is extended. Only mints
// in `allowed` (when given) are taken, the source and the target included.
RouteMap build_full_graph_route_map(const TokenRouteSegments& segments,
                                    const std::optional<Pubkey>& source, const Pubkey& target,
                                    std::size_t hop_limit, const PubkeySet* allowed);

// The fields of a quote answer that is_within_bps compares.
struct ComparedQuote {
  Pubkey input_mint;
  Pubkey output_mint;
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  SwapMode swap_mode = SwapMode::ExactIn;
};

// Whether `other` is within `bps` of `quote`: in ExactIn its output beats quote's output less
// bps, in ExactOut its input stays under quote's input plus bps (both strictly). Fails when the
// two quotes do not answer the same request.
Result<bool> is_within_bps(const ComparedQuote& quote_response,
                           const ComparedQuote& other_quote_response, std::uint16_t bps);

template <class Quote>
requires requires(const Quote& q) {
  q.input_mint;
  q.output_mint;
  q.in_amount;
  q.out_amount;
  q.swap_mode;
}
Result<bool> is_within_bps(const Quote& quote_response, const Quote& other_quote_response,
                           std::uint16_t bps) {
  auto amounts = [](const Quote& q) {
    return ComparedQuote{q.input_mint, q.output_mint, q.in_amount, q.out_amount, q.swap_mode};
  };
  return is_within_bps(amounts(quote_response), amounts(other_quote_response), bps);
}

}  // namespace kestrom::core
