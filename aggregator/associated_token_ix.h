#pragma once
// Create instructions of the Associated Token Account program.

#include <cstdint>

#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::aggregator {

inline constexpr std::uint8_t ASSOCIATED_TOKEN_CREATE = 0;
inline constexpr std::uint8_t ASSOCIATED_TOKEN_CREATE_IDEMPOTENT = 1;

// Creates the wallet's associated token account of the mint under the token program; the
// funding account pays. `instruction` is ASSOCIATED_TOKEN_CREATE or
// ASSOCIATED_TOKEN_CREATE_IDEMPOTENT (which succeeds when the account already exists).
solana::Instruction create_associated_token_account_ix(const solana::Pubkey& funding_account,
                                                       const solana::Pubkey& wallet,
                                                       const solana::Pubkey& mint,
                                                       const solana::Pubkey& token_program,
                                                       std::uint8_t instruction);

inline solana::Instruction create_associated_token_account_idempotent_ix(
    const solana::Pubkey& funding_account, const solana::Pubkey& wallet, const solana::Pubkey& mint,
    const solana::Pubkey& token_program) {
  return create_associated_token_account_ix(funding_account, wallet, mint, token_program,
                                            ASSOCIATED_TOKEN_CREATE_IDEMPOTENT);
}

}  // namespace kestrom::aggregator
