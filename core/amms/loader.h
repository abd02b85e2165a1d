#pragma once
// The start-up market loader: reads the market list from its source, pairs each market with its
// account, builds and updates the pools, filters them, and collects their market parameters.
// Also the steps it is made of: turning keyed accounts into pool objects, the owner and mint
// filters and the collection of the market parameters beside the pools.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "base/concurrent_map.h"
#include "core/amm_metadata.h"
#include "core/amms/market.h"
#include "core/amms/params.h"
#include "core/amms/stakedex_loader.h"
#include "core/batched_accounts.h"
#include "core/market_data/orvane_settings.h"
#include "core/market_data/service_market.h"
#include "core/quoters/dexes_selection.h"

namespace kestrom::core {

inline constexpr std::string_view LOADER_LOG_TARGET = "kestrom_core::amms::loader";

// Pool labels with a number of markets or pools each.
using LabelCounts = std::map<std::string, std::size_t>;

// Builds a pool for every keyed account whose owner has a constructor, in order. A market whose
// pool cannot be built is logged at warn and counted under its program's label in `not_built`
// (when given); accounts of unsupported owners (other than the stake-pool program, served
// elsewhere) are counted and logged.
std::vector<amm::AmmPtr> amms_from_keyed_accounts(
    const std::vector<amm::KeyedAccount>& keyed_accounts, const amm::AmmContext& context,
    LabelCounts* not_built = nullptr);

// Keeps the pools that trade at least one pair of distinct reserve mints inside `mints`.
// Without a mint set nothing changes and nothing is logged.
void filter_amms_by_mints(std::vector<amm::AmmPtr>& amms,
                          const std::optional<std::unordered_set<solana::Pubkey>>& mints);

struct AmmMarketParams {
  std::unordered_map<solana::Pubkey, solana::Pubkey> address_lookup_tables;
  std::shared_ptr<ConcurrentRoutingGroupMap> routing_groups =
      std::make_shared<ConcurrentRoutingGroupMap>();
};

// Reads each pool's market params; unparsable params are logged and cost the pool its entries.
AmmMarketParams collect_amm_market_params(
    const std::vector<amm::AmmPtr>& amms,
    const std::unordered_map<solana::Pubkey, Market>& markets);

// Converts in order; the first failure fails the whole list.
Result<std::vector<amm::KeyedAccount>> keyed_accounts_from_keyed_ui_accounts(
    std::vector<amm::KeyedUiAccount> ui_accounts);

// A URL answering a JSON array of market records.
struct RemoteMarketCache {
  std::string url;
  // The whole request, connection included; a large list takes a while.
  std::chrono::milliseconds timeout{300'000};
};
// A local file holding such an array.
struct MarketFile {
  std::filesystem::path path;
};
// The market-data service.
struct OrvaneMarketService {
  std::string url;
  OrvaneChannelLimits limits{};
};

// Where the market list comes from.
struct MarketCacheKind {
  using Remote = RemoteMarketCache;
  using File = MarketFile;
  using Orvane = OrvaneMarketService;
  std::variant<Remote, File, Orvane> source;
};

// Markets are fetched and pools updated in batches of this many account keys.
inline constexpr std::size_t LOADER_BATCH_SIZE = 5'000;

struct LoadedAmms {
  std::vector<amm::AmmPtr> amms;
  AmmMarketParams market_params;
  std::map<std::string, std::size_t> amms_per_label;
  // Outer absent: not applicable (a remote or file source). Inner absent: the service's reply held
  // no market with a routing-update time.
  std::optional<std::optional<ServiceTimestamp>> latest_routing_updated_at;
};

struct LoadAmmsOptions {
  std::optional<DexesSelection<solana::Pubkey>> dexes_selection;
  MarketCacheKind market_source;
  amm::AmmContext context;
  std::optional<std::unordered_set<solana::Pubkey>> filter_markets_with_mints;
  bool enable_new_dexes = false;
  // Where the liquid-staking token list of the stake-pool routes is read.
  std::string sanctum_lst_list_url = sanctum_lst_list_url_from_environment();
};

// Turns the market source into live pools. Fails on an unreadable market source or a failed
// account fetch; a bad market costs only that market, a pool whose first update fails is kept.
// `options` and `rpc` must outlive the returned task.
boost::asio::awaitable<Result<LoadedAmms>> load_amms(const LoadAmmsOptions& options,
                                                     BatchedAccountFetcher& rpc);

// The markets of a remote market cache: a GET with a time-out whose answer must have a 2xx
// status. Errors name the URL without its path and query.
boost::asio::awaitable<Result<std::vector<Market>>> fetch_markets_from_remote(
    const MarketCacheKind::Remote& remote);

// Removes, keeping order, the markets whose owner program the selection excludes, and logs how
// many; without a selection nothing happens.
void filter_amms_by_dex_selection(std::vector<Market>& markets,
                                  const std::optional<DexesSelection<solana::Pubkey>>& selection);

// "Include({a, b})" / "Exclude({})".
std::string to_string(const DexesSelection<solana::Pubkey>& selection);

// Each market with its fetched account, in list order. A market without an account is dropped,
// except a stake-pool market, which gets an empty account.
boost::asio::awaitable<Result<std::vector<amm::KeyedAccount>>> keyed_accounts_from_markets(
    BatchedAccountFetcher& rpc, const std::vector<Market>& markets);

// Fetches every account the pools read (each key once) and updates each pool once. A pool whose
// update fails is logged at warn, counted under its label in `not_updated` (when given) and
// kept; a failed fetch fails.
boost::asio::awaitable<Result<void>> update_loaded_amms(BatchedAccountFetcher& rpc,
                                                        std::vector<amm::AmmPtr>& amms,
                                                        LabelCounts* not_updated = nullptr);

// "{"label": n, ...}" in the map's order.
std::string format_label_counts(const LabelCounts& counts);

// "{a, b}": keys in base58, in the collection's own order.
template <class Keys>
std::string format_key_set(const Keys& keys) {
  std::string out = "{";
  bool first = true;
  for (const auto& key : keys) {
    if (!first) out += ", ";
    out += key.to_base58();
    first = false;
  }
  out += "}";
  return out;
}

}  // namespace kestrom::core
