#include "solana/borsh.h"

namespace kestrom::solana {
namespace {

bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

}  // namespace

std::unexpected<Error> BorshReader::short_read(std::size_t wanted) const {
  // The message is the standard Borsh reader's; the cause says where the data ran out.
  Error error("failed to fill whole buffer");
  error.with_cause(
      Error(fmt::format("wanted {} bytes at offset {}, {} left", wanted, pos_, remaining())));
  return std::unexpected(std::move(error));
}

Result<bool> BorshReader::boolean() {
  const std::uint8_t b = KESTROM_TRY(u8());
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
  if (!valid_utf8(view)) return failf("Invalid UTF-8 string at offset {}", pos_ - len);
  return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}

}  // namespace kestrom::solana
