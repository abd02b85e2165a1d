/*
 * Builds the two token-program instructions declared in the header. Each names the given program,
 * lists its accounts in the order the program reads them, and carries the instruction number as
 * its one data byte.
 */
#include "solana/token_instruction.h"

namespace kestrom::solana {

Instruction sync_native(const Pubkey& token_program_id, const Pubkey& account) {
  return Instruction{
      .program_id = token_program_id,
      .accounts = {AccountMeta::writable(account)},
      .data = {17},
  };
}

Instruction close_account(const Pubkey& token_program_id, const Pubkey& account,
                          const Pubkey& destination, const Pubkey& owner) {
  return Instruction{
      .program_id = token_program_id,
      .accounts = {AccountMeta::writable(account), AccountMeta::writable(destination),
                   AccountMeta::readonly(owner, true)},
      .data = {9},
  };
}

}  // namespace kestrom::solana
