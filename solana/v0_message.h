#pragma once
// A version-0 message: a legacy message's parts plus the keys it loads from address lookup
// tables. On the wire it starts with the version prefix 0x80.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "solana/account.h"
#include "solana/address_lookup_table_account.h"
#include "solana/blockhash.h"
#include "solana/borsh.h"
#include "solana/compiled_instruction.h"
#include "solana/message_address_table_lookup.h"
#include "solana/message_header.h"
#include "solana/pubkey.h"

namespace kestrom::solana::v0 {

inline constexpr std::uint8_t MESSAGE_VERSION_PREFIX = 0x80;

struct Message {
  MessageHeader header;
  std::vector<Pubkey> account_keys;  // the static keys
  Hash recent_blockhash;
  std::vector<CompiledInstruction> instructions;
  std::vector<MessageAddressTableLookup> address_table_lookups;

  // Compiles the instructions with the payer first; the tables are tried in the order given and
  // a table that supplies no key is left out (key order in compiled_keys.h).
  static Result<Message> try_compile(const Pubkey& payer, std::span<const Instruction> instructions,
                                     std::span<const AddressLookupTableAccount> lookup_tables,
                                     const Hash& recent_blockhash);

  // With the version prefix.
  Result<void> serialize_into(std::vector<std::uint8_t>& out) const;
  Result<std::vector<std::uint8_t>> serialize() const;
  // Reads the message after its version prefix.
  static Result<Message> deserialize_body(BorshReader& in);

  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace kestrom::solana::v0
