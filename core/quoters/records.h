#pragma once
// The records every quoter shares: the core form of a quote request, its optional routing
// tuning, the algorithm selector, one leg of a found route and the candidate that split routing
// compares.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "amm-interface/amm.h"
#include "core/quoters/dexes_selection.h"
#include "solana/pubkey.h"

namespace kestrom::core {

using amm::SwapMode;
using solana::Pubkey;

using PubkeySet = std::unordered_set<Pubkey>;

// The most hops a route may take. A route of more legs cannot fit one transaction, and a larger
// limit from a request would only make the search spin.
inline constexpr std::uint64_t MAX_ROUTE_HOPS = 4;

// A requested hop limit bounded by MAX_ROUTE_HOPS.
constexpr std::uint64_t clamp_max_hops(std::uint64_t max_hops) {
  return max_hops < MAX_ROUTE_HOPS ? max_hops : MAX_ROUTE_HOPS;
}

// The core form of a quote request (GET /quote).
struct QuoteRequest {
  Pubkey input_mint;
  Pubkey output_mint;
  // The input amount in ExactIn, the wanted output amount in ExactOut, in base units.
  std::uint64_t amount = 0;
  SwapMode swap_mode = SwapMode::ExactIn;
  std::uint16_t slippage_bps = 50;
  bool minimize_slippage = false;
  std::optional<std::uint8_t> platform_fee_bps;
  std::optional<DexesSelection<std::string>> dexes_selection;
  std::optional<LabelSet> experimental_dexes;  // carried, not read by the quoters
  bool only_direct_routes = false;
  bool as_legacy_transaction = false;
  std::optional<bool> restrict_intermediate_tokens;
  std::optional<std::uint64_t> max_accounts;
  std::optional<std::string> quote_type;
  // The JSON text of a RoutingConstraints, parsed by each quoter that reads it.
  std::optional<std::string> routing_constraints;
  std::optional<bool> token_category_based_intermediate_tokens;
  std::optional<bool> prefer_simple_routing;
  std::optional<bool> use_incurred_slippage_for_quoting;
  std::optional<std::uint8_t> get_top_number_of_quotes;
  bool is_canary_or_preprod = false;

  // Absent counts as true.
  bool restricts_intermediate_tokens() const { return restrict_intermediate_tokens.value_or(true); }
  // 1, 2 or 3 as given; anything else (absent, 0, above 3) counts as 1.
  std::uint8_t top_number_of_quotes() const {
    const std::uint8_t n = get_top_number_of_quotes.value_or(1);
    return n >= 1 && n <= 3 ? n : 1;
  }
};

enum class PartitionAlgo : std::uint8_t { GridSearch, GoldenSection };

// The optional tuning of a request; every field is absent when its key is.
struct RoutingConstraints {
  std::optional<std::uint64_t> maxhop;
  std::optional<std::uint64_t> maxsplit;
  std::optional<std::uint64_t> bucket_size_percentage;
  std::optional<bool> restrict_intermediate_token_sequencing;
  std::optional<PartitionAlgo> partition_algo;
};

enum class QuoteAlgorithm : std::uint8_t {
  BellmanFord = 0,
  SimpleBellmanFord = 1,
  Walk = 2,
  RouteByPartition = 4,
};

struct TradeMeta {
  std::uint64_t fee_amount = 0;
  Pubkey fee_mint{};
  bool operator==(const TradeMeta&) const = default;
};

// One leg of a found route, in the direction of the search. In ExactIn `amt_u` enters the pool
// and `amt_v` comes out; in ExactOut (searched backwards) `amt_u` is what the leg must deliver
// at `u` and `amt_v` what must be paid into the pool at `v`.
struct Trade {
  Pubkey e{};  // the pool
  Pubkey u{};
  std::uint64_t amt_u = 0;
  std::uint64_t amt_u_after_slippage = 0;
  Pubkey v{};
  std::uint64_t amt_v = 0;
  std::uint64_t amt_v_after_slippage = 0;
  std::optional<PubkeySet> underlying_liquidities{};
  TradeMeta meta{};
  bool operator==(const Trade&) const = default;
};

// Pools that earlier pieces of one split already route through, with their summed amounts.
using UsedPoolMap = std::unordered_map<Pubkey, Trade>;

// The routing of one partition of an amount into pieces.
struct PiecewiseBellmanFordResult {
  // The total at the destination of the search: the output in ExactIn, the input in ExactOut.
  std::uint64_t route_amount = 0;
  std::vector<std::vector<Trade>> routes;  // the legs of each piece that found a route
  std::vector<Trade> plan;                 // the legs of all pieces merged per pool
  bool has_empty_route = false;
  std::optional<std::unordered_map<Pubkey, std::string>> most_reliable_market_logs;
};

}  // namespace kestrom::core
