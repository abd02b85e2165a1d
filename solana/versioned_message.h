#pragma once
// A message of either form, as a transaction carries it: legacy, or version 0 with lookup tables.

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/error.h"
#include "solana/blockhash.h"
#include "solana/borsh.h"
#include "solana/compiled_instruction.h"
#include "solana/legacy_message.h"
#include "solana/message_address_table_lookup.h"
#include "solana/message_header.h"
#include "solana/v0_message.h"

namespace kestrom::solana {

class VersionedMessage {
 public:
  VersionedMessage(Message message) : value_(std::move(message)) {}
  VersionedMessage(v0::Message message) : value_(std::move(message)) {}

  bool is_legacy() const { return std::holds_alternative<Message>(value_); }
  const Message* legacy() const { return std::get_if<Message>(&value_); }
  const v0::Message* v0() const { return std::get_if<v0::Message>(&value_); }

  const MessageHeader& header() const;
  std::span<const Pubkey> static_account_keys() const;
  const Hash& recent_blockhash() const;
  std::span<const CompiledInstruction> instructions() const;
  // None for a legacy message.
  std::span<const MessageAddressTableLookup> address_table_lookups() const;

  Result<void> serialize_into(std::vector<std::uint8_t>& out) const;
  Result<std::vector<std::uint8_t>> serialize() const;
  // A first byte without the version bit starts a legacy message; with it, the low seven bits
  // are the version: 0 is read, 127 (the first byte of off-chain messages) and the others fail.
  static Result<VersionedMessage> deserialize(BorshReader& in);

  friend bool operator==(const VersionedMessage&, const VersionedMessage&) = default;

 private:
  std::variant<Message, v0::Message> value_;
};

}  // namespace kestrom::solana
