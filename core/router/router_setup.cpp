/*
 * Builds the router's state from loaded pools and fetches the mint and lookup-table data that swap
 * building needs. compute_router_indexes works synchronously over the pool list. It fills the
 * route segments, the mint list, both pool/account maps, the optional indexed route maps and the
 * metadata. Last it fills the pool map, which moves the pool pointers out, so it has to run after
 * every pass that reads them. router_setup_join starts the mint fetch, and the lookup-table fetch
 * when there are markets, as coroutines. Each writes into a field of one local result, which is
 * returned only if the join succeeds.
 */
#include "core/router/router_setup.h"

#include <chrono>
#include <utility>
#include <variant>

#include "base/duration_text.h"
#include "base/join.h"
#include "base/log.h"
#include "common/client_extension.h"
#include "core/router/indexed_route_maps.h"

namespace kestrom::core {

namespace {

// Accounts per getMultipleAccounts batch when fetching mints, so 12,000 mints take three requests
// of 5,000, 5,000 and 2,000.
constexpr std::size_t MINT_BATCH_SIZE = 5'000;
// The largest hop count of the indexed route maps.
constexpr std::size_t INDEXED_ROUTE_MAPS_MAX_HOPS = 3;

using Done = std::monostate;

// Wraps fetch_mints_into_repository in the Result<Done> shape that try_join_all takes, passing the
// repository out through `out`. `out` points into the caller's coroutine frame, which outlives the
// joined task.
boost::asio::awaitable<Result<Done>> fetch_mints_into(solana::rpc::RpcClient& client,
                                                      std::vector<Pubkey> mints, RetryClock& clock,
                                                      std::unique_ptr<MintRepository>* out) {
  auto repository = co_await fetch_mints_into_repository(client, std::move(mints), clock);
  if (!repository) co_return std::unexpected(std::move(repository.error()));
  *out = std::move(*repository);
  co_return Done{};
}

// The same wrapper for the lookup-table cache; on failure `*out` is left as it was, so the
// optional stays empty.
boost::asio::awaitable<Result<Done>> load_lookup_tables_into(
    solana::rpc::RpcClient& client, MarketToLookupTable market_to_lookup_table, RetryClock& clock,
    std::optional<AddressLookupTableCache>* out) {
  auto cache =
      co_await load_address_lookup_table_cache(client, std::move(market_to_lookup_table), clock);
  if (!cache) co_return std::unexpected(std::move(cache.error()));
  *out = std::move(*cache);
  co_return Done{};
}

}  // namespace

RouterIndexes compute_router_indexes(std::vector<amm::SharedAmm> pools,
                                     bool indexed_route_maps_enabled,
                                     const ConcurrentRoutingGroupMap& routing_groups) {
  RouterIndexes out;
  out.token_route_segments = std::make_shared<TokenRouteSegments>();
  insert_amms_into_token_route_segments(*out.token_route_segments, pools, false);
  out.mints = collect_reserve_mints(pools);

  // Links each account a pool reads to every pool reading it, and each pool to its accounts.
  // upsert adds to the set under the key, so an account read by two pools ends up with both pool
  // keys.
  out.account_key_to_amm_keys_map = std::make_shared<AccountKeyToAmmKeysMap>();
  out.amm_key_to_account_keys_map = std::make_shared<AmmKeyToAccountKeysMap>();
  for (const auto& pool : pools) {
    const Pubkey pool_key = pool->key();
    for (const auto& account : pool->get_accounts_to_update()) {
      out.account_key_to_amm_keys_map->upsert(account,
                                              [&](PubkeySet& set) { set.insert(pool_key); });
      out.amm_key_to_account_keys_map->upsert(pool_key,
                                              [&](PubkeySet& set) { set.insert(account); });
    }
  }

  // The hop limit is 3, and steady_clock times only the build, so the single info line reports
  // that cost alone.
  if (indexed_route_maps_enabled) {
    const auto start = std::chrono::steady_clock::now();
    out.indexed_route_maps = std::make_shared<const IndexedRouteMaps>(
        build_indexed_route_maps(*out.token_route_segments, INDEXED_ROUTE_MAPS_MAX_HOPS));
    KLOG_INFO(ROUTER_SETUP_LOG_TARGET, "Computing indexed route maps: {}",
              duration_text_fixed(std::chrono::steady_clock::now() - start, 2));
  }

  out.amm_key_to_amm_metadata_map = std::make_shared<AmmMetadataMap>();
  build_amm_metadata_map(pools, routing_groups, *out.amm_key_to_amm_metadata_map);

  out.amm_key_to_amm_map = std::make_shared<AmmKeyToAmmMap>();
  // Runs last because it moves each shared pointer out of `pools`, which every earlier pass still
  // reads. A later pool with a key already present replaces the earlier one.
  for (auto& pool : pools) {
    const Pubkey key = pool->key();
    out.amm_key_to_amm_map->map.insert(key, std::move(pool));
  }
  return out;
}

boost::asio::awaitable<Result<std::unique_ptr<MintRepository>>> fetch_mints_into_repository(
    solana::rpc::RpcClient& client, std::vector<Pubkey> mints, RetryClock& clock) {
  auto fetched = co_await common::get_multiple_accounts_batched(client, mints, MINT_BATCH_SIZE,
                                                                std::nullopt, std::nullopt, clock);
  // Any failed batch returns its error, and no partial repository is built.
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  auto repository = std::make_unique<MintRepository>();
  // Only accounts that parse as mints of a token program are kept. A missing key or an account
  // with another owner is left out.
  insert_mint_accounts(*repository, fetched->accounts);
  co_return repository;
}

boost::asio::awaitable<Result<RouterSetupJoin>> router_setup_join(
    solana::rpc::RpcClient& client, std::vector<Pubkey> mints,
    MarketToLookupTable market_to_lookup_table, RetryClock& clock) {
  RouterSetupJoin out;
  std::vector<boost::asio::awaitable<Result<Done>>> tasks;
  // The mint fetch always runs; the table fetch is added only for a non-empty map, so an empty map
  // saves a request and leaves the optional empty.
  tasks.push_back(fetch_mints_into(client, std::move(mints), clock, &out.mint_repository));
  if (!market_to_lookup_table.empty()) {
    tasks.push_back(load_lookup_tables_into(client, std::move(market_to_lookup_table), clock,
                                            &out.address_lookup_table_cache));
  }
  // Fails on the first task error, which is passed on unchanged; out is returned only when every
  // task succeeded.
  auto joined = co_await try_join_all(std::move(tasks));
  if (!joined) co_return std::unexpected(std::move(joined.error()));
  co_return out;
}

}  // namespace kestrom::core
