/*
 * Builds the System program Transfer instruction. Its data is the u32 tag 2 followed by the
 * lamports as a u64. The source is marked writable and signing; the destination is writable.
 */
#include "solana/system_instruction.h"

#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::solana {

Instruction system_transfer(const Pubkey& from, const Pubkey& to, std::uint64_t lamports) {
  constexpr std::uint32_t TRANSFER = 2;
  BorshWriter data;
  data.u32(TRANSFER).u64(lamports);
  return Instruction{
      .program_id = SYSTEM_PROGRAM_ID,
      .accounts = {AccountMeta::writable(from, true), AccountMeta::writable(to)},
      .data = std::move(data).take(),
  };
}

}  // namespace kestrom::solana
