/*
 * Holds either a legacy or a version-0 message and answers the shared accessors by visiting
 * whichever it holds. deserialize reads the first byte without consuming it to choose the format.
 */
#include "solana/versioned_message.h"

namespace kestrom::solana {

const MessageHeader& VersionedMessage::header() const {
  return std::visit([](const auto& m) -> const MessageHeader& { return m.header; }, value_);
}

std::span<const Pubkey> VersionedMessage::static_account_keys() const {
  return std::visit([](const auto& m) { return std::span<const Pubkey>(m.account_keys); }, value_);
}

const Hash& VersionedMessage::recent_blockhash() const {
  return std::visit([](const auto& m) -> const Hash& { return m.recent_blockhash; }, value_);
}

std::span<const CompiledInstruction> VersionedMessage::instructions() const {
  return std::visit(
      [](const auto& m) { return std::span<const CompiledInstruction>(m.instructions); }, value_);
}

std::span<const MessageAddressTableLookup> VersionedMessage::address_table_lookups() const {
  // Legacy messages have no lookups, so they yield an empty span.
  if (const auto* m = v0()) return m->address_table_lookups;
  return {};
}

Result<void> VersionedMessage::serialize_into(std::vector<std::uint8_t>& out) const {
  return std::visit([&](const auto& m) { return m.serialize_into(out); }, value_);
}

Result<std::vector<std::uint8_t>> VersionedMessage::serialize() const {
  std::vector<std::uint8_t> out;
  KESTROM_TRY(serialize_into(out));
  return out;
}

// Results are built in place: g++ 12 with sanitizers warns, wrongly, that moving a finished
// message into its result may read an uninitialised alternative.
Result<VersionedMessage> VersionedMessage::deserialize(BorshReader& in) {
  // A copy reads the first byte, so on the legacy path `in` still starts at the header.
  BorshReader peek = in;
  const std::uint8_t first = KESTROM_TRY(peek.u8());
  // A clear high bit, as in 0x01, means legacy.
  if ((first & v0::MESSAGE_VERSION_PREFIX) == 0) {
    // That byte is the legacy header's first.
    auto legacy = Message::deserialize(in);
    if (!legacy) return std::unexpected(std::move(legacy).error());
    return Result<VersionedMessage>(std::in_place, std::move(*legacy));
  }
  in = peek;
  // The low seven bits are the version: 0x80 gives 0, 0x81 gives 1, which is refused below, and
  // 0xFF gives 127.
  const std::uint8_t version = first & ~v0::MESSAGE_VERSION_PREFIX;
  if (version == 0) {
    auto message = v0::Message::deserialize_body(in);
    if (!message) return std::unexpected(std::move(message).error());
    return Result<VersionedMessage>(std::in_place, std::move(*message));
  }
  if (version == 127) return fail("off-chain messages are not accepted");
  return failf("invalid value: integer `{}`, expected a valid transaction message version",
               version);
}

}  // namespace kestrom::solana
