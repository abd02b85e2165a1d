#include "solana/blockhash.h"

#include "solana/pubkey.h"

namespace kestrom::solana {

Result<Hash> Hash::from_base58(std::string_view text) {
  // A hash has a key's text form: 32 bytes in at most 44 base58 characters.
  const auto decoded = Pubkey::decode_base58(text);
  if (decoded) return Hash(decoded->bytes());
  return fail(decoded.error() == Pubkey::ParseError::WrongSize
                  ? "string decoded to wrong size for hash"
                  : "failed to decoded string to hash");
}

std::string Hash::to_base58() const {
  return Pubkey(bytes_).to_base58();
}

}  // namespace kestrom::solana
