/*
 * Builds, writes and reads version-0 messages. try_compile collects the keys with the payer first
 * and lets each lookup table claim keys from that collection. It then takes the header and static
 * keys and compiles the instructions against static and loaded keys together. Writing puts the
 * version prefix before the legacy body and adds the lookups after it; reading starts after the
 * prefix.
 */
#include "solana/v0_message.h"

#include "solana/compiled_keys.h"
#include "solana/message_wire.h"

namespace kestrom::solana::v0 {

Result<Message> Message::try_compile(const Pubkey& payer, std::span<const Instruction> instructions,
                                     std::span<const AddressLookupTableAccount> lookup_tables,
                                     const Hash& recent_blockhash) {
  CompiledKeys keys = CompiledKeys::compile(instructions, payer);
  std::vector<MessageAddressTableLookup> lookups;
  LoadedAddresses loaded;
  for (const AddressLookupTableAccount& table : lookup_tables) {
    auto extracted = KESTROM_TRY(keys.try_extract_table_lookups(table));
    // A table that supplies nothing gives no lookup entry and adds no loaded keys.
    if (!extracted) continue;
    lookups.push_back(std::move(extracted->first));
    auto& [writable, readonly] = extracted->second;
    // Loaded keys are joined across tables in table order, with writable and readonly in separate
    // lists, matching the order of `lookups`.
    loaded.writable.insert(loaded.writable.end(), writable.begin(), writable.end());
    loaded.readonly.insert(loaded.readonly.end(), readonly.begin(), readonly.end());
  }
  auto [header, static_keys] = KESTROM_TRY(keys.try_into_message_components());
  // Instruction indexes run past the static keys into the loaded ones, so both lists are passed
  // in.
  auto compiled = KESTROM_TRY(try_compile_instructions(instructions, static_keys, loaded));
  return Message{
      .header = header,
      .account_keys = std::move(static_keys),
      .recent_blockhash = recent_blockhash,
      .instructions = std::move(compiled),
      .address_table_lookups = std::move(lookups),
  };
}

Result<void> Message::serialize_into(std::vector<std::uint8_t>& out) const {
  out.push_back(MESSAGE_VERSION_PREFIX);
  KESTROM_TRY(
      detail::write_message_body(header, account_keys, recent_blockhash, instructions, out));
  // Each lookup is the 32-byte table key, then its writable and its readonly index bytes, each
  // with a short_vec length.
  KESTROM_TRY(short_vec_encode_len(address_table_lookups.size(), out));
  for (const MessageAddressTableLookup& lookup : address_table_lookups) {
    out.insert(out.end(), lookup.account_key.bytes().begin(), lookup.account_key.bytes().end());
    KESTROM_TRY(short_vec_encode_bytes(lookup.writable_indexes, out));
    KESTROM_TRY(short_vec_encode_bytes(lookup.readonly_indexes, out));
  }
  return {};
}

Result<std::vector<std::uint8_t>> Message::serialize() const {
  std::vector<std::uint8_t> out;
  KESTROM_TRY(serialize_into(out));
  return out;
}

Result<Message> Message::deserialize_body(BorshReader& in) {
  // The byte after the prefix is the header's signature count, read here and handed to the body
  // reader.
  const std::uint8_t signatures = KESTROM_TRY(in.u8());
  auto body = KESTROM_TRY(detail::read_message_body(in, signatures));
  auto lookups = KESTROM_TRY(
      detail::read_short_vec(in, [](BorshReader& r) -> Result<MessageAddressTableLookup> {
        MessageAddressTableLookup lookup;
        lookup.account_key = KESTROM_TRY(r.pubkey());
        lookup.writable_indexes = KESTROM_TRY(short_vec_decode_bytes(r));
        lookup.readonly_indexes = KESTROM_TRY(short_vec_decode_bytes(r));
        return lookup;
      }));
  return Message{
      .header = body.header,
      .account_keys = std::move(body.account_keys),
      .recent_blockhash = body.recent_blockhash,
      .instructions = std::move(body.instructions),
      .address_table_lookups = std::move(lookups),
  };
}

}  // namespace kestrom::solana::v0
