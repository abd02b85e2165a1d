/*
 * Builds a create instruction for the Associated Token Account program, which the header's
 * idempotent wrapper also goes through. The single data byte selects plain or idempotent creation.
 * The target address is not passed in: it is derived here from wallet, mint and token program.
 */
#include "aggregator/associated_token_ix.h"

#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::aggregator {

using solana::AccountMeta;

solana::Instruction create_associated_token_account_ix(const solana::Pubkey& funding_account,
                                                       const solana::Pubkey& wallet,
                                                       const solana::Pubkey& mint,
                                                       const solana::Pubkey& token_program,
                                                       std::uint8_t instruction) {
  // Account order is fixed: payer (signer, writable), the derived associated account (writable),
  // wallet, mint, System program, token program. Passing Token-2022 as token_program changes both
  // the derived address and the last account.
  return solana::Instruction{
      .program_id = solana::ASSOCIATED_TOKEN_PROGRAM_ID,
      .accounts =
          {
              AccountMeta::writable(funding_account, true),
              AccountMeta::writable(solana::get_associated_token_address_with_program_id(
                  wallet, mint, token_program)),
              AccountMeta::readonly(wallet),
              AccountMeta::readonly(mint),
              AccountMeta::readonly(solana::SYSTEM_PROGRAM_ID),
              AccountMeta::readonly(token_program),
          },
      .data = {instruction},
  };
}

}  // namespace kestrom::aggregator
