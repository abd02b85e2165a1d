/*
 * Serializes and parses the message part that both message forms share: three header bytes, a
 * short-vec list of 32-byte static keys, the 32-byte recent blockhash, then a short-vec list of
 * instructions, each a program index byte followed by two short-vec byte lists, account indices
 * then data. Writing appends to the caller's buffer. Reading pulls from a BorshReader positioned
 * just after the first header byte, which the caller has already consumed.
 */
#include "solana/message_wire.h"

namespace kestrom::solana::detail {

Result<void> write_message_body(const MessageHeader& header, std::span<const Pubkey> account_keys,
                                const Hash& recent_blockhash,
                                std::span<const CompiledInstruction> instructions,
                                std::vector<std::uint8_t>& out) {
  out.push_back(header.num_required_signatures);
  out.push_back(header.num_readonly_signed_accounts);
  out.push_back(header.num_readonly_unsigned_accounts);
  // Counts use short-vec's variable-length form; a failed encoding ends the write with that error,
  // and bytes already appended stay in out.
  KESTROM_TRY(short_vec_encode_len(account_keys.size(), out));
  for (const Pubkey& key : account_keys)
    out.insert(out.end(), key.bytes().begin(), key.bytes().end());
  out.insert(out.end(), recent_blockhash.bytes().begin(), recent_blockhash.bytes().end());
  KESTROM_TRY(short_vec_encode_len(instructions.size(), out));
  for (const CompiledInstruction& ix : instructions) {
    out.push_back(ix.program_id_index);
    KESTROM_TRY(short_vec_encode_bytes(ix.accounts, out));
    KESTROM_TRY(short_vec_encode_bytes(ix.data, out));
  }
  return {};
}

Result<MessageBody> read_message_body(BorshReader& in, std::uint8_t num_required_signatures) {
  MessageBody body;
  body.header.num_required_signatures = num_required_signatures;
  body.header.num_readonly_signed_accounts = KESTROM_TRY(in.u8());
  body.header.num_readonly_unsigned_accounts = KESTROM_TRY(in.u8());
  // Each key is read with r.pubkey(); the count comes first, so a short input fails on the first
  // missing key.
  body.account_keys = KESTROM_TRY(read_short_vec(in, [](BorshReader& r) { return r.pubkey(); }));
  body.recent_blockhash = Hash(KESTROM_TRY(in.fixed_bytes<Hash::kBytes>()));
  body.instructions =
      KESTROM_TRY(read_short_vec(in, [](BorshReader& r) -> Result<CompiledInstruction> {
        CompiledInstruction ix;
        ix.program_id_index = KESTROM_TRY(r.u8());
        ix.accounts = KESTROM_TRY(short_vec_decode_bytes(r));
        ix.data = KESTROM_TRY(short_vec_decode_bytes(r));
        return ix;
      }));
  return body;
}

}  // namespace kestrom::solana::detail
