#pragma once
// The address lookup tables of the markets, for version-0 swap transactions: which table each
// market names, and the tables found on chain, active and decodable. Filled at start-up and
// when markets are added; it only grows.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/retry.h"
#include "solana/account.h"
#include "solana/address_lookup_table_account.h"
#include "solana/pubkey.h"
#include "solana/rpc/rpc_client.h"

namespace kestrom::core {

inline constexpr std::string_view ADDRESS_LOOKUP_TABLE_CACHE_LOG_TARGET =
    "kestrom_core::address_lookup_table_cache";

using LookupTableAccount = solana::AddressLookupTableAccount;
// Market (pool) key -> the address of the lookup table it names.
using MarketToLookupTable = std::unordered_map<solana::Pubkey, solana::Pubkey>;

struct AddressLookupTableCache {
  MarketToLookupTable market_to_lookup_table;
  std::unordered_map<solana::Pubkey, LookupTableAccount> lookup_tables;

  // Adds both maps of `other`, replacing entries of the same keys.
  void merge(AddressLookupTableCache other);

  // The tables of the markets of `pool_keys`, each once, in no particular order; markets
  // without a table and tables not cached contribute nothing.
  std::vector<LookupTableAccount> get_address_lookup_table_accounts(
      std::span<const solana::Pubkey> pool_keys) const;
};

// The tables to add for the fetched accounts of table addresses: the active ones that decode.
// A table that does not decode is logged at error level; deactivating tables are listed in one
// info line. Both are left out.
std::vector<LookupTableAccount> decode_lookup_tables(
    const std::unordered_map<solana::Pubkey, solana::Account>& fetched);

// The cache of `market_to_lookup_table`: the distinct tables it names are fetched in batches of
// 10,000 (100 ms apart, 61 s of retries per request) and decoded. A fetch that still fails after
// its retries fails the load.
boost::asio::awaitable<Result<AddressLookupTableCache>> load_address_lookup_table_cache(
    solana::rpc::RpcClient& client, MarketToLookupTable market_to_lookup_table,
    RetryClock& clock = RetryClock::real());

}  // namespace kestrom::core
