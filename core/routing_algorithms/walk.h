#pragma once
// The walk: every simple path of at most a few hops from the input mint to the output mint,
// each hop through the pool that pays the most for it, and a quote of the path that pays the
// most. ExactIn only, for versioned transactions.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/price_tracker.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/dexes_selection.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/records.h"
#include "core/route/token_route_segments.h"
#include "math/decimal.h"

namespace kestrom::core {

inline constexpr std::string_view QUOTERS_LOG_TARGET = "kestrom_core::quoters";

// One hop of a walk path, from the pool's quote.
struct WalkStep {
  Pubkey pool_key{};
  Pubkey input_mint{};
  Pubkey output_mint{};
  Pubkey fee_mint{};
  math::Decimal fee_pct{};
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  std::uint64_t fee_amount = 0;
  bool operator==(const WalkStep&) const = default;
};

// Each step starts where the previous one ended.
using WalkPath = std::vector<WalkStep>;

// Every route from `current` to `target` that extends `path` to at most `max_hops` steps,
// without entering a mint twice, in the order found (routes through earlier neighbours first).
// Each hop goes through the pool of the pair that quotes the largest non-zero output for
// `amount` (the earlier pool on a tie); pools that fail to quote or that the selection refuses
// are skipped.
std::vector<WalkPath> walk_routes(const AmmMap& amm_key_to_amm_map,
                                  const TokenRouteSegments& token_route_segments,
                                  const DexesSelection<std::string>* dexes_selection,
                                  std::uint64_t amount, const Pubkey& current, const Pubkey& target,
                                  const WalkPath& path, std::uint64_t max_hops);

// The quote of the walk's best route: one hop with `only_direct_routes`, else `maxhop` of the
// routing constraints, else 3.
Result<QuoteResponse> quote_walk(const QuoteRequest& request, const AmmMap& amm_key_to_amm_map,
                                 const TokenRouteSegments& token_route_segments,
                                 const PairPriceImpactCalculator& calculator);

}  // namespace kestrom::core
