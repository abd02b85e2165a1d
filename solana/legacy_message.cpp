/*
 * Builds, writes and reads legacy messages. try_new orders the keys through CompiledKeys, turns
 * them into the header and key list, then compiles each instruction's accounts into indexes into
 * that list. Serialisation and the body read go through the shared wire helpers. Any step's error
 * returns at once through KESTROM_TRY.
 */
#include "solana/legacy_message.h"

#include "solana/compiled_keys.h"
#include "solana/message_wire.h"

namespace kestrom::solana {

Result<Message> Message::try_new(std::span<const Instruction> instructions,
                                 const std::optional<Pubkey>& payer, const Hash& recent_blockhash) {
  const CompiledKeys keys = CompiledKeys::compile(instructions, payer);
  auto [header, account_keys] = KESTROM_TRY(keys.try_into_message_components());
  // Instructions are compiled against the final key order, because each account becomes an index
  // into account_keys.
  auto compiled = KESTROM_TRY(try_compile_instructions(instructions, account_keys, {}));
  return Message{
      .header = header,
      .account_keys = std::move(account_keys),
      .recent_blockhash = recent_blockhash,
      .instructions = std::move(compiled),
  };
}

Result<void> Message::serialize_into(std::vector<std::uint8_t>& out) const {
  return detail::write_message_body(header, account_keys, recent_blockhash, instructions, out);
}

Result<std::vector<std::uint8_t>> Message::serialize() const {
  std::vector<std::uint8_t> out;
  KESTROM_TRY(serialize_into(out));
  return out;
}

Result<Message> Message::deserialize(BorshReader& in) {
  // The first byte is the header's first field. It is read here to test the 0x80 bit and is then
  // handed to read_message_body, which does not read it again.
  const std::uint8_t first = KESTROM_TRY(in.u8());
  if (first & 0x80) return fail("a legacy message cannot start with the version bit set");
  auto body = KESTROM_TRY(detail::read_message_body(in, first));
  return Message{
      .header = body.header,
      .account_keys = std::move(body.account_keys),
      .recent_blockhash = body.recent_blockhash,
      .instructions = std::move(body.instructions),
  };
}

}  // namespace kestrom::solana
