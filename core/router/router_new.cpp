/*
 * Builds a ready router from start-up input through a chain of awaited fetches, and returns each
 * failure at once as the coroutine's error. The primary client serves the clock, the markets, the
 * lookup tables, the referral accounts and the mints. A separate client at finalized commitment
 * seeds the blockhash provider. The fetched clock becomes the clock handle that goes to market
 * loading and then into the router. The batched fetcher built for market loading is reused by the
 * initial update passes, which run only after every router field is set, and prices are computed
 * last from the updated pools.
 */
#include "core/router/router_new.h"

#include <memory>
#include <string_view>
#include <utility>

#include "aggregator/deployment.h"
#include "base/async_rw_lock.h"
#include "base/log.h"
#include "common/client_extension.h"
#include "core/metrics/thread_pool_metrics.h"
#include "core/metrics/update_metrics.h"
#include "core/price_tracker.h"
#include "core/router/address_lookup_table_cache.h"
#include "core/router/quote_task.h"
#include "core/router/router_setup.h"
#include "core/router/update_pass.h"
#include "core/slippage/dynamic_slippage_range_picker.h"
#include "core/swap_transaction/blockhash_provider.h"
#include "solana/clock.h"
#include "solana/program_ids.h"
#include "solana/rpc/http_sender.h"

// g++ 12 takes the coroutine frames' own operator new and delete, inlined here, for a mismatched
// pair (a false positive of -Wmismatched-new-delete on coroutines with by-value parameters).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::core {

namespace {

using solana::rpc::Commitment;
using solana::rpc::RpcClient;

// Unwraps three layers: a failed RPC call passes its error through, an absent account value means
// the node has no clock account, and a failed inner value or a failed decode both carry the
// sysvar's context.
boost::asio::awaitable<Result<solana::Clock>> fetch_clock(RpcClient& client) {
  solana::rpc::RpcAccountInfoConfig config;
  config.encoding = "base64+zstd";
  auto answer = co_await client.get_account_with_config(solana::SYSVAR_CLOCK_ID, config);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!answer->value) co_return fail("Failed to get clock account");
  if (!*answer->value) {
    co_return fail(
        std::move(answer->value->error()).context("Failed to deserialize sysvar::clock::ID"));
  }
  auto clock = solana::Clock::from_account_data((*answer->value)->data);
  if (!clock) {
    co_return fail(std::move(clock.error()).context("Failed to deserialize sysvar::clock::ID"));
  }
  co_return *clock;
}

// Each source is tried only when set, and a source that returns no value falls through to the
// next, so a failure here never fails construction.
boost::asio::awaitable<TokenCategories> load_token_categories(const RouterNewInput& input) {
  if (input.fetch_token_categories) {
    if (auto fetched = co_await input.fetch_token_categories()) co_return std::move(*fetched);
  }
  if (input.default_token_categories) {
    if (auto defaults = input.default_token_categories()) co_return std::move(*defaults);
  }
  // An empty list; per the tests its default range is DEFAULT_SLIPPAGE_RANGE.
  co_return TokenCategories{};
}

// Every mint named by a category: categories in order, each one's mints in order, repeats kept.
std::vector<Pubkey> category_mints(const TokenCategories& categories) {
  std::vector<Pubkey> mints;
  for (const TokenCategory& category : categories.categories) {
    // Repeats survive here: categories {A, B} and {C, A} give A, B, C, A.
    mints.insert(mints.end(), category.mints.begin(), category.mints.end());
  }
  return mints;
}

// Derives one referral address per distinct mint, fetches them all in chunks and keeps only the
// mints whose address the node returned; with mints A, B, C, A and only A's account on chain, the
// result is {A: its address}.
boost::asio::awaitable<Result<std::unordered_map<Pubkey, Pubkey>>> load_referral_token_accounts(
    RpcClient& client, const RouterNewInput& input, const std::vector<Pubkey>& mints) {
  std::unordered_map<Pubkey, Pubkey> candidates;
  std::vector<Pubkey> addresses;
  for (const Pubkey& mint : mints) {
    // Repeated mints are skipped, so each address is requested once.
    if (candidates.contains(mint)) continue;
    const Pubkey address =
        referral_token_account(input.referral_program_id, input.referral_account, mint);
    candidates.emplace(mint, address);
    addresses.push_back(address);
  }
  std::unordered_map<Pubkey, Pubkey> found;
  // With no mints nothing is requested and the log reports 0.
  if (!addresses.empty()) {
    auto fetched =
        co_await common::get_multiple_accounts_chunked(client, addresses, *input.retry_clock);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    for (const auto& [mint, address] : candidates) {
      // An address absent from the answer has no account and is dropped.
      if (fetched->accounts.contains(address)) found.emplace(mint, address);
    }
  }
  KLOG_INFO(ROUTER_LOG_TARGET, "Fetched {} referral token accounts", found.size());
  co_return found;
}

}  // namespace

// The referral keys default to the deployment's values; callers may overwrite them.
RouterNewInput::RouterNewInput()
    : referral_program_id(aggregator::referral_program_id()),
      referral_account(aggregator::aggregator_referral_account()) {}

Pubkey referral_token_account(const Pubkey& referral_program_id, const Pubkey& referral_account,
                              const Pubkey& mint) {
  static constexpr std::string_view SEED = "referral_ata";
  // Views the literal's bytes without copying; the static view keeps them alive for the
  // derivation.
  const auto seed = std::span(reinterpret_cast<const std::uint8_t*>(SEED.data()), SEED.size());
  // The seeds are the tag, the referral account and the mint, in that order; only the address of
  // the returned pair is kept.
  return Pubkey::find_program_address({seed, referral_account.bytes(), mint.bytes()},
                                      referral_program_id)
      .first;
}

// The input is taken by value, so its callbacks and settings live in the coroutine frame.
boost::asio::awaitable<Result<Router>> router_new(RouterNewInput input) {
  // 1. The primary client.
  solana::rpc::HttpSenderOptions rpc_options;
  rpc_options.timeout = input.rpc_timeout.value_or(DEFAULT_RPC_TIMEOUT);
  std::shared_ptr<RpcClient> rpc_client =
      RpcClient::new_http(input.rpc_url, Commitment::Processed, rpc_options);

  // 2. The chain clock, before anything reads it.
  auto clock = co_await fetch_clock(*rpc_client);
  if (!clock) co_return std::unexpected(std::move(clock.error()));
  // Built once from the fetched clock; the same value goes to the markets' context and, at step
  // 14, into the router.
  amm::ClockRef clock_ref = amm::clock_ref_from_clock(*clock);

  // 3. The markets.
  LoadAmmsOptions load_options;
  load_options.dexes_selection = input.program_id_selection;
  load_options.market_source = input.market_cache_kind;
  load_options.context = amm::AmmContext{clock_ref};
  if (input.filter_markets_with_mints) {
    load_options.filter_markets_with_mints.emplace(input.filter_markets_with_mints->begin(),
                                                   input.filter_markets_with_mints->end());
  }
  load_options.enable_new_dexes = input.enable_new_dexes;
  // Kept for step 15, where the same fetcher drives the initial passes.
  common::RpcBatchedAccountFetcher fetcher(rpc_client);
  auto loaded = co_await load_amms(load_options, fetcher);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));

  // 4. The lookup tables.
  const MarketToLookupTable& market_to_lookup_table = loaded->market_params.address_lookup_tables;
  AddressLookupTableCache lookup_tables;
  // When disabled, lookup_tables stays default-built and is still wrapped at step 14, so the
  // router's cache is empty rather than null.
  if (!input.disable_swap_cache_loading) {
    auto cache = co_await load_address_lookup_table_cache(*rpc_client, market_to_lookup_table,
                                                          *input.retry_clock);
    if (!cache) co_return std::unexpected(std::move(cache.error()));
    lookup_tables = std::move(*cache);
  }
  // 5.
  KLOG_INFO(ROUTER_LOG_TARGET, "{} amms for {} lookup tables", loaded->amms.size(),
            market_to_lookup_table.size());

  // 6. and 7. The token categories and every mint they name.
  TokenCategories token_categories = co_await load_token_categories(input);
  // Computed here because step 9 needs it and token_categories is moved into the router at step
  // 14.
  const std::vector<Pubkey> categorised_mints = category_mints(token_categories);

  // 8. The indexes.
  Router router;
  for (const auto& amm : loaded->amms) {
    // emplace keeps the first entry, so when several pools share one program the first pool's
    // label stays.
    router.loaded_amm_labels.emplace(amm->label());
    router.program_id_to_label.emplace(amm->program_id().to_base58(), std::string(amm->label()));
  }
  std::vector<amm::SharedAmm> pools;
  pools.reserve(loaded->amms.size());
  // Moves each pool out of the loaded list, so the labels above must be read first.
  for (auto& amm : loaded->amms) pools.emplace_back(std::move(amm));
  RouterIndexes indexes =
      compute_router_indexes(std::move(pools), input.enable_deprecated_indexed_route_maps,
                             *loaded->market_params.routing_groups);

  // 9. The referral token accounts.
  if (!input.disable_swap_cache_loading) {
    auto referrals = co_await load_referral_token_accounts(*rpc_client, input, categorised_mints);
    if (!referrals) co_return std::unexpected(std::move(referrals.error()));
    router.referral_token_accounts = std::move(*referrals);
  }

  // 10. The mints.
  KLOG_INFO(ROUTER_LOG_TARGET, "Fetching {} mints...", indexes.mints.size());
  // The mint set comes from the indexes, so this step must follow step 8.
  auto mints = co_await fetch_mints_into_repository(*rpc_client, indexes.mints, *input.retry_clock);
  if (!mints) co_return std::unexpected(std::move(mints.error()));
  std::shared_ptr<MintRepository> mint_repository = std::move(*mints);
  KLOG_INFO(ROUTER_LOG_TARGET, "Fetched {} mints into the mint repository", mint_repository->len());

  // 11. and 12.
  auto picker = std::make_shared<DynamicSlippageRangePicker>(token_categories);
  // Takes its decimals from the repository just filled; the tests expect one decimals entry per
  // mint.
  auto price_tracker = std::make_shared<PriceTracker>(mint_repository->decimals_map());

  // 13. The blockhash provider, seeded with the latest blockhash.
  auto blockhash_provider = std::make_shared<BlockhashProvider>();
  // Built from the primary URL and the secondary ones.
  blockhash_provider->clients = blockhash_rpc_clients(input.rpc_url, input.secondary_rpc_urls);
  solana::rpc::HttpSenderOptions blockhash_options;
  blockhash_options.timeout = BLOCKHASH_REQUEST_TIMEOUT;
  // A separate client at finalized commitment with its own time-out, apart from the
  // processed-commitment primary.
  blockhash_provider->primary =
      RpcClient::new_http(input.rpc_url, Commitment::Finalized, blockhash_options);
  // The seed fetch is paced by the input's retry clock; a lasting failure ends construction with
  // the last error.
  auto blockhashes = co_await new_slot_to_blockhash_and_block_height(*blockhash_provider->primary,
                                                                     *input.retry_clock);
  if (!blockhashes) co_return std::unexpected(std::move(blockhashes.error()));
  blockhash_provider->map = std::move(*blockhashes);

  // 14. The record.
  router.snapshot_poll_interval_ms = input.snapshot_poll_interval_ms;
  router.update_thread_count = input.update_thread_count;
  router.enable_external_amm_loading = input.enable_external_amm_loading;
  router.allow_circular_arbitrage = input.allow_circular_arbitrage;
  router.enable_new_dexes = input.enable_new_dexes;
  // Set only when the loader reported a routing timestamp and the market source is the market-data
  // service; a file source leaves it empty.
  if (loaded->latest_routing_updated_at) {
    if (const auto* orvane =
            std::get_if<MarketCacheKind::Orvane>(&input.market_cache_kind.source)) {
      router.orvane_client_settings =
          OrvaneClientSettings{orvane->url, *loaded->latest_routing_updated_at, orvane->limits};
    }
  }
  router.program_id_selection = input.program_id_selection;
  router.qwex_url = input.qwex_url;
  router.yellowstone_grpc_config = input.yellowstone_grpc_config;
  router.rpc_client = rpc_client;
  router.amm_key_to_amm_map = std::move(indexes.amm_key_to_amm_map);
  router.amm_key_to_amm_metadata_map = std::move(indexes.amm_key_to_amm_metadata_map);
  router.address_lookup_table_cache =
      std::make_shared<AsyncRwLock<AddressLookupTableCache>>(std::move(lookup_tables));
  router.mint_repository = std::move(mint_repository);
  router.token_route_segments = std::move(indexes.token_route_segments);
  router.account_key_to_amm_keys_map = std::move(indexes.account_key_to_amm_keys_map);
  router.amm_key_to_account_keys_map = std::move(indexes.amm_key_to_account_keys_map);
  // Starts empty; the update passes fill it.
  router.key_to_account_map = std::make_shared<AsyncRwLock<amm::AccountMap>>();
  router.price_tracker = std::move(price_tracker);
  router.token_categories =
      std::make_shared<AsyncRwLock<TokenCategories>>(std::move(token_categories));
  router.blockhash_provider = std::move(blockhash_provider);
  router.indexed_route_maps = std::move(indexes.indexed_route_maps);
  router.dynamic_slippage_range_picker = std::move(picker);
  router.clock_ref = clock_ref;
  // The tests show that a size of 0 gives one thread.
  router.thread_pool = std::make_shared<QuotePool>(input.thread_pool_size);
  router.filter_markets_with_mints = input.filter_markets_with_mints;
  router.thread_pool_metrics =
      input.thread_pool_metrics ? input.thread_pool_metrics : metrics::new_thread_pool_metrics();
  router.geyser_update_metrics = input.geyser_update_metrics ? input.geyser_update_metrics
                                                             : metrics::new_geyser_update_metrics();

  // 15. Three passes: the first fetches every account, the next two only those pools started to
  // read meanwhile.
  for (std::size_t pass = 1; pass <= INITIAL_UPDATE_PASSES; ++pass) {
    KLOG_INFO(ROUTER_LOG_TARGET, "Perform initial update #{}", pass);
    // Runs only once the router is complete, because a pass fills its account map and updates its
    // pools; any failed pass ends construction.
    auto updated = co_await router_update_amms(router, true, fetcher);
    if (!updated) co_return std::unexpected(std::move(updated.error()));
  }

  // 16. The first prices, through the categorised mints.
  PubkeySet intermediate_tokens;
  {
    // The read guard lives only in this block, so the set is copied and the lock is released
    // before prices are computed.
    auto intermediate = co_await router.dynamic_slippage_range_picker->intermediate_tokens.read();
    intermediate_tokens = intermediate->intermediate_tokens;
  }
  // Not awaited: the pointers into the router's maps and into the local set stay valid for the
  // whole call.
  update_prices(*router.price_tracker,
                PriceSource{PriceSource::Compute{
                    &router.amm_key_to_amm_map->map, router.amm_key_to_amm_metadata_map.get(),
                    router.token_route_segments.get(), &intermediate_tokens}});
  co_return router;
}

}  // namespace kestrom::core
