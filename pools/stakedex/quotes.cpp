/*
 * Looks up a protocol's account by key, and fails with the key named in the message when it is
 * absent.
 */
#include "pools/stakedex/quotes.h"

namespace kestrom::pools::stakedex {

Result<const solana::Account*> stake_pool_account(const amm::AccountMap& accounts,
                                                  const Pubkey& key) {
  const auto it = accounts.find(key);
  if (it == accounts.end()) return failf("{} missing in accounts_map", key);
  return &it->second;
}

}  // namespace kestrom::pools::stakedex
