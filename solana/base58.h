#pragma once
// Base58 with the Bitcoin alphabet, as Solana writes keys and signatures: the
// bytes read as one big-endian number in base 58, each leading zero byte
// written as a leading '1'.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestrom::solana {

inline constexpr std::string_view BASE58_ALPHABET =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

namespace detail {

// The digit of a base58 character, or -1 for a character outside the alphabet.
constexpr int base58_digit(char c) {
  if (c >= '1' && c <= '9') return c - '1';
  if (c >= 'A' && c <= 'H') return c - 'A' + 9;
  if (c >= 'J' && c <= 'N') return c - 'J' + 17;
  if (c >= 'P' && c <= 'Z') return c - 'P' + 22;
  if (c >= 'a' && c <= 'k') return c - 'a' + 33;
  if (c >= 'm' && c <= 'z') return c - 'm' + 44;
  return -1;
}

}  // namespace detail

enum class Base58Status { Ok, InvalidCharacter, BufferTooSmall };

struct Base58Decoded {
  Base58Status status = Base58Status::Ok;
  std::size_t length = 0;      // bytes written to the front of the output
  std::size_t bad_offset = 0;  // position of the offending character (InvalidCharacter)
};

// Decodes into `out`, failing as soon as the value or its leading zeros need more
// than out.size() bytes. Usable in constant expressions, so that key literals are
// checked and converted at compile time.
constexpr Base58Decoded base58_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  // The value is built little-endian in out[0, length) and reversed at the end.
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int digit = detail::base58_digit(text[i]);
    if (digit < 0) return {Base58Status::InvalidCharacter, 0, i};
    unsigned carry = static_cast<unsigned>(digit);
    for (std::size_t j = 0; j < length; ++j) {
      carry += static_cast<unsigned>(out[j]) * 58;
      out[j] = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      if (length >= out.size()) return {Base58Status::BufferTooSmall, 0, 0};
      out[length++] = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
  }
  for (std::size_t i = 0; i < text.size() && text[i] == '1'; ++i) {
    if (length >= out.size()) return {Base58Status::BufferTooSmall, 0, 0};
    out[length++] = 0;
  }
  for (std::size_t a = 0, b = length; a + 1 < b; ++a, --b) {
    const std::uint8_t t = out[a];
    out[a] = out[b - 1];
    out[b - 1] = t;
  }
  return {Base58Status::Ok, length, 0};
}

std::string base58_encode(std::span<const std::uint8_t> bytes);
// Appends the text to `out` (no allocation when it has room).
void base58_encode_append(std::span<const std::uint8_t> bytes, std::string& out);

// Fails with "Invalid base58 character '{c}' at offset {i}" for a character
// outside the alphabet.
Result<std::vector<std::uint8_t>> base58_decode(std::string_view text);

}  // namespace kestrom::solana
