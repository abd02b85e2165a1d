#pragma once
// A Solana public key: 32 bytes, shown in base58.

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "solana/base58.h"

namespace kestrom::solana {

class Pubkey {
 public:
  static constexpr std::size_t kBytes = 32;
  using Bytes = std::array<std::uint8_t, kBytes>;

  constexpr Pubkey() : bytes_{} {}
  constexpr explicit Pubkey(const Bytes& bytes) : bytes_(bytes) {}

  // Copies exactly 32 bytes; fails on any other length.
  static Result<Pubkey> from_bytes(std::span<const std::uint8_t> bytes);

  // Both parses apply one rule: a text longer than 44 characters, or one that
  // decodes to fewer than 32 bytes, is of the wrong size; a character outside the
  // base58 alphabet, or a value that needs more than 32 bytes, is invalid.
  //
  // Library-style parse: "Invalid Base58 string" / "String is the wrong size".
  static Result<Pubkey> from_base58(std::string_view text);
  // JSON-reader-style parse: "Parse error: Invalid" / "Parse error: WrongSize".
  static Result<Pubkey> parse(std::string_view text);

  enum class ParseError { WrongSize, Invalid };
  // The JSON-reader-style error of a failed parse: "Parse error: WrongSize" / "... Invalid".
  static Error parse_error(ParseError error);
  static constexpr std::size_t kMaxBase58Len = 44;
  // The rule above without the message.
  static constexpr std::expected<Pubkey, ParseError> decode_base58(std::string_view text) {
    if (text.size() > kMaxBase58Len) return std::unexpected(ParseError::WrongSize);
    Bytes bytes{};
    const Base58Decoded decoded = base58_decode_into(text, bytes);
    if (decoded.status != Base58Status::Ok) return std::unexpected(ParseError::Invalid);
    if (decoded.length != kBytes) return std::unexpected(ParseError::WrongSize);
    return Pubkey(bytes);
  }

  // For literals known to be good (constants, tests). In a constant expression a
  // bad literal fails to compile; at run time it aborts.
  static constexpr Pubkey from_str_unchecked(std::string_view text) {
    const auto key = decode_base58(text);
    if (!key) invalid_literal(text);
    return *key;
  }

  // The address of a pool program constant or test key derived from a seed text:
  // SHA-256 of the text. Plainly not a real on-chain key.
  static Pubkey from_seed_text(std::string_view text);

  // Program-derived addresses.
  // At most 16 seeds of at most 32 bytes each ("Length of the seed is too long for
  // address generation"); an address on the curve fails with "Provided seeds do not
  // result in a valid address".
  static Result<Pubkey> create_program_address(std::span<const std::span<const std::uint8_t>> seeds,
                                               const Pubkey& program_id);
  static Result<Pubkey> create_program_address(
      std::initializer_list<std::span<const std::uint8_t>> seeds, const Pubkey& program_id) {
    return create_program_address(std::span(seeds.begin(), seeds.size()), program_id);
  }
  // Appends the bump as one more seed, trying 255 down to 1; the first address off
  // the curve wins. Fails when the seeds are invalid (at most 15 leave room for the
  // bump) or, in theory, when every bump lands on the curve.
  static Result<std::pair<Pubkey, std::uint8_t>> try_find_program_address(
      std::span<const std::span<const std::uint8_t>> seeds, const Pubkey& program_id);
  // The same for seeds known to be valid (fixed seed shapes); aborts on failure.
  static std::pair<Pubkey, std::uint8_t> find_program_address(
      std::span<const std::span<const std::uint8_t>> seeds, const Pubkey& program_id);
  static std::pair<Pubkey, std::uint8_t> find_program_address(
      std::initializer_list<std::span<const std::uint8_t>> seeds, const Pubkey& program_id) {
    return find_program_address(std::span(seeds.begin(), seeds.size()), program_id);
  }

  // The address of an account made from a base key: SHA-256 of base || seed ||
  // owner. Fails for a seed over 32 bytes ("Length of the seed is too long for
  // address generation") and for an owner whose last bytes read
  // "ProgramDerivedAddress" ("Provided owner is not allowed").
  static Result<Pubkey> create_with_seed(const Pubkey& base, std::string_view seed,
                                         const Pubkey& owner);

  // True when the 32 bytes decompress to a point of the ed25519 curve, by the
  // chain's own rule (bytes_are_curve_point in solana/curve25519.h).
  bool is_on_curve() const;

  std::string to_base58() const;
  void append_base58(std::string& out) const;
  constexpr const Bytes& bytes() const { return bytes_; }
  std::span<const std::uint8_t> as_span() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  constexpr bool is_default() const { return *this == Pubkey(); }

  // Four word compares: keys are compared in every hash-map lookup of the route search, and a
  // 32-byte memcmp call costs several times as much.
  friend constexpr bool operator==(const Pubkey& a, const Pubkey& b) {
    if consteval {
      return a.bytes_ == b.bytes_;
    } else {
      std::uint64_t x[4], y[4];
      std::memcpy(x, a.bytes_.data(), kBytes);
      std::memcpy(y, b.bytes_.data(), kBytes);
      return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
    }
  }
  friend constexpr std::strong_ordering operator<=>(const Pubkey& a, const Pubkey& b) = default;

 private:
  [[noreturn]] static void invalid_literal(std::string_view text);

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
