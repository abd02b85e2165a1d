#pragma once
// The pool reserves most pool kinds read: a classic token account of exactly 165 bytes.

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "solana/token.h"

namespace kestrom::core {

// The token account at `key`: "Could not find address: <key>" when it is not in the map, invalid
// account data when it is not 165 bytes, the token-account decoding error (the uninitialised
// error included) otherwise. Frozen accounts are accepted.
Result<solana::TokenAccount> read_classic_token_account(const amm::AccountMap& accounts,
                                                        const solana::Pubkey& key);

}  // namespace kestrom::core
