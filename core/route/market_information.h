#pragma once
// What the real-time slippage service reports per pool: its observed median slippage and
// whether it is the most reliable pool of its base mint. The router keeps one map of these,
// and quotes read it while a background task refreshes it (market_information_task.h).

#include <cstdint>
#include <optional>
#include <string>

#include "base/concurrent_map.h"
#include "solana/pubkey.h"

namespace kestrom::core {

struct MarketInformation {
  std::string pool_address{};
  std::optional<std::string> base_mint_address{};
  std::optional<std::uint32_t> p50_slippage_bps{};
  std::optional<bool> is_most_reliable_pool_for_base_mint{};
  bool operator==(const MarketInformation&) const = default;
};

using MarketInformationMap = ConcurrentMap<solana::Pubkey, MarketInformation>;

// Mint -> the key of that mint's most reliable pool.
using MostReliablePoolMap = ConcurrentMap<solana::Pubkey, solana::Pubkey>;

// What the router keeps of the slippage service's pool information; quotes only read it.
struct MarketInformationStore {
  MarketInformationMap market_information;
  MostReliablePoolMap most_reliable_pool_map;
};

}  // namespace kestrom::core
