/*
 * Writes and reads a transaction's wire form: a short-vec signature count, each 64-byte signature,
 * then the message, which VersionedMessage writes into or reads from the same buffer or reader.
 * unsigned_of sizes the signature list from the message header with value-initialized signatures.
 * deserialize fails when any byte remains after the message.
 */
#include "solana/versioned_transaction.h"

#include "solana/message_wire.h"
#include "solana/short_vec.h"

namespace kestrom::solana {

VersionedTransaction VersionedTransaction::unsigned_of(VersionedMessage message) {
  std::vector<Signature> signatures(message.header().num_required_signatures, Signature{});
  return {.signatures = std::move(signatures), .message = std::move(message)};
}

Result<std::vector<std::uint8_t>> VersionedTransaction::serialize() const {
  std::vector<std::uint8_t> out;
  KESTROM_TRY(short_vec_encode_len(signatures.size(), out));
  for (const Signature& s : signatures) out.insert(out.end(), s.begin(), s.end());
  KESTROM_TRY(message.serialize_into(out));
  return out;
}

Result<VersionedTransaction> VersionedTransaction::deserialize(
    std::span<const std::uint8_t> bytes) {
  BorshReader in(bytes);
  auto signatures =
      KESTROM_TRY(detail::read_short_vec(in, [](BorshReader& r) { return r.fixed_bytes<64>(); }));
  auto message = KESTROM_TRY(VersionedMessage::deserialize(in));
  if (!in.at_end()) return failf("{} bytes left after the transaction", in.remaining());
  return VersionedTransaction{.signatures = std::move(signatures), .message = std::move(message)};
}

}  // namespace kestrom::solana
