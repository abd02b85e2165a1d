#pragma once
// SHA-256 and the 8-byte discriminators of anchor-style accounts and instructions.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrom::solana {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Discriminator = std::array<std::uint8_t, 8>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
// Hashes the concatenation of the parts, as if they were one buffer.
Sha256Digest sha256_parts(std::span<const std::span<const std::uint8_t>> parts);

// First 8 bytes of SHA-256 of "account:<name>".
Discriminator account_discriminator(std::string_view name);
// First 8 bytes of SHA-256 of "global:<name>".
Discriminator instruction_discriminator(std::string_view name);

}  // namespace kestrom::solana
