#pragma once
// A router over the committed test market file, put together from the set-up steps router
// construction runs: the node double serving the file's accounts, the pools loaded from the file
// through it, the indexes over them, the program labels, a quote pool and a blockhash cache
// refreshed from the node. Header-only; used by tests that serve or query a whole router.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/async_rw_lock.h"
#include "base/error.h"
#include "base/testing/run_awaitable.h"
#include "common/client_extension.h"
#include "core/amms/loader.h"
#include "core/router/address_lookup_table_cache.h"
#include "core/router/quote_task.h"
#include "core/router/router.h"
#include "core/router/router_setup.h"
#include "core/swap_transaction/blockhash_provider.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::testing {

inline std::filesystem::path market_file_dir() {
  return std::filesystem::path(KESTROM_SOURCE_DIR) / "core" / "testdata" / "markets";
}

struct MarketFileRouterOptions {
  // Holds markets.json and the node's accounts.json.
  std::filesystem::path directory = market_file_dir();
  bool indexed_route_maps = false;
  // Pool key -> the lookup table address the pool's market names.
  core::MarketToLookupTable lookup_tables;
  std::size_t quote_threads = 1;
};

struct MarketFileRouter {
  // The node the router's clients speak to; it outlives the router's use in a test.
  std::unique_ptr<solana::rpc::testing::NodeDouble> node;
  core::Router router;
  std::vector<amm::SharedAmm> pools;

  // Fetches the node's latest finalized blockhash into the router's cache.
  Result<core::LatestBlockhash> refresh_blockhash() {
    return run_awaitable(core::refresh_slot_to_blockhash(router.blockhash_provider->clients,
                                                         *router.blockhash_provider->map));
  }
};

// The router over the market file; its blockhash cache starts empty.
inline Result<MarketFileRouter> market_file_router(MarketFileRouterOptions options = {}) {
  MarketFileRouter out;
  auto node = solana::rpc::testing::NodeDouble::start();
  if (!node) return fail(node.error());
  out.node = std::move(*node);
  auto text = core::read_text_file(options.directory / "accounts.json");
  if (!text) return fail(text.error());
  auto accounts = solana::rpc::testing::read_keyed_accounts(*text);
  if (!accounts) return fail(accounts.error());
  for (auto& [key, account] : *accounts) out.node->put_account(key, std::move(account));

  auto client = solana::rpc::RpcClient::new_http(out.node->url());
  common::RpcBatchedAccountFetcher fetcher(client);
  core::LoadAmmsOptions load;
  load.market_source.source = core::MarketFile{options.directory / "markets.json"};
  load.sanctum_lst_list_url.clear();  // the compiled-in list: nothing leaves loopback
  auto loaded = run_awaitable(core::load_amms(load, fetcher));
  if (!loaded) return fail(loaded.error());
  for (amm::AmmPtr& pool : loaded->amms) out.pools.push_back(std::move(pool));

  core::Router& router = out.router;
  core::RouterIndexes indexes =
      core::compute_router_indexes(out.pools, options.indexed_route_maps, {});
  router.rpc_client = client;
  router.amm_key_to_amm_map = std::move(indexes.amm_key_to_amm_map);
  router.amm_key_to_amm_metadata_map = std::move(indexes.amm_key_to_amm_metadata_map);
  router.token_route_segments = std::move(indexes.token_route_segments);
  router.account_key_to_amm_keys_map = std::move(indexes.account_key_to_amm_keys_map);
  router.amm_key_to_account_keys_map = std::move(indexes.amm_key_to_account_keys_map);
  router.indexed_route_maps = std::move(indexes.indexed_route_maps);
  for (const amm::SharedAmm& pool : out.pools) {
    router.loaded_amm_labels.emplace(pool->label());
    router.program_id_to_label.emplace(pool->program_id().to_base58(), pool->label());
  }
  core::AddressLookupTableCache lookup_tables;
  lookup_tables.market_to_lookup_table = std::move(options.lookup_tables);
  router.address_lookup_table_cache =
      std::make_shared<AsyncRwLock<core::AddressLookupTableCache>>(std::move(lookup_tables));
  router.thread_pool = std::make_shared<core::QuotePool>(options.quote_threads);

  auto provider = std::make_shared<core::BlockhashProvider>();
  provider->clients = core::blockhash_rpc_clients(out.node->url(), {});
  provider->primary = provider->clients.front();
  provider->map = std::make_shared<core::SlotToBlockhashAndBlockHeight>();
  router.blockhash_provider = std::move(provider);
  return out;
}

}  // namespace kestrom::testing
