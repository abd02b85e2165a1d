#pragma once
// Associated token account addresses.

#include "solana/program_ids.h"
#include "solana/pubkey.h"

namespace kestrom::solana {

// The address derived from seeds [wallet, token program, mint] under the associated token program.
Pubkey get_associated_token_address_with_program_id(const Pubkey& wallet, const Pubkey& mint,
                                                    const Pubkey& token_program_id);

// The same with the SPL Token program.
inline Pubkey get_associated_token_address(const Pubkey& wallet, const Pubkey& mint) {
  return get_associated_token_address_with_program_id(wallet, mint, TOKEN_PROGRAM_ID);
}

}  // namespace kestrom::solana
