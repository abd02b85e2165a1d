#pragma once
// A legacy message: header, static account keys, recent blockhash and compiled instructions;
// it cannot use lookup tables.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "solana/account.h"
#include "solana/blockhash.h"
#include "solana/borsh.h"
#include "solana/compiled_instruction.h"
#include "solana/message_header.h"
#include "solana/pubkey.h"

namespace kestrom::solana {

struct Message {
  MessageHeader header;
  std::vector<Pubkey> account_keys;
  Hash recent_blockhash;
  std::vector<CompiledInstruction> instructions;

  // Compiles the instructions (key order in compiled_keys.h). More than 256 keys fail with the
  // account-index overflow error: an index would not fit its byte.
  static Result<Message> try_new(std::span<const Instruction> instructions,
                                 const std::optional<Pubkey>& payer, const Hash& recent_blockhash);

  Result<void> serialize_into(std::vector<std::uint8_t>& out) const;
  Result<std::vector<std::uint8_t>> serialize() const;
  // Reads one message; the first header byte must not have the version bit (0x80) set.
  static Result<Message> deserialize(BorshReader& in);

  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace kestrom::solana
