#pragma once
// Router construction: everything the router needs to quote and to build swaps, fetched in a
// fixed order at start-up, then three update passes that bring every pool to the chain's state
// before the first request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/retry.h"
#include "core/amms/loader.h"
#include "core/quoters/dexes_selection.h"
#include "core/router/router.h"
#include "core/slippage/token_categories.h"

namespace kestrom::core {

// The primary RPC client's request time-out when the input sets none.
inline constexpr std::chrono::seconds DEFAULT_RPC_TIMEOUT{30};
inline constexpr std::size_t INITIAL_UPDATE_PASSES = 3;

struct RouterNewInput {
  std::optional<std::uint64_t> snapshot_poll_interval_ms;
  MarketCacheKind market_cache_kind;
  std::optional<DexesSelection<Pubkey>> program_id_selection;
  std::string rpc_url;
  std::vector<std::string> secondary_rpc_urls;
  std::optional<std::string> qwex_url;
  std::optional<YellowstoneGrpcConfig> yellowstone_grpc_config;
  std::optional<std::chrono::milliseconds> rpc_timeout;
  std::optional<PubkeySet> filter_markets_with_mints;
  // Threads of the quote pool; 0 counts as 1.
  std::uint64_t thread_pool_size = 1;
  std::uint64_t update_thread_count = 4;
  bool enable_external_amm_loading = false;
  // No lookup tables and no referral token accounts are loaded.
  bool disable_swap_cache_loading = false;
  bool allow_circular_arbitrage = false;
  bool enable_deprecated_indexed_route_maps = false;
  bool enable_new_dexes = false;

  // The referral token accounts are derived under this program from this referral account
  // (deployment values; aggregator/deployment.h holds the defaults).
  Pubkey referral_program_id;
  Pubkey referral_account;

  // The token categories: the remote documents first, then the built-in ones, then an empty
  // list. An absent source counts as failed.
  std::function<boost::asio::awaitable<Result<TokenCategories>>()> fetch_token_categories;
  std::function<Result<TokenCategories>()> default_token_categories;

  // The metrics to keep; when null, new ones are registered in the process registry.
  std::shared_ptr<metrics::ThreadPoolMetrics> thread_pool_metrics;
  std::shared_ptr<metrics::GeyserUpdateMetrics> geyser_update_metrics;

  // Paces the retries of the start-up fetches (tests run them without waiting). The blockhash
  // provider's seeding and 2 s refreshes, which run with the background work, keep the real clock.
  RetryClock* retry_clock = &RetryClock::real();

  RouterNewInput();
};

// The referral token account of `mint`: the address derived from "referral_ata", the referral
// account and the mint under the referral program.
Pubkey referral_token_account(const Pubkey& referral_program_id, const Pubkey& referral_account,
                              const Pubkey& mint);

// Builds the router. Fails when the Clock sysvar cannot be fetched ("Failed to get clock
// account" when the node has none) or decoded, or when loading the markets, the lookup tables,
// the referral token accounts, the mints, the first blockhash or an initial pass fails; the
// token categories fall back without failing. Logs its steps at info under the router's target.
boost::asio::awaitable<Result<Router>> router_new(RouterNewInput input);

}  // namespace kestrom::core
