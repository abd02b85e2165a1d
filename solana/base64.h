#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestrom::solana {

// 4 * ceil(n / 3) characters for n bytes.
std::string base64_encode(std::span<const std::uint8_t> bytes);
void base64_encode_append(std::span<const std::uint8_t> bytes, std::string& out);

// Strict decoding: padding is required and canonical, the unused bits of the last
// symbol must be zero and nothing outside the alphabet (whitespace included) is
// accepted. Errors name the fault:
//   "Invalid symbol {byte}, offset {index}."      a byte outside the alphabet, or misplaced "="
//   "Invalid input length: {n}"                   one symbol left over after the last full group
//   "Invalid padding"                             missing or excess "="
//   "Invalid last symbol {byte}, offset {index}." non-zero unused bits
// ({byte} is the byte's decimal value.)
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kestrom::solana
