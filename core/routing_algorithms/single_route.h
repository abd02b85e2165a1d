#pragma once
// The single-route search: the best route without splits from a source token to a target token
// through at most a given number of pools, for one amount.
//
// A hop-bounded relaxation over states (token, budget use): hop by hop every pool between a
// reached token and each admitted neighbour is quoted, and for every token only the states that
// no state of that token using no more of the budget beats are kept. In ExactIn the search runs
// from the input mint and larger amounts are better; in ExactOut it runs from the output mint
// back to the input mint, every leg is quoted ExactOut and smaller amounts are better. States
// are ranked by their amount after the pools' incurred slippage.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/amm_metadata.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/records.h"
#include "core/route/adjacency_map.h"
#include "core/route/route_map.h"
#include "core/route/token_route_segments.h"

namespace kestrom::core {

// Estimated pool slippage in basis points that is applied to a leg, inclusive on both ends.
struct IncurredSlippageRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
  bool contains(std::int64_t bps) const { return bps >= min && bps <= max; }
};

// The range the quoters apply.
inline constexpr IncurredSlippageRange QUOTER_INCURRED_SLIPPAGE_RANGE{20, 500};

// What a caller hands to the search; everything is borrowed for the call. The segments, the
// budget and the metadata map are required.
struct SingleRouteConfig {
  const TokenRouteSegments* token_route_segments = nullptr;
  Pubkey source{};
  const RouteBudget* budget = nullptr;
  bool restrict_intermediate_tokens = false;
  const PubkeySet* intermediate_tokens = nullptr;  // null counts as empty
  const AmmMetadataMap* amm_key_to_amm_metadata_map = nullptr;
  std::optional<Pubkey> target{};
  std::uint64_t amount = 0;
  const UsedPoolMap* used_pools = nullptr;
  const RouteMap* route_map = nullptr;          // hop distances to the target
  const AdjacencyMap* adjacency_map = nullptr;  // neighbour lists instead of the segments'
  std::optional<IncurredSlippageRange> incurred_slippage_range{};
  bool restrict_intermediate_token_sequencing = true;
};

// A search state: a token and the budget use of the route that reached it.
struct StateKey {
  Pubkey token{};
  std::uint64_t accounts = 0;
  bool operator==(const StateKey&) const = default;
};

struct StateKeyHash {
  std::size_t operator()(const StateKey& key) const noexcept {
    return std::hash<Pubkey>{}(key.token) ^ (key.accounts * 0x9e3779b97f4a7c15ULL);
  }
};

struct StateAmounts {
  std::uint64_t amount = 0;
  std::uint64_t amount_after_slippage = 0;
  bool operator==(const StateAmounts&) const = default;
};

// The leg that produced a state; the previous state is (trade.u, previous_accounts).
struct HopEntry {
  std::uint64_t previous_accounts = 0;
  Trade trade{};
};
using HopTable = std::unordered_map<StateKey, HopEntry, StateKeyHash>;

// The non-dominated states of one token, by accounts ascending; along increasing accounts the
// amounts get strictly better.
struct TokenState {
  std::uint64_t accounts = 0;
  StateAmounts amounts{};
};
using TokenStates = boost::container::small_vector<TokenState, 2>;
using BestStateIndex = std::unordered_map<Pubkey, TokenStates>;

struct SingleRouteOutcome {
  std::vector<HopTable> hop_tables;  // one per completed hop
  // token -> amount after slippage of its best state, and that state's accounts.
  std::unordered_map<Pubkey, std::uint64_t> best_amounts;
  std::unordered_map<Pubkey, std::uint64_t> best_accounts;
  std::unordered_map<Pubkey, std::string> most_reliable_market_logs;
  BestStateIndex best_states;
};

struct SingleRouteResult {
  std::vector<Trade> legs;  // from source to target
  std::unordered_map<Pubkey, std::string> most_reliable_market_logs;
  std::uint64_t amount = 0;  // the target's best amount after slippage
};

// Runs the search. Never fails: pools without metadata, filtered, over budget or failing to
// quote are skipped.
SingleRouteOutcome single_route(const AmmQuoteContext& context, const SingleRouteConfig& config);

// Runs the search and rebuilds the route to the target; none when the target was not reached.
std::optional<SingleRouteResult> best_single_route(const AmmQuoteContext& context,
                                                   const SingleRouteConfig& config);

// The legs that lead to `state`, from the source.
std::vector<Trade> rebuild_single_route(const std::vector<HopTable>& hop_tables,
                                        const StateKey& state);

}  // namespace kestrom::core
