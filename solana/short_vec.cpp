/*
 * Encodes and decodes the short-vec length prefix and length-prefixed byte strings. The byte
 * helpers call the length functions, so the limit and the strict-form checks also apply to every
 * prefixed string.
 */
#include "solana/short_vec.h"

namespace kestrom::solana {

Result<void> short_vec_encode_len(std::size_t len, std::vector<std::uint8_t>& out) {
  // Checking before the cast keeps a length such as 65,536 from wrapping to 0, and nothing is
  // appended when the check fails.
  if (len > SHORT_VEC_MAX_LEN) return fail("length larger than u16");
  auto rest = static_cast<std::uint16_t>(len);
  // Example: 300 is written as 0xac (its low seven bits, 0x2c, plus the continue bit), then 300 >>
  // 7 = 2 gives the final byte 0x02.
  while (rest >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((rest & 0x7f) | 0x80));
    rest >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(rest));
  return {};
}

Result<std::uint16_t> short_vec_decode_len(BorshReader& in) {
  std::uint32_t value = 0;
  // At most three bytes of seven bits are read, 21 bits in all, so value fits a u32. It can pass
  // 65,535 only through the third byte: ff ff 04 gives 127 + 16,256 + 65,536 = 81,919.
  for (unsigned i = 0; i < 3; ++i) {
    if (in.at_end()) return fail("invalid length 0, expected more bytes");
    const std::uint8_t byte = *in.u8();
    value |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * i);
    const bool more = (byte & 0x80) != 0;
    // A zero top byte after the first is a longer spelling of a shorter value.
    if (byte == 0 && i > 0)
      return fail("invalid value: alias encoding, expected strict form encoding");
    if (!more) {
      if (value > SHORT_VEC_MAX_LEN)
        return failf("invalid value: integer `{}`, expected a value in the range [0, 65535]",
                     value);
      return static_cast<std::uint16_t>(value);
    }
    // A third byte with its high bit set fails here instead of causing a fourth byte to be read.
    if (i == 2) {
      return fail(
          "invalid value: continue signal on byte-three, expected a terminal signal on or before "
          "byte-three");
    }
  }
  return fail("invalid length 0, expected more bytes");  // not reached
}

Result<void> short_vec_encode_bytes(std::span<const std::uint8_t> bytes,
                                    std::vector<std::uint8_t>& out) {
  KESTROM_TRY(short_vec_encode_len(bytes.size(), out));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return {};
}

Result<std::vector<std::uint8_t>> short_vec_decode_bytes(BorshReader& in) {
  const std::uint16_t len = KESTROM_TRY(short_vec_decode_len(in));
  // A prefix larger than the bytes that remain makes in.bytes fail, and KESTROM_TRY returns that
  // error.
  const auto view = KESTROM_TRY(in.bytes(len));
  return std::vector<std::uint8_t>(view.begin(), view.end());
}

}  // namespace kestrom::solana
