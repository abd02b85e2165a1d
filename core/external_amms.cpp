/*
 * Builds, for one route plan, the pool objects and mint information a swap request will use. It
 * mixes router pools with pools built from accounts the request supplies. Pools the router knows
 * are cloned so the request holds its own copy. The rest are built from the supplied accounts and
 * updated from all of them. Mint information comes from the router's repository first, and
 * otherwise from a supplied mint account.
 */
#include "core/external_amms.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "core/amms/registry.h"

namespace kestrom::core {

namespace {

// The distinct keys of `keys`, in order of first appearance.
std::vector<Pubkey> distinct(const std::vector<Pubkey>& keys) {
  std::vector<Pubkey> out;
  for (const Pubkey& key : keys) {
    // Keeps first-appearance order, so pools and errors follow the order of the plan.
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
  }
  return out;
}

}  // namespace

Error missing_amm_key_error(const Pubkey& key) {
  return Error(fmt::format("Missing AMM key {}", key));
}
Error unsupported_amm_error(const Pubkey& key) {
  return Error(fmt::format("AMM with address {} is not supported", key));
}
Error mint_info_error(const Pubkey& mint) {
  return Error(fmt::format("Could not derive mint info for {}", mint));
}

Result<SwapAmmsAndMints> load_external_amms(
    const AmmMap& amm_key_to_amm_map, const MintRepository& mint_repository,
    const RoutePlan& route_plan, const std::vector<amm::KeyedUiAccount>& keyed_ui_accounts,
    const amm::AmmContext& amm_context) {
  std::vector<Pubkey> step_keys;
  for (const RoutePlanStep& step : route_plan) step_keys.push_back(step.swap_info.amm_key);
  const std::vector<Pubkey> plan_keys = distinct(step_keys);

  SwapAmmsAndMints out;
  std::vector<Pubkey> external_keys;
  for (const Pubkey& key : plan_keys) {
    if (std::optional<amm::SharedAmm> known = amm_key_to_amm_map.get(key)) {
      // Cloning gives the request its own pool object rather than the router's shared one.
      out.amms.insert_or_assign(key, amm::SharedAmm((*known)->clone_boxed()));
    } else {
      external_keys.push_back(key);
    }
  }

  std::vector<amm::KeyedAccount> keyed_accounts;
  keyed_accounts.reserve(keyed_ui_accounts.size());
  // Every supplied account is decoded before the external-key check. An undecodable account
  // therefore fails the call with its decoding error even when no pool needs it.
  for (const amm::KeyedUiAccount& ui : keyed_ui_accounts) {
    keyed_accounts.push_back(KESTROM_TRY(amm::keyed_account_from_keyed_ui_account(ui)));
  }

  if (external_keys.empty()) {
    return failf("No external amm keys found [{}]", fmt::join(plan_keys, ", "));
  }

  amm::AccountMap accounts;
  for (const amm::KeyedAccount& keyed : keyed_accounts) {
    accounts.emplace(keyed.key, keyed.account);  // the first account of a key wins
  }

  for (const Pubkey& key : external_keys) {
    // Uses the first supplied account with the pool's key, the same account the first-wins map
    // holds.
    const auto keyed = std::find_if(keyed_accounts.begin(), keyed_accounts.end(),
                                    [&](const amm::KeyedAccount& k) { return k.key == key; });
    if (keyed == keyed_accounts.end()) return fail(missing_amm_key_error(key));
    amm::AmmPtr pool = KESTROM_TRY(amm_from_keyed_account(*keyed, amm_context));
    if (!pool) return fail(unsupported_amm_error(keyed->key));
    // The pool reads its state from every supplied account, not only its own.
    if (Result<void> updated = pool->update(accounts); !updated) {
      KLOG_WARN(EXTERNAL_AMMS_LOG_TARGET, "External AMM {} update failed: {}", pool->key(),
                updated.error().full_message());
      continue;
    }
    const Pubkey pool_key = pool->key();
    // The pool is stored under the key it reports itself.
    out.amms.insert_or_assign(pool_key, amm::SharedAmm(std::move(pool)));
  }

  std::vector<Pubkey> mints;
  for (const RoutePlanStep& step : route_plan) mints.push_back(step.swap_info.output_mint);
  // Adding the first step's input mint covers the plan's starting mint along with every step's
  // output mint. An empty plan adds no mints.
  if (!route_plan.empty()) mints.push_back(route_plan.front().swap_info.input_mint);
  for (const Pubkey& mint : distinct(mints)) {
    if (std::optional<MintInfo> info = mint_repository.get(mint)) {
      out.mints.insert_or_assign(mint, *info);
      continue;
    }
    // A mint the repository lacks must be among the supplied accounts and must decode as mint
    // data.
    const auto account = accounts.find(mint);
    if (account == accounts.end()) return fail(amm::missing_mint_error(mint));
    std::optional<MintInfo> info = mint_info_from_account(account->second);
    if (!info) return fail(mint_info_error(mint));
    out.mints.insert_or_assign(mint, *info);
  }
  return out;
}

}  // namespace kestrom::core
