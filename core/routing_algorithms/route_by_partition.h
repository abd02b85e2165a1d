#pragma once
// Route by partition: the best way to swap an amount when it may be divided among up to three
// routes. The best single route for the whole amount comes first and stays unless a split beats
// it strictly; splits are tried by golden-section search over one-percent pieces or over a grid
// of bucket partitions. The results the chosen one displaced are kept as runner-ups on request.
//
// In ExactIn the source is the input mint and a larger total at the destination is better; in
// ExactOut the caller passes the output mint as source and the input mint as destination, the
// total is the input to pay and smaller is better. The legs come back in search direction.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/amm_metadata.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/records.h"
#include "core/route/token_route_segments.h"
#include "core/routing_algorithms/top_n_routes.h"

namespace kestrom::core {

// The bucket size of the grid search when a request gives none, or one outside 1..=100.
inline constexpr std::uint64_t DEFAULT_BUCKET_SIZE_PERCENTAGE = 10;

// `value` when it is a usable bucket size (1..=100), else the default.
constexpr std::uint64_t effective_bucket_size_percentage(std::uint64_t value) {
  return value >= 1 && value <= 100 ? value : DEFAULT_BUCKET_SIZE_PERCENTAGE;
}

struct RouteByPartitionParams {
  // Built by the caller from max hops and max accounts; its max hops bound every search here.
  AccountBudget budget{0, 0};
  std::uint64_t amount = 0;
  std::uint64_t max_split = 1;  // the most routes of a split
  std::uint64_t bucket_size_percentage = DEFAULT_BUCKET_SIZE_PERCENTAGE;  // grid search only
  const TokenRouteSegments* token_route_segments = nullptr;
  Pubkey source_mint{};
  Pubkey destination_mint{};
  bool restrict_intermediate_tokens = true;
  const PubkeySet* intermediate_tokens = nullptr;  // null counts as empty
  const AmmMetadataMap* amm_key_to_amm_metadata_map = nullptr;
  bool restrict_intermediate_token_sequencing = true;
  PartitionAlgo partition_algo = PartitionAlgo::GoldenSection;
  bool use_piece_cache = true;
};

struct RouteByPartitionResult {
  std::vector<Trade> plan;  // the chosen result's merged legs, in search direction
  // The displaced results; none when one quote was asked for.
  std::optional<TopNRoutes> top_routes;
  std::uint64_t route_amount = 0;
  // The logs of the single-route pass, whichever result was chosen.
  std::optional<std::unordered_map<Pubkey, std::string>> most_reliable_market_logs;
};

// `top_n` is the number of quotes wanted (1, 2 or 3). Only the single-route pass records
// most-reliable logs (when the context asks for them); the split passes run without.
// Fails with the route errors NoRoutesFound (no path from the source within max hops),
// CouldNotFindAnyRoute (nothing routed) and RoutePlanDoesNotConsumeAllTheAmount (ExactIn, part
// of the amount unrouted), and with the errors of the single-route pass.
Result<RouteByPartitionResult> route_by_partition(const AmmQuoteContext& context,
                                                  SwapMode swap_mode, std::uint64_t top_n,
                                                  bool is_canary_or_preprod,
                                                  RouteByPartitionParams params);

}  // namespace kestrom::core
