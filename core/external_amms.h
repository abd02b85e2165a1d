#pragma once
// Pools a swap request brings as its own accounts: for one route plan, a private pool object for
// every pool of the plan (a clone of the router's pool, or one built from the supplied accounts
// when the router does not know it) and the mint information of every mint of the plan.

#include <string_view>
#include <unordered_map>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "core/mint_repository.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/quote_response.h"

namespace kestrom::core {

inline constexpr std::string_view EXTERNAL_AMMS_LOG_TARGET = "kestrom_core::external_amms";

struct SwapAmmsAndMints {
  // Pool key -> a pool object that belongs to this request alone.
  std::unordered_map<Pubkey, amm::SharedAmm> amms;
  std::unordered_map<Pubkey, MintInfo> mints;
};

Error missing_amm_key_error(const Pubkey& key);
Error unsupported_amm_error(const Pubkey& key);
Error mint_info_error(const Pubkey& mint);

// Fails when every pool of the plan is known to the router, when a pool or a mint the router
// lacks has no usable supplied account, and on accounts that cannot be decoded. A supplied pool
// whose update from the supplied accounts fails is left out (logged at warning): it would
// otherwise quote and build from a state that was never read.
Result<SwapAmmsAndMints> load_external_amms(
    const AmmMap& amm_key_to_amm_map, const MintRepository& mint_repository,
    const RoutePlan& route_plan, const std::vector<amm::KeyedUiAccount>& keyed_ui_accounts,
    const amm::AmmContext& amm_context);

}  // namespace kestrom::core
