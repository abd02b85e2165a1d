/*
 * Returns an account picked at random from either the Jito tip account list or the aggregator's
 * anti-MEV account list.
 */
#include "core/swap_transaction/jito.h"

#include "aggregator/deployment.h"

namespace kestrom::core {

solana::Pubkey pick_jito_tip_account() {
  return JITO_TIP_ACCOUNTS[aggregator::random_u8_in_range(0, JITO_TIP_ACCOUNTS.size())];
}

solana::Pubkey pick_anti_mev_account() {
  const auto& accounts = aggregator::ANTI_MEV_ACCOUNTS;
  return accounts[aggregator::random_u8_in_range(0, accounts.size())];
}

}  // namespace kestrom::core
