/*
 * Returns only the address from find_program_address on the seeds wallet, token program and mint,
 * and drops the bump that comes with it.
 */
#include "solana/associated_token.h"

namespace kestrom::solana {

Pubkey get_associated_token_address_with_program_id(const Pubkey& wallet, const Pubkey& mint,
                                                    const Pubkey& token_program_id) {
  return Pubkey::find_program_address(
             {wallet.as_span(), token_program_id.as_span(), mint.as_span()},
             ASSOCIATED_TOKEN_PROGRAM_ID)
      .first;
}

}  // namespace kestrom::solana
