#pragma once
// Message compilation as the platform does it. The keys of a set of instructions are gathered
// with their flags merged (signer or writable anywhere makes them so; a program id is
// "invoked"); the fee payer, when given, becomes a writable signer and comes first. The static
// keys then follow in four groups, each in ascending key bytes: writable signers, read-only
// signers, writable non-signers, read-only non-signers. A version-0 message first moves every
// key that is neither a signer nor invoked into the first lookup table that holds it.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "solana/account.h"
#include "solana/address_lookup_table_account.h"
#include "solana/compiled_instruction.h"
#include "solana/message_address_table_lookup.h"
#include "solana/message_header.h"
#include "solana/pubkey.h"

namespace kestrom::solana {

// The platform's compile errors, with its texts:
//   "account index overflowed during compilation" (more than 256 keys, or a group over 255),
//   "address lookup table index overflowed during compilation" (a key found past index 255),
//   "encountered unknown account key `<key>` during instruction compilation".
Error account_index_overflow_error();
Error address_table_lookup_index_overflow_error();
Error unknown_instruction_key_error(const Pubkey& key);

// The keys a message loads from its tables: all writable ones, then all read-only ones.
struct LoadedAddresses {
  std::vector<Pubkey> writable;
  std::vector<Pubkey> readonly;

  friend bool operator==(const LoadedAddresses&, const LoadedAddresses&) = default;
};

class CompiledKeys {
 public:
  static CompiledKeys compile(std::span<const Instruction> instructions,
                              const std::optional<Pubkey>& payer);

  // Moves the keys of `table` that are neither signers nor invoked out of the static keys: the
  // writable ones, then the read-only ones, each in ascending key bytes, each at the first index
  // where the table holds it. Nothing when the table holds none of them.
  Result<std::optional<std::pair<MessageAddressTableLookup, LoadedAddresses>>>
  try_extract_table_lookups(const AddressLookupTableAccount& table);

  // The header and the static keys in their four groups.
  Result<std::pair<MessageHeader, std::vector<Pubkey>>> try_into_message_components() const;

 private:
  struct KeyMeta {
    Pubkey key;
    bool is_signer = false;
    bool is_writable = false;
    bool is_invoked = false;
  };

  std::optional<Pubkey> payer_;
  std::vector<KeyMeta> keys_;  // distinct, ascending; the payer included
};

// The instructions with their keys replaced by indices into the static keys, followed by the
// loaded writable and the loaded read-only keys.
Result<std::vector<CompiledInstruction>> try_compile_instructions(
    std::span<const Instruction> instructions, std::span<const Pubkey> static_keys,
    const LoadedAddresses& loaded);

}  // namespace kestrom::solana
