#pragma once
// Keeps the Infinity pool model fresh: the accounts it asks for and one update pass over the
// account map (each LST's calculator and reserves, the pricing model, the LST state list with the
// per-LST data carried over when it changes, the pool state, the LP mint supply).

#include <vector>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "pools/sanctum_infinity/infinity_quote.h"

namespace kestrom::pools::sanctum_infinity {

// The list and the pool state, the pricing accounts, each modelled LST's calculator account and
// reserves, then the LP mint once the pool state is known. Not de-duplicated.
std::vector<Pubkey> infinity_accounts_to_update(const InfinityPoolModel& model);

// Runs every step in order; the first step's error is the result.
Result<void> infinity_update(InfinityPoolModel& model, const amm::AccountMap& accounts);

Result<void> update_lst_data(InfinityPoolModel& model, const amm::AccountMap& accounts);
Result<void> update_lst_state_list(InfinityPoolModel& model, const amm::AccountMap& accounts);
Result<void> update_pool_state(InfinityPoolModel& model, const amm::AccountMap& accounts);
Result<void> update_lp_mint_supply(InfinityPoolModel& model, const amm::AccountMap& accounts);

}  // namespace kestrom::pools::sanctum_infinity
