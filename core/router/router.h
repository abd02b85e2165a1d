#pragma once
// The router: the engine's one state record. Every pool and the indexes over it, the shared
// account map the pools update from, the chain clock, the caches swap building reads (lookup
// tables, mints, referral token accounts, recent blockhashes), the token categories and the
// option values of the router's own tasks.
//
// Copies are cheap and all see the same state: the mutable parts sit behind shared handles, the
// plain values are fixed when the router is built. Quote jobs, handlers and background tasks
// each hold a copy.
//
// Pools are `std::shared_ptr<const Amm>` in a sharded map. A reader takes a handle under one
// shard's read lock and quotes without any lock; an update clones the pool, updates the clone
// and publishes it by replacing the map entry, so a reader never waits on a pool update and
// always quotes one whole version of a pool.
//
// A default-built record has empty maps and counters; the handles whose values need start-up
// input (the RPC client, the locked account map and caches, the token categories, the price
// tracker, the blockhash provider) stay null until router construction sets them.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "amm-interface/keyed_account.h"
#include "base/concurrent_map.h"
#include "core/amm_metadata.h"
#include "core/dispatch/quote_multiple_output_mints.h"
#include "core/geyser/geyser_config.h"
#include "core/geyser/geyser_update.h"
#include "core/geyser/subscription_command.h"
#include "core/market_data/orvane_settings.h"
#include "core/mint_repository.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/dexes_selection.h"
#include "core/route/market_information.h"
#include "core/route/token_route_segments.h"
#include "core/router/indexed_route_maps.h"
#include "core/slippage/token_categories.h"
#include "solana/clock.h"
#include "solana/pubkey.h"

namespace kestrom {
template <class T>
class AsyncRwLock;
class AsyncRwMutex;
}  // namespace kestrom

namespace kestrom::metrics {
class GeyserUpdateMetrics;
class ThreadPoolMetrics;
}  // namespace kestrom::metrics

namespace kestrom::solana::rpc {
class RpcClient;
}  // namespace kestrom::solana::rpc

namespace kestrom::core {

struct AddressLookupTableCache;
struct BlockhashProvider;
class DynamicSlippageRangePicker;
class PriceTracker;
class QuotePool;

inline constexpr std::string_view ROUTER_LOG_TARGET = "kestrom_core::router";

// Every live pool by key, and the slot of the last pool update step.
class AmmKeyToAmmMap {
 public:
  AmmMap map;

  // The slot answered to callers as the quotes' context slot; 0 until a step records one.
  std::uint64_t context_slot() const { return context_slot_.load(std::memory_order_relaxed); }
  // Raises the context slot to `slot`. A lower slot, or 0 from a step that fetched nothing,
  // leaves it unchanged: the context slot never goes back.
  void record_context_slot(std::uint64_t slot);

 private:
  std::atomic<std::uint64_t> context_slot_{0};
};

// Account key -> the pools that read the account; its key set is what an update pass fetches.
using AccountKeyToAmmKeysMap = ConcurrentMap<Pubkey, PubkeySet>;
// Pool key -> the accounts the pool reads.
using AmmKeyToAccountKeysMap = ConcurrentMap<Pubkey, PubkeySet>;

// Account key -> the slot its stored state was read at.
using AccountSlotMap = std::unordered_map<Pubkey, std::uint64_t>;

// A new lock for the writers of the pool set.
std::shared_ptr<AsyncRwMutex> new_market_change_lock();

struct Router {
  // Option values, fixed at construction.
  std::optional<std::uint64_t> snapshot_poll_interval_ms;
  std::uint64_t update_thread_count = 0;
  bool enable_external_amm_loading = false;
  bool allow_circular_arbitrage = false;
  bool enable_new_dexes = false;
  // Present only when the markets come from the market-data service.
  std::optional<OrvaneClientSettings> orvane_client_settings;
  // Filters markets added at run time; none selects every program.
  std::optional<DexesSelection<Pubkey>> program_id_selection;
  // The real-time slippage service, when one is configured.
  std::optional<std::string> qwex_url;
  // The geyser account feed; none runs the poll mode.
  std::optional<YellowstoneGrpcConfig> yellowstone_grpc_config;

  // The primary RPC client.
  std::shared_ptr<solana::rpc::RpcClient> rpc_client;
  std::shared_ptr<AmmKeyToAmmMap> amm_key_to_amm_map = std::make_shared<AmmKeyToAmmMap>();
  std::shared_ptr<AmmMetadataMap> amm_key_to_amm_metadata_map = std::make_shared<AmmMetadataMap>();
  // Empty when swap cache loading is off.
  std::shared_ptr<AsyncRwLock<AddressLookupTableCache>> address_lookup_table_cache;
  std::shared_ptr<MintRepository> mint_repository = std::make_shared<MintRepository>();
  std::shared_ptr<TokenRouteSegments> token_route_segments = std::make_shared<TokenRouteSegments>();
  std::shared_ptr<AccountKeyToAmmKeysMap> account_key_to_amm_keys_map =
      std::make_shared<AccountKeyToAmmKeysMap>();
  std::shared_ptr<AmmKeyToAccountKeysMap> amm_key_to_account_keys_map =
      std::make_shared<AmmKeyToAccountKeysMap>();
  // The latest state of every fetched pool account.
  std::shared_ptr<AsyncRwLock<amm::AccountMap>> key_to_account_map;
  // The slot at which each entry of `key_to_account_map` was read, so that a writer of accounts
  // fetched earlier does not put them over newer ones. Used only under that map's write lock.
  std::shared_ptr<AccountSlotMap> key_to_account_slot_map = std::make_shared<AccountSlotMap>();
  std::shared_ptr<PriceTracker> price_tracker;
  std::shared_ptr<AsyncRwLock<TokenCategories>> token_categories;
  std::shared_ptr<BlockhashProvider> blockhash_provider;
  // The distinct labels of the pools loaded at start-up.
  std::unordered_set<std::string> loaded_amm_labels;
  // Program id (base58) -> pool label of the loaded exchanges.
  std::unordered_map<std::string, std::string> program_id_to_label;
  // Mint -> its referral token account; empty when swap cache loading is off.
  std::unordered_map<Pubkey, Pubkey> referral_token_accounts;
  // Null unless the deprecated indexed route maps are enabled.
  std::shared_ptr<const IndexedRouteMaps> indexed_route_maps;
  std::shared_ptr<GeyserStreamSlots> geyser_stream_slots = std::make_shared<GeyserStreamSlots>();
  std::uint64_t geyser_stream_count = GEYSER_STREAM_COUNT;
  // Changes of the accounts the geyser feed covers; without a receiver (poll mode) nothing is
  // sent. Copies of the router share the channel.
  SubscriptionCommandSender subscription_command_sender{SUBSCRIPTION_CHANNEL_CAPACITY};
  std::shared_ptr<DynamicSlippageRangePicker> dynamic_slippage_range_picker;
  // The chain clock every pool reads.
  amm::ClockRef clock_ref;
  // Mint -> its base58 text, filled on demand.
  std::shared_ptr<MintTextCache> quote_multiple_context = std::make_shared<MintTextCache>();
  // The threads quote jobs run on; null until router construction starts them.
  std::shared_ptr<QuotePool> thread_pool;
  std::shared_ptr<std::atomic<std::uint64_t>> running_quote_count =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> last_quote_unix_timestamp =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // The quote pool's waiting and running jobs and their longest wait; null until router
  // construction registers them.
  std::shared_ptr<metrics::ThreadPoolMetrics> thread_pool_metrics;
  // Timings of the update passes; null until router construction registers them.
  std::shared_ptr<metrics::GeyserUpdateMetrics> geyser_update_metrics;
  // What the real-time slippage service reports per pool.
  std::shared_ptr<MarketInformationStore> route_search_maps =
      std::make_shared<MarketInformationStore>();
  // Pools added at run time must pass this mint filter when it is set.
  std::optional<PubkeySet> filter_markets_with_mints;
  // Taken exclusively by whatever adds or removes markets, so that one change runs at a time
  // (the market-data client and the hot-add route may call at once); readers never take it.
  std::shared_ptr<AsyncRwMutex> market_change_lock = new_market_change_lock();

  // Stores the five clock values, one store each: a pool reading between two stores may see a
  // mix of old and new values.
  void update_clock(const solana::Clock& clock) const;
};

}  // namespace kestrom::core
