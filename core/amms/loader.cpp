/*
 * Loads the AMM pools at start-up. load_amms reads a market list from a file, a remote HTTP cache
 * or the market service, drops markets of excluded programs, fetches each market's account in
 * batches and builds a pool for each supported account. Stake-pool routes from load_stakedex_amms
 * join only when the market list names their keys, and a failure there is logged and costs only
 * those routes. Every pool then gets one update from a single batched fetch of all the accounts
 * the pools need, after which the mint filter, the counts per label and the market parameters are
 * computed. Only a failure to get the list, the market accounts or the update accounts fails the
 * whole load.
 */
#include "core/amms/loader.h"

#include <array>
#include <iterator>

#include <fmt/format.h>

#include "base/log.h"
#include "core/amms/registry.h"
#include "core/market_data/orvane_markets.h"
#include "json/error.h"
#include "solana/rpc/http_client.h"
#include "solana/rpc/redacted_url.h"

namespace kestrom::core {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TARGET = LOADER_LOG_TARGET;

// The largest market list a remote cache may answer.
constexpr std::size_t MAX_REMOTE_MARKETS_BYTES = std::size_t{4} << 30;

// The dex labels held back while new dexes are disabled: none at present.
constexpr std::array<std::string_view, 0> NEW_DEX_LABELS{};

// The outer optional stays empty for file and remote sources; the market service sets it, and its
// inner value is empty when no market carried a routing-update time.
struct MarketList {
  std::vector<Market> markets;
  std::optional<std::optional<ServiceTimestamp>> latest_routing_updated_at;
};

// Picks the source by the variant's alternative; anything that is neither a file nor a remote
// cache is read as the market service.
asio::awaitable<Result<MarketList>> fetch_market_list(const MarketCacheKind& kind) {
  if (const auto* file = std::get_if<MarketCacheKind::File>(&kind.source)) {
    auto markets = read_markets_file(file->path);
    if (!markets) {
      // The path is added as context, and the read error underneath is kept, e.g. the "Could not
      // open" seen for a missing file.
      co_return fail(std::move(markets).error().context(
          fmt::format("Could not read markets from {}", file->path.string())));
    }
    co_return MarketList{*std::move(markets), std::nullopt};
  }
  if (const auto* remote = std::get_if<MarketCacheKind::Remote>(&kind.source)) {
    auto markets = co_await fetch_markets_from_remote(*remote);
    if (!markets) co_return fail(std::move(markets).error());
    co_return MarketList{*std::move(markets), std::nullopt};
  }
  const auto& service = std::get<MarketCacheKind::Orvane>(kind.source);
  // This call returns its result directly rather than through co_await.
  auto fetched = fetch_markets_from_orvane(service.url, service.limits);
  if (!fetched) co_return fail(std::move(fetched).error());
  co_return MarketList{std::move(fetched->markets), fetched->latest_routing_updated_at};
}

}  // namespace

// Each keyed account ends in one of three ways: a build error is logged at warn and counted, an
// empty result counts as unsupported, and a built pool is kept in input order. not_built may be
// null, in which case failures are only logged.
std::vector<amm::AmmPtr> amms_from_keyed_accounts(
    const std::vector<amm::KeyedAccount>& keyed_accounts, const amm::AmmContext& context,
    LabelCounts* not_built) {
  std::vector<amm::AmmPtr> amms;
  std::size_t unsupported = 0;
  std::unordered_set<solana::Pubkey> unsupported_owners;
  for (const auto& keyed : keyed_accounts) {
    auto built = amm_from_keyed_account(keyed, context);
    if (!built) {
      KLOG_WARN(LOADER_LOG_TARGET, "Failed to build amm for {}: {}", keyed.key,
                built.error().full_message());
      if (not_built != nullptr) {
        const auto label = label_of_program(keyed.account.owner);
        // A failure is counted under its program's label when the owner is known, otherwise under
        // the owner's base58 key, so no failure goes uncounted.
        ++(*not_built)[label ? std::string(*label) : keyed.account.owner.to_base58()];
      }
      continue;
    }
    if (*built) {
      amms.push_back(std::move(*built));
    } else if (keyed.account.owner != STAKE_POOL_PROGRAM_ID) {
      ++unsupported;
      unsupported_owners.insert(keyed.account.owner);
    }
  }
  KLOG_INFO(LOADER_LOG_TARGET, "Found {} not supported markets for owners: {}", unsupported,
            format_key_set(unsupported_owners));
  return amms;
}

// Without a mint set every pool stays and nothing is logged. With one, a pool is kept only if at
// least two of its reserve mints are in the set: with set {A, B}, reserves {A, B, C} stay and {A,
// C} go.
void filter_amms_by_mints(std::vector<amm::AmmPtr>& amms,
                          const std::optional<std::unordered_set<solana::Pubkey>>& mints) {
  if (!mints) return;
  const auto trades_inside = [&](const amm::Amm& pool) {
    const auto reserve_mints = pool.get_reserve_mints();
    std::size_t inside = 0;
    for (const auto& mint : reserve_mints) inside += mints->contains(mint) ? 1 : 0;
    // Two distinct positions whose mints are both in the set.
    return inside >= 2;
  };
  const auto before = amms.size();
  std::erase_if(amms, [&](const amm::AmmPtr& pool) { return !trades_inside(*pool); });
  // The excluded count is logged even when it is zero.
  KLOG_INFO(LOADER_LOG_TARGET, "Excluded {} AMMs based on filter markets with mints: {}",
            before - amms.size(), format_key_set(*mints));
}

// Only pools whose market is in the map and carries params contribute; params that fail to parse
// are logged at error and skipped without failing the load.
AmmMarketParams collect_amm_market_params(
    const std::vector<amm::AmmPtr>& amms,
    const std::unordered_map<solana::Pubkey, Market>& markets) {
  AmmMarketParams out;
  for (const auto& pool : amms) {
    const auto key = pool->key();
    auto market = markets.find(key);
    if (market == markets.end() || !market->second.params) continue;
    auto params = read_params(*market->second.params);
    if (!params) {
      KLOG_ERROR(LOADER_LOG_TARGET, "Could not parse params: {} for amm {}",
                 params.error().message(), key);
      continue;
    }
    if (params->address_lookup_table_address)
      out.address_lookup_tables.insert_or_assign(key, *params->address_lookup_table_address);
    out.routing_groups->insert(key, params->routing_group);
  }
  return out;
}

// Converts the accounts in order; KESTROM_TRY ends the conversion with the first error, and
// nothing converted before it is returned.
Result<std::vector<amm::KeyedAccount>> keyed_accounts_from_keyed_ui_accounts(
    std::vector<amm::KeyedUiAccount> ui_accounts) {
  std::vector<amm::KeyedAccount> out;
  out.reserve(ui_accounts.size());
  for (auto& ui : ui_accounts)
    out.push_back(KESTROM_TRY(amm::keyed_account_from_keyed_ui_account(ui)));
  return out;
}

// Renders e.g. Exclude({key}) or Include({}), the form the dex selection log line shows.
std::string to_string(const DexesSelection<solana::Pubkey>& selection) {
  const bool include = selection.kind() == DexesSelection<solana::Pubkey>::Kind::Include;
  return fmt::format("{}({})", include ? "Include" : "Exclude", format_key_set(selection.keys()));
}

// out.size() > 1 means an entry is already written, so only later entries get a leading comma.
// {{"Saber", 2}, {"Token Swap", 1}} gives {"Saber": 2, "Token Swap": 1}, and an empty map gives
// {}.
std::string format_label_counts(const LabelCounts& counts) {
  std::string out = "{";
  for (const auto& [label, count] : counts) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("{}: {}", json::debug_quoted(label), count);
  }
  return out + "}";
}

// The URL is redacted once up front and only that form goes into error context, so its path and
// query never appear in a message.
asio::awaitable<Result<std::vector<Market>>> fetch_markets_from_remote(
    const MarketCacheKind::Remote& remote) {
  const std::string shown = solana::rpc::redacted_url(remote.url);
  solana::rpc::HttpClient client;
  auto body =
      co_await solana::rpc::http_get(client, remote.url, remote.timeout, MAX_REMOTE_MARKETS_BYTES);
  if (!body) {
    co_return fail(std::move(body).error().context(
        fmt::format("Could not fetch markets from the market cache {}", shown)));
  }
  // A body that is not a market list fails the load with the decode context rather than giving an
  // empty list.
  auto markets = read_markets(*body);
  if (!markets) {
    co_return fail(std::move(markets).error().context(
        fmt::format("Could not decode the markets of the market cache {}", shown)));
  }
  co_return *std::move(markets);
}

// Runs before any account is fetched, so excluded markets cost no RPC work; the count is logged
// even when it is zero.
void filter_amms_by_dex_selection(std::vector<Market>& markets,
                                  const std::optional<DexesSelection<solana::Pubkey>>& selection) {
  if (!selection) return;
  const auto removed = std::erase_if(
      markets, [&](const Market& market) { return is_program_excluded(*selection, market.owner); });
  KLOG_INFO(TARGET, "Excluded {} AMMs based on dexes id selection: {}", removed,
            to_string(*selection));
}

// One batched fetch of every market key, with no pause between batches. Markets whose account was
// not found are dropped silently, except stake-pool program markets, which are kept with an empty
// account. The result follows the order of the markets.
asio::awaitable<Result<std::vector<amm::KeyedAccount>>> keyed_accounts_from_markets(
    BatchedAccountFetcher& rpc, const std::vector<Market>& markets) {
  std::vector<solana::Pubkey> keys;
  keys.reserve(markets.size());
  for (const auto& market : markets) keys.push_back(market.pubkey);
  auto fetched =
      co_await rpc.get_multiple_accounts_batched(std::move(keys), LOADER_BATCH_SIZE, std::nullopt);
  if (!fetched) co_return fail(std::move(fetched).error().context("Could not fetch the markets"));
  std::vector<amm::KeyedAccount> keyed;
  keyed.reserve(markets.size());
  for (const auto& market : markets) {
    auto account = fetched->accounts.find(market.pubkey);
    if (account != fetched->accounts.end()) {
      keyed.push_back({market.pubkey, account->second, market.params});
    } else if (market.owner == STAKE_POOL_PROGRAM_ID) {
      keyed.push_back({market.pubkey, solana::Account{}, market.params});
    }
  }
  co_return keyed;
}

// Accounts needed by several pools are collected in a set so each is fetched once, with the
// default pause between batches, and every pool is then updated from the same map. Only the fetch
// itself can fail the step.
asio::awaitable<Result<void>> update_loaded_amms(BatchedAccountFetcher& rpc,
                                                 std::vector<amm::AmmPtr>& amms,
                                                 LabelCounts* not_updated) {
  std::unordered_set<solana::Pubkey> key_set;
  for (const auto& pool : amms) {
    for (const auto& key : pool->get_accounts_to_update()) key_set.insert(key);
  }
  KLOG_INFO(TARGET, "updating amms with account_keys.len(): {}", key_set.size());
  auto fetched = co_await rpc.get_multiple_accounts_batched(
      std::vector<solana::Pubkey>(key_set.begin(), key_set.end()), LOADER_BATCH_SIZE,
      BatchedAccountFetcher::DEFAULT_BATCH_PAUSE);
  if (!fetched) {
    co_return fail(std::move(fetched).error().context("Could not fetch the accounts of the amms"));
  }
  // Moves the fetched accounts into the map instead of copying them; fetched is not used
  // afterwards.
  const amm::AccountMap accounts(std::make_move_iterator(fetched->accounts.begin()),
                                 std::make_move_iterator(fetched->accounts.end()));
  for (auto& pool : amms) {
    if (auto updated = pool->update(accounts); !updated) {
      // Kept: a later update may succeed.
      KLOG_WARN(TARGET, "Failed to update {}: {}", pool->key(), updated.error().full_message());
      // A failed pool is counted under its label when not_updated is given.
      if (not_updated != nullptr) ++(*not_updated)[std::string(pool->label())];
    }
  }
  co_return Result<void>{};
}

namespace {

// Steps 6 to 8: the pools of the keyed accounts, then the stake-pool routes the market list
// also lists, then the new-dex gate.
std::vector<amm::AmmPtr> build_pools(const std::vector<amm::KeyedAccount>& keyed_accounts,
                                     std::vector<amm::AmmPtr> stake_routes,
                                     const LoadAmmsOptions& options, LabelCounts& not_built) {
  std::vector<amm::AmmPtr> amms =
      amms_from_keyed_accounts(keyed_accounts, options.context, &not_built);
  // A stake route survives only if its key is among the keyed markets: if 7 routes are built and 2
  // are listed, the warning reads 2 out of 7.
  std::unordered_set<solana::Pubkey> listed;
  for (const auto& keyed : keyed_accounts) listed.insert(keyed.key);
  const std::size_t built = stake_routes.size();
  std::erase_if(stake_routes,
                [&](const amm::AmmPtr& route) { return !listed.contains(route->key()); });
  if (stake_routes.size() != built) {
    KLOG_WARN(TARGET, "Stakedex AMMs where not found in the cache, {} out of {}",
              stake_routes.size(), built);
  }
  // Routes are appended after all the pools, so pools keep their market-list order at the front.
  for (auto& route : stake_routes) amms.push_back(std::move(route));

  if (!options.enable_new_dexes) {
    KLOG_INFO(TARGET, "New dexes are disabled, {} are not loaded",
              fmt::format("[{}]", fmt::join(NEW_DEX_LABELS, ", ")));
  }
  return amms;
}

// Steps 10 to 13: the mint filter, the counts per label and the market parameters; then how
// many markets per label could not be built and how many pools failed their first update.
void finish_loading(LoadedAmms& loaded, std::vector<amm::KeyedAccount>& keyed_accounts,
                    const LoadAmmsOptions& options, const LabelCounts& not_built,
                    const LabelCounts& not_updated) {
  // Runs after the first update; the counts and parameters below cover only the pools this filter
  // keeps.
  filter_amms_by_mints(loaded.amms, options.filter_markets_with_mints);
  KLOG_INFO(TARGET, "Loaded {} amms from market cache", loaded.amms.size());

  for (const auto& pool : loaded.amms) ++loaded.amms_per_label[std::string(pool->label())];
  KLOG_INFO(TARGET, "AMMS per label loaded: {}", format_label_counts(loaded.amms_per_label));
  if (!not_built.empty()) {
    KLOG_WARN(TARGET, "Markets per label whose amm could not be built: {}",
              format_label_counts(not_built));
  }
  if (!not_updated.empty()) {
    KLOG_WARN(TARGET, "AMMS per label whose first update failed: {}",
              format_label_counts(not_updated));
  }

  // Rebuilds a key-to-market map from the keyed accounts, taking the owner from the fetched
  // account and moving each params value out, so keyed_accounts no longer holds params afterwards.
  std::unordered_map<solana::Pubkey, Market> markets;
  for (auto& keyed : keyed_accounts) {
    markets.insert_or_assign(keyed.key,
                             Market{keyed.key, keyed.account.owner, std::move(keyed.params)});
  }
  loaded.market_params = collect_amm_market_params(loaded.amms, markets);
}

}  // namespace

// Steps run in order: get the list, apply the dex selection, key the accounts, load the stake
// routes, build, update, then finish. The first three fetches share rpc, so the market fetch, the
// stake-pool fetch and the update fetch are its first, second and third calls.
asio::awaitable<Result<LoadedAmms>> load_amms(const LoadAmmsOptions& options,
                                              BatchedAccountFetcher& rpc) {
  auto list = co_await fetch_market_list(options.market_source);
  if (!list) co_return fail(std::move(list).error());
  filter_amms_by_dex_selection(list->markets, options.dexes_selection);

  auto keyed_accounts = co_await keyed_accounts_from_markets(rpc, list->markets);
  if (!keyed_accounts) co_return fail(std::move(keyed_accounts).error());
  // The market list is released once its accounts are keyed; only keyed_accounts and the routing
  // time are used after this.
  list->markets = {};
  KLOG_INFO(TARGET, "markets len(): {}", keyed_accounts->size());

  auto stake_routes =
      co_await load_stakedex_amms(rpc, options.context, options.sanctum_lst_list_url);
  if (!stake_routes) {
    KLOG_WARN(TARGET, "Could not initialize stakedex AMMs, LST liquidity will be impacted: {}",
              stake_routes.error().full_message());
    // A stake-route failure becomes an empty route list, so the load continues with the pools
    // alone.
    stake_routes = std::vector<amm::AmmPtr>{};
  }

  LoadedAmms loaded;
  LabelCounts not_built;
  LabelCounts not_updated;
  loaded.amms = build_pools(*keyed_accounts, *std::move(stake_routes), options, not_built);
  // Only a failed fetch ends the load here; pools whose own update fails are counted in
  // not_updated and kept.
  if (auto updated = co_await update_loaded_amms(rpc, loaded.amms, &not_updated); !updated) {
    co_return fail(std::move(updated).error());
  }
  finish_loading(loaded, *keyed_accounts, options, not_built, not_updated);
  // Copied from the list: empty for file and remote sources, set for the market service.
  loaded.latest_routing_updated_at = list->latest_routing_updated_at;
  co_return loaded;
}

}  // namespace kestrom::core
