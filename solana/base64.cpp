/*
 * Encodes bytes as standard-alphabet Base64 with "=" padding and decodes it back under strict
 * rules. Encoding packs each three bytes into a 24-bit value and emits four 6-bit symbols, then
 * pads a one- or two-byte tail. Decoding looks each character up in a 256-entry table built at
 * compile time from the same alphabet, where every other byte maps to a sentinel. It decodes all
 * groups but the last in a plain loop, then checks the final group's padding, length and unused
 * bits on their own. Errors carry the offending byte as a decimal number and its offset.
 */
#include "solana/base64.h"

#include <array>

namespace kestrom::solana {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Alphabet indices stop at 63, so 0xff can never clash with a real symbol value.
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    // Casting through unsigned char makes the index the byte's value, 0 to 255, even where char is
    // signed.
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

std::unexpected<Error> invalid_symbol(std::size_t offset, char c) {
  return failf("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), offset);
}

}  // namespace

void base64_encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
  // Reserves the full padded length up front; for example 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    // The four 6-bit indices are taken most significant first; v >> 18 needs no mask because v is
    // below 2^24.
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One leftover byte is 8 data bits: two symbols carry them, the second with its low four bits
    // zero, then two "=".
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    // Two leftover bytes are 16 bits: three symbols, the third with its low two bits zero, then
    // one "=".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_encode_append(bytes, out);
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  // Without this return, n - 4 below would wrap around for empty text.
  if (n == 0) return std::vector<std::uint8_t>{};
  const std::size_t rem = n % 4;
  // A lone symbol after the last group can never decode; a stray byte there (a
  // newline, say) is the likelier fault, so it is named first.
  if (rem == 1 && text[n - 1] != '=' &&
      kDecode[static_cast<unsigned char>(text[n - 1])] == kInvalid) {
    return invalid_symbol(n - 1, text[n - 1]);
  }

  // Every complete group but the last holds four symbols; the last (complete or
  // not) may hold padding.
  const std::size_t body = rem == 0 ? n - 4 : n - rem;
  std::vector<std::uint8_t> out;
  // Three bytes per body group plus at most three from the final group.
  out.reserve(body / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t d = kDecode[static_cast<unsigned char>(text[i + k])];
      if (d == kInvalid) return invalid_symbol(i + k, text[i + k]);
      // Each symbol adds six bits, so after four symbols v holds exactly 24 bits.
      v = (v << 6) | d;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }

  std::uint32_t symbols[4] = {0, 0, 0, 0};
  std::size_t count = 0, padding = 0, first_pad = 0;
  char last_symbol = 0;
  // Walks the final 1 to 4 characters; for "Zm9vZg" rem is 2, body is 4 and this loop sees "Zg".
  for (std::size_t i = 0; body + i < n; ++i) {
    const char c = text[body + i];
    if (c == '=') {
      // Padding may only stand in the third and fourth place of the last group.
      if (i % 4 < 2) return invalid_symbol(body + (padding > 0 ? first_pad : i), c);
      if (padding == 0) first_pad = i;
      ++padding;
      continue;
    }
    // A symbol after padding is reported at the first "=", so "Zg=a" fails at offset 2.
    if (padding > 0) return invalid_symbol(body + first_pad, '=');
    const std::uint8_t d = kDecode[static_cast<unsigned char>(c)];
    if (d == kInvalid) return invalid_symbol(body + i, c);
    last_symbol = c;
    symbols[count++] = d;
  }
  // "Zm9vY" leaves one symbol after a body of 4, so the message reports length 4 + 1 = 5.
  if (count < 2) return failf("Invalid input length: {}", body + count);
  // Symbols and padding must fill a group of four: "Zg=" has 2 + 1 = 3 and fails.
  if ((count + padding) % 4 != 0) return fail("Invalid padding");

  const std::uint32_t v = (symbols[0] << 18) | (symbols[1] << 12) | (symbols[2] << 6) | symbols[3];
  const std::size_t bytes = count - 1;  // 2, 3 or 4 symbols give 1, 2 or 3 bytes
  // The symbols carry 6 * count bits of which only 8 * bytes are data; the rest must be zero.
  const std::uint32_t unused_mask = (1u << (24 - 8 * bytes)) - 1;
  // For "Zh==", count is 2 and the mask is (1 << 16) - 1; "h" is index 33, whose low bit lands at
  // bit 12 inside the mask, so it is rejected at offset 0 + 2 - 1 = 1.
  if ((v & unused_mask) != 0) {
    return failf("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(last_symbol),
                 body + count - 1);
  }
  // Bytes come from bits 23..16, 15..8 and 7..0 in that order, stopping after `bytes` of them.
  for (std::size_t k = 0; k < bytes; ++k)
    out.push_back(static_cast<std::uint8_t>(v >> (16 - 8 * k)));
  return out;
}

}  // namespace kestrom::solana
