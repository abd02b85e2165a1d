#include "core/amms/loader.h"

#include "base/log.h"
#include "core/amms/registry.h"

namespace kestrom::core {

std::vector<amm::AmmPtr> amms_from_keyed_accounts(const std::vector<amm::KeyedAccount>& keyed_accounts,
                                                  const amm::AmmContext& context) {
  std::vector<amm::AmmPtr> amms;
  std::size_t unsupported = 0;
  std::unordered_set<solana::Pubkey> unsupported_owners;
  for (const auto& keyed : keyed_accounts) {
    auto built = amm_from_keyed_account(keyed, context);
    if (!built) continue;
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
  KLOG_INFO(LOADER_LOG_TARGET, "Excluded {} AMMs based on filter markets with mints: {}",
            before - amms.size(), format_key_set(*mints));
}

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

Result<std::vector<amm::KeyedAccount>> keyed_accounts_from_keyed_ui_accounts(
    std::vector<amm::KeyedUiAccount> ui_accounts) {
  std::vector<amm::KeyedAccount> out;
  out.reserve(ui_accounts.size());
  for (auto& ui : ui_accounts) out.push_back(KESTROM_TRY(amm::keyed_account_from_keyed_ui_account(ui)));
  return out;
}

}  // namespace kestrom::core
