/*
 * Implements the BorshReader members that check what they read: the short-read error, bool and
 * enum range checks, keys, byte views, skipping and UTF-8 strings. A short read fails before the
 * position moves.
 */
#include "solana/borsh.h"

#include "base/utf8.h"

namespace kestrom::solana {

std::unexpected<Error> BorshReader::short_read(std::size_t wanted) const {
  // The message is the standard Borsh reader's; the cause says where the data ran out.
  Error error("failed to fill whole buffer");
  // The detail goes in the cause, so full_message() gives "failed to fill whole buffer: wanted 4
  // bytes at offset 0, 3 left".
  error.with_cause(
      Error(fmt::format("wanted {} bytes at offset {}, {} left", wanted, pos_, remaining())));
  return std::unexpected(std::move(error));
}

Result<bool> BorshReader::boolean() {
  const std::uint8_t b = KESTROM_TRY(u8());
  // The byte is already consumed when this check fails.
  if (b > 1) return failf("Invalid bool representation: {}", b);
  return b == 1;
}

Result<std::uint8_t> BorshReader::enum_index(std::uint8_t variant_count) {
  const std::uint8_t b = KESTROM_TRY(u8());
  if (b >= variant_count)
    return failf("Unexpected variant index: {}", b);
  return b;
}

Result<Pubkey> BorshReader::pubkey() { return Pubkey(KESTROM_TRY(fixed_bytes<32>())); }

Result<std::span<const std::uint8_t>> BorshReader::bytes(std::size_t n) {
  // Comparing with remaining() rather than pos_ + n cannot overflow for a huge n.
  if (remaining() < n) return short_read(n);
  auto view = data_.subspan(pos_, n);
  pos_ += n;
  return view;
}

Result<void> BorshReader::skip(std::size_t n) {
  if (remaining() < n) return short_read(n);
  pos_ += n;
  return {};
}

Result<std::string> BorshReader::string() {
  const std::uint32_t len = KESTROM_TRY(u32());
  auto view = KESTROM_TRY(bytes(len));
  std::string text(reinterpret_cast<const char*>(view.data()), view.size());
  // After bytes() moved past the text, pos_ - len is where the text starts, just after the prefix.
  if (!valid_utf8(text)) return failf("Invalid UTF-8 string at offset {}", pos_ - len);
  return text;
}

}  // namespace kestrom::solana
