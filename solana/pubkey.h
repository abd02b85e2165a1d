#pragma once
// A Solana public key: 32 bytes, shown in base58.

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"

namespace kestrom::solana {

class Pubkey {
 public:
  static constexpr std::size_t kBytes = 32;
  using Bytes = std::array<std::uint8_t, kBytes>;

  constexpr Pubkey() : bytes_{} {}
  constexpr explicit Pubkey(const Bytes& bytes) : bytes_(bytes) {}

  // Copies exactly 32 bytes; fails on any other length.
  static Result<Pubkey> from_bytes(std::span<const std::uint8_t> bytes);

  // Library-style parse: "Invalid Base58 string" / "String is the wrong size".
  static Result<Pubkey> from_base58(std::string_view text);
  // JSON-reader-style parse: "Parse error: Invalid" / "Parse error: WrongSize".
  static Result<Pubkey> parse(std::string_view text);

  // For compile-time-known good literals (constants, tests); aborts on a bad literal.
  static Pubkey from_str_unchecked(std::string_view text);

  // The address of a pool program constant or test key derived from a seed text:
  // SHA-256 of the text. Plainly not a real on-chain key.
  static Pubkey from_seed_text(std::string_view text);

  // Program-derived addresses.
  static Result<Pubkey> create_program_address(std::span<const std::span<const std::uint8_t>> seeds,
                                               const Pubkey& program_id);
  // Searches bump seeds from 255 down; fails only when no bump gives an off-curve address.
  static Result<std::pair<Pubkey, std::uint8_t>> try_find_program_address(
      std::span<const std::span<const std::uint8_t>> seeds, const Pubkey& program_id);
  static std::pair<Pubkey, std::uint8_t> find_program_address(
      std::span<const std::span<const std::uint8_t>> seeds, const Pubkey& program_id);
  static std::pair<Pubkey, std::uint8_t> find_program_address(
      std::initializer_list<std::span<const std::uint8_t>> seeds, const Pubkey& program_id) {
    return find_program_address(std::span(seeds.begin(), seeds.size()), program_id);
  }

  // True when the 32 bytes decompress to a point of the ed25519 curve.
  bool is_on_curve() const;

  std::string to_base58() const;
  const Bytes& bytes() const { return bytes_; }
  std::span<const std::uint8_t> as_span() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  bool is_default() const { return *this == Pubkey(); }

  friend constexpr bool operator==(const Pubkey& a, const Pubkey& b) = default;
  friend constexpr std::strong_ordering operator<=>(const Pubkey& a, const Pubkey& b) = default;

 private:
  Bytes bytes_;
};

// Seed helpers for find_program_address: `seeds({a.as_span(), seed_bytes("pool")})`.
inline std::span<const std::uint8_t> seed_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kestrom::solana

template <>
struct std::hash<kestrom::solana::Pubkey> {
  std::size_t operator()(const kestrom::solana::Pubkey& key) const noexcept {
    // Keys are uniformly distributed already; the first 8 bytes make a good hash.
    std::size_t h;
    std::memcpy(&h, key.data(), sizeof h);
    return h;
  }
};

template <>
struct fmt::formatter<kestrom::solana::Pubkey> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kestrom::solana::Pubkey& key, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(key.to_base58(), ctx);
  }
};
