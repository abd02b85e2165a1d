#include "core/route/route_map.h"

#include <vector>

#include "math/decimal.h"

namespace kestrom::core {

namespace {

// Breadth-first from the target: `predecessors(r, fn)` calls fn for every mint x with an edge
// x -> r. The first assignment of a mint is its shortest distance. Stops early once a hop
// reaches no new mint, so any hop limit ends after at most as many rounds as there are mints.
template <class Predecessors>
RouteMap breadth_first(const Pubkey& target, std::size_t hop_limit,
                       const std::optional<Pubkey>& source, Predecessors predecessors) {
  RouteMap distances{{target, 0}};
  std::vector<Pubkey> frontier{target};
  for (std::size_t hop = 0; hop < hop_limit && !frontier.empty(); ++hop) {
    std::vector<Pubkey> next;
    for (const auto& r : frontier) {
      const std::size_t distance = distances.at(r) + 1;
      predecessors(r, [&](const Pubkey& x) {
        if (!distances.try_emplace(x, distance).second) return;
        if (!source || x != *source) next.push_back(x);
      });
    }
    frontier = std::move(next);
  }
  return distances;
}

}  // namespace

RouteMap build_route_map(const TokenRouteSegments& segments, const AdjacencyMap* adjacency_map,
                         const Pubkey& source, const Pubkey& target, std::size_t hop_limit,
                         const PubkeySet* allowed) {
  if (!adjacency_map) {
    return build_full_graph_route_map(segments, source, target, hop_limit, allowed);
  }
  const AdjacencyMap reversed = reverse_adjacency_map(*adjacency_map, source, target, allowed);
  return breadth_first(target, hop_limit, source, [&](const Pubkey& r, auto&& visit) {
    if (auto it = reversed.find(r); it != reversed.end()) {
      for (const auto& x : it->second) visit(x);
    }
  });
}

RouteMap build_full_graph_route_map(const TokenRouteSegments& segments,
                                    const std::optional<Pubkey>& source, const Pubkey& target,
                                    std::size_t hop_limit, const PubkeySet* allowed) {
  return breadth_first(target, hop_limit, source, [&](const Pubkey& r, auto&& visit) {
    // The graph is symmetric: r's neighbours are its predecessors. Walk the smaller of the
    // neighbour map and the allowed set; distances do not depend on the order.
    const auto neighbours = segments.neighbours(r);
    if (!neighbours) return;
    if (allowed && allowed->size() < neighbours->size()) {
      for (const auto& x : *allowed) {
        if (neighbours->contains(x)) visit(x);
      }
      return;
    }
    for (const auto& [x, pools] : *neighbours) {
      if (!allowed || allowed->contains(x)) visit(x);
    }
  });
}

Result<bool> is_within_bps(const ComparedQuote& quote_response,
                           const ComparedQuote& other_quote_response, std::uint16_t bps) {
  KESTROM_ENSURE_CMP(quote_response.input_mint, ==, other_quote_response.input_mint);
  KESTROM_ENSURE_CMP(quote_response.output_mint, ==, other_quote_response.output_mint);
  KESTROM_ENSURE_CMP(quote_response.swap_mode, ==, other_quote_response.swap_mode);

  using math::Decimal;
  const Decimal ten_thousand = Decimal::from_u64(10'000);
  if (quote_response.swap_mode == SwapMode::ExactIn) {
    KESTROM_ENSURE_CMP(quote_response.in_amount, ==, other_quote_response.in_amount);
    const auto factor = Decimal::from_i64(10'000 - std::int64_t{bps}).checked_div(ten_thousand);
    const auto p =
        factor ? Decimal::from_u64(quote_response.out_amount).checked_mul(*factor) : std::nullopt;
    if (!p) return fail("Failed to mul out amount by factor");
    return *p < Decimal::from_u64(other_quote_response.out_amount);
  }
  KESTROM_ENSURE_CMP(quote_response.out_amount, ==, other_quote_response.out_amount);
  const auto factor = Decimal::from_i64(10'000 + std::int64_t{bps}).checked_div(ten_thousand);
  const auto p =
      factor ? Decimal::from_u64(quote_response.in_amount).checked_mul(*factor) : std::nullopt;
  if (!p) return fail("Failed to mul in amount by factor");
  return *p > Decimal::from_u64(other_quote_response.in_amount);
}

}  // namespace kestrom::core
