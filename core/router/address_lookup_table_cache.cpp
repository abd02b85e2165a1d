/*
 * Builds and serves a cache that maps each market to the lookup table it names and holds the
 * decoded tables, keyed by table address. load_address_lookup_table_cache works in four steps: it
 * collects the distinct table addresses, fetches them through
 * common::get_multiple_accounts_batched, passes the fetched accounts to decode_lookup_tables, and
 * stores the tables that survive. get_address_lookup_table_accounts resolves pool keys through
 * both maps, and merge folds another cache in, with entries from `other` winning on equal keys.
 */
#include "core/router/address_lookup_table_cache.h"

#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "base/duration_text.h"
#include "base/log.h"
#include "common/client_extension.h"
#include "solana/address_lookup_table.h"

namespace kestrom::core {

namespace {

using solana::Pubkey;

constexpr std::size_t LOOKUP_TABLE_BATCH_SIZE = 10'000;
constexpr std::chrono::milliseconds LOOKUP_TABLE_BATCH_PAUSE{100};
constexpr std::chrono::seconds LOOKUP_TABLE_REQUEST_TIMEOUT{61};

}  // namespace

void AddressLookupTableCache::merge(AddressLookupTableCache other) {
  for (auto& [market, table] : other.market_to_lookup_table) {
    market_to_lookup_table.insert_or_assign(market, table);
  }
  for (auto& [address, table] : other.lookup_tables) {
    // `other` is taken by value, so its decoded tables can be moved out instead of copied.
    lookup_tables.insert_or_assign(address, std::move(table));
  }
}

std::vector<LookupTableAccount> AddressLookupTableCache::get_address_lookup_table_accounts(
    std::span<const Pubkey> pool_keys) const {
  // Pools that share a table collapse here; for example, two pools naming one table yield one
  // account. Because of this, the output follows the set's iteration order.
  std::unordered_set<Pubkey> addresses;
  for (const auto& pool : pool_keys) {
    if (auto it = market_to_lookup_table.find(pool); it != market_to_lookup_table.end()) {
      addresses.insert(it->second);
    }
  }
  std::vector<LookupTableAccount> out;
  for (const auto& address : addresses) {
    // A table address with no entry here is skipped without notice: one never fetched, one that
    // failed to decode, or one that was deactivating.
    if (auto it = lookup_tables.find(address); it != lookup_tables.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<LookupTableAccount> decode_lookup_tables(
    const std::unordered_map<Pubkey, solana::Account>& fetched) {
  std::vector<LookupTableAccount> tables;
  std::vector<Pubkey> deactivating;
  for (const auto& [address, account] : fetched) {
    auto table = solana::AddressLookupTable::deserialize(account.data);
    if (!table) {
      KLOG_ERROR(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET, "Could not deserialize ALT {}: {}", address,
                 table.error().message());
      continue;
    }
    // An inactive table is only collected so that all of them are logged in one line; it never
    // enters the result.
    if (!table->is_active()) {
      deactivating.push_back(address);
      continue;
    }
    // `table` is a local, so its address list can be moved into the account.
    tables.push_back(LookupTableAccount{address, std::move(table->addresses)});
  }
  if (!deactivating.empty()) {
    KLOG_INFO(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET,
              "There are {} deactivating ALTs, drop them from the cache: [{}]", deactivating.size(),
              fmt::join(deactivating, ", "));
  }
  return tables;
}

boost::asio::awaitable<Result<AddressLookupTableCache>> load_address_lookup_table_cache(
    solana::rpc::RpcClient& client, MarketToLookupTable market_to_lookup_table, RetryClock& clock) {
  std::vector<Pubkey> addresses;
  {
    // The set only filters duplicates while `addresses` keeps first-seen order. It is scoped so
    // that it is gone before the coroutine suspends.
    std::unordered_set<Pubkey> distinct;
    for (const auto& [market, table] : market_to_lookup_table) {
      if (distinct.insert(table).second) addresses.push_back(table);
    }
  }
  AddressLookupTableCache cache;
  // The whole market map is kept, including markets whose table is never found, so a later merge
  // or lookup still sees them.
  cache.market_to_lookup_table = std::move(market_to_lookup_table);
  // Only an empty market map leaves `addresses` empty, so no request is made.
  if (addresses.empty()) {
    KLOG_INFO(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET, "No address lookup table keys, skip fetching");
    co_return cache;
  }

  KLOG_INFO(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET, "Loading AddressLookupTableCache...");
  const auto start = std::chrono::steady_clock::now();
  KLOG_INFO(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET, "Fetching {} address lookup tables",
            addresses.size());
  auto fetched = co_await common::get_multiple_accounts_batched(
      client, addresses, LOOKUP_TABLE_BATCH_SIZE, LOOKUP_TABLE_BATCH_PAUSE,
      LOOKUP_TABLE_REQUEST_TIMEOUT, clock);
  // Any fetch error ends the load, and the partly built cache is discarded.
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));

  auto tables = decode_lookup_tables(fetched->accounts);
  // Counted before the loop moves the tables away.
  const std::size_t count = tables.size();
  for (auto& table : tables) cache.lookup_tables.insert_or_assign(table.key, std::move(table));
  KLOG_INFO(ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET,
            "Update {} ALTs into the AddressLookupTableCache in {}", count,
            duration_text(std::chrono::steady_clock::now() - start));
  co_return cache;
}

}  // namespace kestrom::core
