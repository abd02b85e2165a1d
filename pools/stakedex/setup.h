#pragma once
// Builds the stake-pool routes in bulk from the liquid-staking token list: one state per
// protocol (Unstake.it, Marinade, Lido, each usable SPL-family pool), then the SOL routes and
// every pair route between them, each route key once.

#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/sanctum_lst_list/sanctum_lst_list.h"
#include "pools/stakedex/stake_pool_state.h"

namespace kestrom::pools::stakedex {

struct Stakedex {
  UnstakeItPool unstake_it;
  std::vector<SplStakePoolState> spl_pools;  // in list order
  MarinadeStakePool marinade;
  LidoStakePool lido;
};

struct StakedexInit {
  Stakedex stakedex;
  // At most three, in the order Unstake.it, Marinade, Lido. SPL entries that are missing or do
  // not decode are left out without an error.
  std::vector<Error> errors;
};

// The account under `key` with no params, or "Missing account <key>".
Result<amm::KeyedAccount> keyed_account_from_map(const amm::AccountMap& accounts,
                                                 const Pubkey& key);

// The accounts `init_stakedex` reads: the pool account of every SPL-family entry in list order
// (repeats kept), then the Unstake.it SOL reserves, the Marinade state and the Lido state.
std::vector<Pubkey> stakedex_account_keys(const std::vector<sanctum_lst_list::SanctumLst>& entries);

StakedexInit init_stakedex(const std::vector<sanctum_lst_list::SanctumLst>& entries,
                           const amm::AccountMap& accounts, const amm::AmmContext& context);

// The SOL deposit route (Marinade), a SOL deposit-withdraw route per SPL pool, then the pair
// routes over every pair of states in order (Unstake.it, Marinade, Lido, the SPL pools); a
// route whose key came before is dropped.
std::vector<amm::AmmPtr> stakedex_get_amms(Stakedex stakedex);

}  // namespace kestrom::pools::stakedex
