#include "solana/base58.h"

#include <iterator>

namespace kestrom::solana {

namespace {

// The value is held in limbs of nine base58 digits: 58^9 * 256 still fits 64 bits.
constexpr std::uint64_t kLimbBase = 7427658739644928ULL;  // 58^9
constexpr int kDigitsPerLimb = 9;

}  // namespace

void base58_encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;

  // Each byte adds at most log(256)/log(58^9) < 0.16 of a limb.
  std::vector<std::uint64_t> heap_limbs;
  std::uint64_t stack_limbs[16];
  const std::size_t max_limbs = (bytes.size() - zeros) / 6 + 1;
  std::uint64_t* limbs = stack_limbs;
  if (max_limbs > std::size(stack_limbs)) {
    heap_limbs.resize(max_limbs);
    limbs = heap_limbs.data();
  }
  std::size_t used = 0;
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    std::uint64_t carry = bytes[i];
    for (std::size_t j = 0; j < used; ++j) {
      const std::uint64_t x = limbs[j] * 256 + carry;
      limbs[j] = x % kLimbBase;
      carry = x / kLimbBase;
    }
    while (carry > 0) {
      limbs[used++] = carry % kLimbBase;
      carry /= kLimbBase;
    }
  }

  out.append(zeros, '1');
  if (used == 0) return;
  // Most significant limb without leading zero digits, the others with all nine.
  char digits[kDigitsPerLimb];
  int n = 0;
  for (std::uint64_t top = limbs[used - 1]; top > 0; top /= 58)
    digits[n++] = BASE58_ALPHABET[top % 58];
  while (n > 0) out.push_back(digits[--n]);
  for (std::size_t j = used - 1; j-- > 0;) {
    std::uint64_t limb = limbs[j];
    for (int k = kDigitsPerLimb - 1; k >= 0; --k) {
      digits[k] = BASE58_ALPHABET[limb % 58];
      limb /= 58;
    }
    out.append(digits, kDigitsPerLimb);
  }
}

std::string base58_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 138 / 100 + 1);
  base58_encode_append(bytes, out);
  return out;
}

Result<std::vector<std::uint8_t>> base58_decode(std::string_view text) {
  // The decoded value never has more bytes than the text has characters.
  std::vector<std::uint8_t> out(text.size());
  const Base58Decoded decoded = base58_decode_into(text, out);
  if (decoded.status == Base58Status::InvalidCharacter) {
    const auto c = static_cast<unsigned char>(text[decoded.bad_offset]);
    if (c >= 0x20 && c < 0x7f) {
      return failf("Invalid base58 character '{}' at offset {}", static_cast<char>(c),
                   decoded.bad_offset);
    }
    return failf("Invalid base58 byte 0x{:02x} at offset {}", c, decoded.bad_offset);
  }
  out.resize(decoded.length);
  return out;
}

}  // namespace kestrom::solana
