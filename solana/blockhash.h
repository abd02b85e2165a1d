#pragma once
// A recent blockhash: the 32 bytes a message names to say when it was made, shown in base58.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrom::solana {

class Hash {
 public:
  static constexpr std::size_t kBytes = 32;
  using Bytes = std::array<std::uint8_t, kBytes>;

  constexpr Hash() : bytes_{} {}
  constexpr explicit Hash(const Bytes& bytes) : bytes_(bytes) {}

  // "string decoded to wrong size for hash" / "failed to decoded string to hash".
  static Result<Hash> from_base58(std::string_view text);
  std::string to_base58() const;

  constexpr const Bytes& bytes() const { return bytes_; }
  std::span<const std::uint8_t> as_span() const { return bytes_; }

  friend constexpr bool operator==(const Hash&, const Hash&) = default;

 private:
  Bytes bytes_;
};

}  // namespace kestrom::solana
