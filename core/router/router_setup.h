#pragma once
// The steps of router set-up that turn loaded pools and markets into the router's state: the
// indexes over the pools, and the mints and lookup tables swap building needs (also run for
// markets added later).

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "amm-interface/amm.h"
#include "base/error.h"
#include "base/retry.h"
#include "core/amm_metadata.h"
#include "core/mint_repository.h"
#include "core/router/address_lookup_table_cache.h"
#include "core/router/router.h"
#include "solana/rpc/rpc_client.h"

namespace kestrom::core {

inline constexpr std::string_view ROUTER_SETUP_LOG_TARGET = "kestrom_core::router_setup";

// Every index the router keeps over its pools, as the router's fields hold them.
struct RouterIndexes {
  // Every reserve mint of every pool, each once.
  std::vector<Pubkey> mints;
  std::shared_ptr<TokenRouteSegments> token_route_segments;
  // Null when the indexed route maps are not enabled.
  std::shared_ptr<const IndexedRouteMaps> indexed_route_maps;
  std::shared_ptr<AmmKeyToAmmMap> amm_key_to_amm_map;
  std::shared_ptr<AccountKeyToAmmKeysMap> account_key_to_amm_keys_map;
  std::shared_ptr<AmmKeyToAccountKeysMap> amm_key_to_account_keys_map;
  std::shared_ptr<AmmMetadataMap> amm_key_to_amm_metadata_map;
};

// Builds the indexes of `pools`: the token route segments (every pool under the ordered pairs of
// its reserve mints, a pool listed twice listed twice), the mints, both maps between pools and
// the accounts they read, the indexed route maps when enabled (with one log line of the time
// taken), the metadata with `routing_groups` (a pool without one is Simple) and the pool map (a
// later pool of the same key replaces an earlier one).
RouterIndexes compute_router_indexes(std::vector<amm::SharedAmm> pools,
                                     bool indexed_route_maps_enabled,
                                     const ConcurrentRoutingGroupMap& routing_groups);

// The mints of `mints` that exist on chain as mints of either token program, fetched in batches
// of 5,000 with the default pause and time-out; a failed fetch fails the call.
boost::asio::awaitable<Result<std::unique_ptr<MintRepository>>> fetch_mints_into_repository(
    solana::rpc::RpcClient& client, std::vector<Pubkey> mints,
    RetryClock& clock = RetryClock::real());

struct RouterSetupJoin {
  std::unique_ptr<MintRepository> mint_repository;
  // None when no market names a lookup table.
  std::optional<AddressLookupTableCache> address_lookup_table_cache;
};

// Fetches the mints and (when any market names one) the lookup tables at the same time. The
// first failure fails the join and cancels the other fetch.
boost::asio::awaitable<Result<RouterSetupJoin>> router_setup_join(
    solana::rpc::RpcClient& client, std::vector<Pubkey> mints,
    MarketToLookupTable market_to_lookup_table, RetryClock& clock = RetryClock::real());

}  // namespace kestrom::core
