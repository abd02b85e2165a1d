/*
 * Applies a batch of market changes to a running router: markets with a routing group are added or
 * have their group refreshed, and markets of RoutingGroup::NotUsed lose their pools. add_markets
 * and remove_markets each hold the router's market-change lock through MarketChangeGuard for the
 * whole call, so only one change runs at a time. In add_markets the add branch runs before the
 * remove branch. The add branch fetches the new markets' accounts, builds pools concurrently via
 * add_all, and loads missing mints and lookup tables. It then publishes metadata, pools, account
 * indexes, route segments and account data, in that order. Removal goes route segments, account
 * index, metadata, pool map, then a second account-index sweep.
 */
#include "core/router/add_markets.h"

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async_rw_lock.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "common/client_extension.h"
#include "core/amms/add_market.h"
#include "core/amms/loader.h"
#include "core/price_tracker.h"
#include "core/router/address_lookup_table_cache.h"
#include "core/router/router_setup.h"

// g++ 12 takes the coroutine frames' own operator new and delete, inlined here, for a mismatched
// pair (a false positive of -Wmismatched-new-delete on coroutines with by-value parameters).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::core {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Holds the router's market-change lock for one scope.
class MarketChangeGuard {
 public:
  // Takes the lock without suspending when it is free and awaits async_lock only when it is
  // contended; the returned guard owns the unlock.
  static asio::awaitable<MarketChangeGuard> acquire(AsyncRwMutex& mutex) {
    if (!mutex.try_lock()) co_await mutex.async_lock();
    co_return MarketChangeGuard(&mutex);
  }
  // Nulls the source's pointer so that only one guard unlocks; a moved-from guard's destructor
  // does nothing. The move is needed because acquire hands the guard out through co_return.
  MarketChangeGuard(MarketChangeGuard&& other) noexcept
      : mutex_(std::exchange(other.mutex_, nullptr)) {}
  // With assignment deleted, a held guard cannot be overwritten, so its lock cannot be released
  // early or replaced by another one.
  MarketChangeGuard& operator=(MarketChangeGuard&&) = delete;
  // Unlocks at scope end, including when the caller's coroutine exits early through an error
  // co_return.
  ~MarketChangeGuard() {
    if (mutex_ != nullptr) mutex_->unlock();
  }

 private:
  // Private, so every guard comes from acquire and holds a lock it actually took.
  explicit MarketChangeGuard(AsyncRwMutex* mutex) : mutex_(mutex) {}
  // Null only after being moved from.
  AsyncRwMutex* mutex_;
};

// "[a, b]": base58 keys.
template <class Keys>
std::string key_list(const Keys& keys) {
  // For example, keys A and B give "[A, B]", and no keys give "[]".
  std::string out = "[";
  bool first = true;
  for (const auto& key : keys) {
    if (!first) out += ", ";
    out += key.to_base58();
    first = false;
  }
  return out + "]";
}

// "[\"a\", \"b\"]": texts in double quotes.
std::string quoted_list(const std::vector<std::string>& texts) {
  // For example, {"a", "b"} gives ["a", "b"] with each text quoted, and an empty vector gives
  // "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + texts[i] + '"';
  }
  return out + "]";
}

// An account with the slot it was read at.
struct SlottedAccount {
  solana::Account account;
  // A freshly try_emplace'd entry in add_new_markets is always overwritten, so this default never
  // decides between two reads.
  std::uint64_t slot = 0;
};

// Runs add_market for every market at once and returns the outcomes in market order.
asio::awaitable<std::vector<AddMarketOutcome>> add_all(const Router& router,
                                                       const std::vector<ServiceMarket>& markets,
                                                       const common::FetchedAccounts& fetched,
                                                       BatchedAccountFetcher& rpc) {
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Child tasks are spawned on the caller's executor.
  const auto executor = co_await asio::this_coro::executor;
  // Shared by the completion handlers and this coroutine. Each handler writes only index i, so no
  // two handlers touch the same slot.
  auto outcomes = std::make_shared<std::vector<AddMarketOutcome>>(markets.size());
  // The capacity equals the number of sends, so each try_send finds room even before the receive
  // loop starts. For example, 3 markets give capacity 3, 3 sends and 3 receives.
  auto done = std::make_shared<Done>(executor, markets.size());
  for (std::size_t i = 0; i < markets.size(); ++i) {
    // Stays empty when the batched fetch returned nothing for this key; add_market then gets
    // std::nullopt.
    std::optional<solana::Account> account;
    if (auto it = fetched.accounts.find(markets[i].pubkey); it != fetched.accounts.end()) {
      account = it->second;
    }
    asio::co_spawn(executor,
                   add_market(markets[i], std::move(account), fetched.context_slot, rpc,
                              amm::AmmContext{router.clock_ref}),
                   [outcomes, done, i](std::exception_ptr error, AddMarketOutcome outcome) {
                     // When add_market throws, slot i keeps its default-constructed outcome. A
                     // signal is still sent so that the receive count below completes.
                     if (!error) (*outcomes)[i] = std::move(outcome);
                     (void)done->try_send(boost::system::error_code{});
                   });
  }
  // Exactly one receive per spawned task, so every handler has finished writing before the
  // outcomes are moved out.
  for (std::size_t i = 0; i < markets.size(); ++i) {
    co_await done->async_receive(asio::use_awaitable);
  }
  co_return std::move(*outcomes);
}

// Takes the pools out of the account index: accounts no other pool reads are dropped and, with
// an account stream running, unsubscribed. The pools' own entries stay for a later sweep.
void unlink_removed_pools(const Router& router, const std::vector<Pubkey>& amm_keys) {
  // Collects only accounts whose reader set this call emptied.
  PubkeySet accounts_to_drop;
  for (const Pubkey& amm_key : amm_keys) {
    // For each account the pool reads, removes the pool from that account's reader set.
    router.amm_key_to_account_keys_map->read(amm_key, [&](const PubkeySet& account_keys) {
      for (const Pubkey& account_key : account_keys) {
        router.account_key_to_amm_keys_map->modify(account_key, [&](PubkeySet& readers) {
          // An account qualifies only if this pool was in its set and was its last reader. For
          // example, a shared account read by p and q becomes {q} when p goes and stays indexed.
          if (readers.erase(amm_key) > 0 && readers.empty()) accounts_to_drop.insert(account_key);
        });
      }
    });
  }
  for (const Pubkey& account_key : accounts_to_drop) {
    // Dropped only while still unread: a pool added meanwhile may read it again.
    router.account_key_to_amm_keys_map->erase_if(account_key,
                                                 [](const PubkeySet& s) { return s.empty(); });
  }
  // Sends only when a stream receiver is subscribed and there is something to drop.
  if (router.subscription_command_sender.receiver_count() > 0 && !accounts_to_drop.empty()) {
    router.subscription_command_sender.send(
        RemoveAccounts{std::vector<Pubkey>(accounts_to_drop.begin(), accounts_to_drop.end())});
  }
}

// The caller must already hold the market-change lock.
asio::awaitable<void> remove_markets_locked(const Router& router,
                                            const std::vector<ServiceMarket>& markets) {
  const auto start = Clock::now();
  std::vector<amm::SharedAmm> removed;
  for (const ServiceMarket& market : markets) {
    // The entry must exist and hold a non-null pool; otherwise the market is only warned about.
    if (auto pool = router.amm_key_to_amm_map->map.get(market.pubkey); pool && *pool) {
      removed.push_back(*pool);
    } else {
      KLOG_WARN(ROUTER_LOG_TARGET, "Market {} not found, not needed to be removed",
                market.pubkey.to_base58());
    }
  }
  // If no market was known, nothing is logged beyond the warnings and no map changes.
  if (removed.empty()) co_return;
  std::vector<Pubkey> keys;
  keys.reserve(removed.size());
  // Keys come from the pools themselves, not from the market records.
  for (const auto& pool : removed) keys.push_back(pool->key());
  KLOG_INFO(ROUTER_LOG_TARGET, "Removing {} markets: {}", keys.size(), key_list(keys));

  KLOG_INFO(ROUTER_LOG_TARGET, "Removing amms from token route segments");
  // Route segments go first, so a quote stops reaching these pools before their other entries are
  // removed.
  remove_amms_from_token_route_segments(*router.token_route_segments, removed);
  KLOG_INFO(ROUTER_LOG_TARGET, "Removed amms from token route segments");

  KLOG_INFO(ROUTER_LOG_TARGET, "Removing amms from amm_key_to_amm_map");
  // The first sweep runs while the pools are still in the pool map.
  unlink_removed_pools(router, keys);

  KLOG_INFO(ROUTER_LOG_TARGET, "Removing amms from amm_key_to_amm_metadata_map");
  for (const Pubkey& amm_key : keys) router.amm_key_to_amm_metadata_map->erase(amm_key);
  KLOG_INFO(ROUTER_LOG_TARGET, "Removed amms from amm_key_to_amm_metadata_map");

  for (const Pubkey& amm_key : keys) router.amm_key_to_amm_map->map.erase(amm_key);
  // An update step that held one of these pools while the accounts above were unlinked may have
  // linked accounts it started to read; it links only while the pool is in the map, so once the
  // pools are gone a second sweep finds every such link and nothing can add one afterwards.
  unlink_removed_pools(router, keys);
  // A pool's own account list is erased last, because both sweeps read it.
  for (const Pubkey& amm_key : keys) router.amm_key_to_account_keys_map->erase(amm_key);
  KLOG_INFO(ROUTER_LOG_TARGET, "Removed {} markets in {}", keys.size(),
            duration_text(Clock::now() - start));
}

// The add branch: new markets become pools, known ones get their routing group.
asio::awaitable<Result<std::vector<ServiceMarket>>> add_new_markets(
    const Router& router, std::vector<ServiceMarket> to_add, RetryClock& clock) {
  const auto start = Clock::now();
  std::vector<ServiceMarket> new_markets;
  std::vector<ServiceMarket> known_markets;
  std::vector<amm::SharedAmm> known_pools;
  // Partitions by presence of a non-null pool. The entries of to_add are moved from.
  for (ServiceMarket& market : to_add) {
    if (auto pool = router.amm_key_to_amm_map->map.get(market.pubkey); pool && *pool) {
      known_pools.push_back(*pool);
      known_markets.push_back(std::move(market));
    } else {
      new_markets.push_back(std::move(market));
    }
  }
  std::vector<Pubkey> excluded;
  // The program-id selection filters only new markets; known markets still get their group
  // refreshed.
  if (router.program_id_selection) {
    retain_markets(new_markets, *router.program_id_selection, excluded);
  }
  KLOG_INFO(ROUTER_LOG_TARGET, "Adding {} new markets, {} existing markets", new_markets.size(),
            known_markets.size());
  // Addresses are listed only for 1 to 9 new markets.
  if (!new_markets.empty() && new_markets.size() < 10) {
    std::vector<Pubkey> keys;
    for (const auto& market : new_markets) keys.push_back(market.pubkey);
    KLOG_INFO(ROUTER_LOG_TARGET, "Add new markets addresses: {}", key_list(keys));
  }
  if (!excluded.empty()) {
    KLOG_INFO(ROUTER_LOG_TARGET, "Excluded market addresses based on program id selection: {}",
              key_list(excluded));
  }

  // markets_left is returned to the caller; built owns the freshly built pools until they are
  // shared.
  std::vector<ServiceMarket> markets_left;
  std::vector<amm::AmmPtr> built;
  std::vector<ServiceMarket> added_markets;
  std::unordered_map<Pubkey, SlottedAccount> fetched_accounts;
  if (!new_markets.empty()) {
    std::vector<Pubkey> keys;
    keys.reserve(new_markets.size());
    for (const auto& market : new_markets) keys.push_back(market.pubkey);
    // One chunked fetch of every new market account, with retries paced by clock. On failure the
    // call returns before any map changes.
    auto fetched = co_await common::get_multiple_accounts_chunked_with_timeout(
        *router.rpc_client, keys, std::nullopt, clock);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));

    // Used by add_market for any further fetches a pool needs.
    common::RpcBatchedAccountFetcher rpc(router.rpc_client);
    std::vector<AddMarketOutcome> outcomes = co_await add_all(router, new_markets, *fetched, rpc);
    for (AddMarketOutcome& outcome : outcomes) {
      // An outcome may contribute any combination of a pool, an added market, a retry and
      // accounts.
      if (outcome.pool) built.push_back(std::move(outcome.pool));
      if (outcome.added) added_markets.push_back(std::move(*outcome.added));
      if (outcome.retry) markets_left.push_back(std::move(*outcome.retry));
      if (outcome.accounts) {
        // Pools that share an account may have read it at different slots: the latest read
        // stays (a later outcome's on a tie).
        for (auto& [key, account] : *outcome.accounts) {
          auto [it, inserted] = fetched_accounts.try_emplace(key);
          // For example, reads at slot 10 then slot 12 keep 12, and reads at 12 then 10 also keep
          // 12.
          if (inserted || it->second.slot <= outcome.accounts_slot) {
            it->second = SlottedAccount{std::move(account), outcome.accounts_slot};
          }
        }
      }
    }
    // Filters the built pools by the configured mints before anything is published.
    if (router.filter_markets_with_mints) {
      filter_amms_by_mints(built,
                           std::unordered_set<Pubkey>(router.filter_markets_with_mints->begin(),
                                                      router.filter_markets_with_mints->end()));
    }
  }
  std::vector<amm::SharedAmm> new_pools;
  new_pools.reserve(built.size());
  for (auto& pool : built) new_pools.emplace_back(std::move(pool));

  // A re-added known market takes its routing group even when nothing new came of the batch.
  auto refresh_known = [&] {
    for (const ServiceMarket& market : known_markets) {
      router.amm_key_to_amm_metadata_map->modify(market.pubkey, [&](AmmMetadata& metadata) {
        metadata.routing_group = market.routing_group;
      });
    }
  };
  // With no new pools, nothing is loaded: known groups are refreshed, known pools are re-inserted
  // into the route segments, and retries are returned.
  if (new_pools.empty()) {
    refresh_known();
    insert_amms_into_token_route_segments(*router.token_route_segments, known_pools, true);
    co_return markets_left;
  }

  // The mints not known yet, the indexes of the new pools and the lookup tables named.
  PubkeySet mint_set;
  // Collects only mints the repository lacks; duplicates shared across pools collapse in the set.
  for (const auto& pool : new_pools) {
    for (const Pubkey& mint : pool->get_reserve_mints()) {
      if (!router.mint_repository->contains(mint)) mint_set.insert(mint);
    }
  }
  // These indexes are built locally and merged into the router's maps only at publication.
  std::unordered_map<Pubkey, PubkeySet> account_to_pools;
  std::unordered_map<Pubkey, PubkeySet> pool_to_accounts;
  std::vector<Pubkey> new_accounts;
  for (const auto& pool : new_pools) {
    const Pubkey pool_key = pool->key();
    for (const Pubkey& account : pool->get_accounts_to_update()) {
      account_to_pools[account].insert(pool_key);
      pool_to_accounts[pool_key].insert(account);
      // Keeps pool order and duplicates; the AddAccounts message carries this list as is.
      new_accounts.push_back(account);
    }
  }
  MarketToLookupTable market_to_lookup_table;
  // Lookup tables are taken from both the added markets and the known markets.
  for (const auto* list : {&added_markets, &known_markets}) {
    for (const ServiceMarket& market : *list) {
      if (market.address_lookup_table) {
        market_to_lookup_table.emplace(market.pubkey, *market.address_lookup_table);
      }
    }
  }
  // On failure the call returns before any map changes or subscription message.
  auto loaded = co_await router_setup_join(*router.rpc_client,
                                           std::vector<Pubkey>(mint_set.begin(), mint_set.end()),
                                           std::move(market_to_lookup_table), clock);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));

  // Holds the groups of newly added markets only; known markets are handled by refresh_known.
  ConcurrentRoutingGroupMap routing_groups;
  for (const ServiceMarket& market : added_markets) {
    routing_groups.insert(market.pubkey, market.routing_group);
  }
  AmmMetadataMap new_metadata;
  build_amm_metadata_map(new_pools, routing_groups, new_metadata);
  // The geyser streams subscribe to the new pools' accounts; in poll mode (no receiver) every
  // pass fetches what the account index lists.
  if (router.subscription_command_sender.receiver_count() > 0) {
    KLOG_INFO(ROUTER_LOG_TARGET, "Send {} new accounts", new_accounts.size());
    router.subscription_command_sender.send(AddAccounts{std::move(new_accounts)});
  }

  // The new mints' decimals reach the price tracker before the repositories merge.
  if (router.price_tracker)
    add_mint_decimals(*router.price_tracker, loaded->mint_repository->decimals_map());
  router.mint_repository->merge(*loaded->mint_repository);
  if (loaded->address_lookup_table_cache && router.address_lookup_table_cache) {
    // The cache's write lock is held only for the merge.
    auto cache = co_await router.address_lookup_table_cache->write();
    cache->merge(std::move(*loaded->address_lookup_table_cache));
  }

  // Publication: metadata, pools, account indexes, route segments, account data.
  new_metadata.for_each([&](const Pubkey& key, const AmmMetadata& metadata) {
    // Metadata is published before the pools, so a reader that finds a new pool also finds its
    // metadata.
    router.amm_key_to_amm_metadata_map->insert(key, metadata);
  });
  refresh_known();
  std::vector<std::string> added_addresses;
  for (const auto& pool : new_pools) {
    // Each pool is keyed by pool->key().
    router.amm_key_to_amm_map->map.insert(pool->key(), pool);
    added_addresses.push_back(pool->key().to_base58());
  }
  for (const auto& [account, pools] : account_to_pools) {
    // upsert merges into any existing set, because accounts may already be read by running pools.
    router.account_key_to_amm_keys_map->upsert(
        account, [&](PubkeySet& set) { set.insert(pools.begin(), pools.end()); });
  }
  for (const auto& [pool, accounts] : pool_to_accounts) {
    router.amm_key_to_account_keys_map->upsert(
        pool, [&](PubkeySet& set) { set.insert(accounts.begin(), accounts.end()); });
  }
  // Known pools are re-inserted together with the new ones.
  std::vector<amm::SharedAmm> segment_pools = new_pools;
  segment_pools.insert(segment_pools.end(), known_pools.begin(), known_pools.end());
  insert_amms_into_token_route_segments(*router.token_route_segments, segment_pools, true);
  {
    // An account the new pools share with pools already running may hold a later state than
    // the one fetched here (from the account stream or a pass): the later state stays.
    auto accounts = co_await router.key_to_account_map->write();
    // The slot map is updated while the account map's write lock is held, so each account and its
    // slot change together under that lock.
    AccountSlotMap& slots = *router.key_to_account_slot_map;
    for (auto& [key, fetched] : fetched_accounts) {
      // A key without a stored slot takes the fetched slot.
      auto [slot, inserted] = slots.try_emplace(key, fetched.slot);
      if (!inserted) {
        // For example, with a fetch at slot 1000, a stored slot of 1500 with data present is kept,
        // while a stored slot of 999 is replaced by 1000 along with the data. A stored slot
        // without account data is overwritten.
        if (slot->second > fetched.slot && accounts->contains(key)) continue;
        slot->second = fetched.slot;
      }
      accounts->insert_or_assign(key, std::move(fetched.account));
    }
  }
  KLOG_INFO(ROUTER_LOG_TARGET, "Added {} markets ({}) in {}", added_addresses.size(),
            quoted_list(added_addresses), duration_text_fixed(Clock::now() - start, 2));
  co_return markets_left;
}

}  // namespace

void retain_markets(std::vector<ServiceMarket>& markets, const DexesSelection<Pubkey>& selection,
                    std::vector<Pubkey>& excluded) {
  // std::erase_if keeps the survivors' order, and excluded keys are appended in input order.
  std::erase_if(markets, [&](const ServiceMarket& market) {
    if (!selection.excludes(market.owner)) return false;
    excluded.push_back(market.pubkey);
    return true;
  });
}

asio::awaitable<Result<std::vector<ServiceMarket>>> add_markets(const Router& router,
                                                                std::vector<ServiceMarket> markets,
                                                                RetryClock& clock) {
  // The guard is held across both branches.
  auto guard = co_await MarketChangeGuard::acquire(*router.market_change_lock);
  std::vector<ServiceMarket> to_add;
  std::vector<ServiceMarket> to_remove;
  // Group NotUsed means removal; every other group means add or refresh.
  for (ServiceMarket& market : markets) {
    (market.routing_group == RoutingGroup::NotUsed ? to_remove : to_add)
        .push_back(std::move(market));
  }
  std::vector<ServiceMarket> markets_left;
  if (!to_add.empty()) {
    auto added = co_await add_new_markets(router, std::move(to_add), clock);
    // An add failure returns before the remove branch, so no market is removed.
    if (!added) co_return std::unexpected(std::move(added.error()));
    markets_left = std::move(*added);
  }
  // Calls the locked variant, because this coroutine already holds the lock.
  if (!to_remove.empty()) co_await remove_markets_locked(router, to_remove);
  co_return markets_left;
}

asio::awaitable<void> remove_markets(const Router& router,
                                     const std::vector<ServiceMarket>& markets) {
  // The same lock as add_markets, so a removal never overlaps an addition.
  auto guard = co_await MarketChangeGuard::acquire(*router.market_change_lock);
  co_await remove_markets_locked(router, markets);
}

}  // namespace kestrom::core
