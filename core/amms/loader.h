#pragma once
// Turning keyed accounts into pool objects, and collecting the market parameters beside them.

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "base/concurrent_map.h"
#include "core/amms/market.h"
#include "core/amm_metadata.h"
#include "core/amms/params.h"

namespace kestrom::core {

inline constexpr std::string_view LOADER_LOG_TARGET = "kestrom_core::amms::loader";

// Builds a pool for every keyed account whose owner has a constructor, in order. Construction
// errors are dropped silently; accounts of unsupported owners (other than the stake-pool
// program, served elsewhere) are counted and logged.
std::vector<amm::AmmPtr> amms_from_keyed_accounts(const std::vector<amm::KeyedAccount>& keyed_accounts,
                                                  const amm::AmmContext& context);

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
