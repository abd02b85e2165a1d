#pragma once
// Instructions of the SPL Token program (and Token-2022, which shares their numbers) that swaps
// use around wrapped SOL. The token program is passed in; neither takes multisig signers.

#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::solana {

// `SyncNative` (17): sets a native token account's amount to its lamports above rent. Accounts:
// the token account (w).
Instruction sync_native(const Pubkey& token_program_id, const Pubkey& account);

// `CloseAccount` (9): closes a token account and sends its lamports on. Accounts: the token
// account (w), the destination (w), the owner (s).
Instruction close_account(const Pubkey& token_program_id, const Pubkey& account,
                          const Pubkey& destination, const Pubkey& owner);

}  // namespace kestrom::solana
