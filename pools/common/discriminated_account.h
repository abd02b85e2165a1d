#pragma once
// Typed reading of accounts that begin with an 8-byte type discriminator (the first 8 bytes of
// SHA-256 of "account:<type name>") followed by the record's body.
//
// A record type takes part by declaring its discriminator and one of two body forms:
//
//   static constexpr std::optional<solana::Discriminator> DISCRIMINATOR;  // nullopt: not compared
//
//   fixed layout: the body is a fixed-size record at fixed offsets; the record is built from a
//   copy of the first BODY_SIZE bytes, and any further bytes are ignored.
//     static constexpr std::size_t BODY_SIZE;
//     static T from_body(std::span<const std::uint8_t, BODY_SIZE> body);
//
//   Borsh: the body is read field by field; the reader's own error is passed on, and bytes after
//   the record are ignored.
//     static Result<T> deserialize(solana::BorshReader& reader);
//
// The checks run in this order: at least 8 bytes ("Not enough data for discriminator"), the
// discriminator where the record has one ("AccountDiscriminatorMismatch"), then the body (a
// fixed-layout body too short for its size: "Not enough data"). Nothing is partly decoded.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "solana/borsh.h"
#include "solana/hash.h"

namespace kestrom::pools {

inline constexpr std::string_view NOT_ENOUGH_DATA_FOR_DISCRIMINATOR =
    "Not enough data for discriminator";
inline constexpr std::string_view DISCRIMINATOR_MISMATCH = "AccountDiscriminatorMismatch";
inline constexpr std::string_view NOT_ENOUGH_DATA = "Not enough data";

inline constexpr std::size_t DISCRIMINATOR_LEN = solana::Discriminator{}.size();

template <class T>
concept DiscriminatedRecord = requires {
  { T::DISCRIMINATOR } -> std::convertible_to<std::optional<solana::Discriminator>>;
};

template <class T>
concept FixedLayoutRecord = DiscriminatedRecord<T> && requires {
  { T::BODY_SIZE } -> std::convertible_to<std::size_t>;
} && requires(std::span<const std::uint8_t, T::BODY_SIZE> body) {
  { T::from_body(body) } -> std::same_as<T>;
};

template <class T>
concept BorshRecord = DiscriminatedRecord<T> && requires(solana::BorshReader& reader) {
  { T::deserialize(reader) } -> std::same_as<Result<T>>;
};

template <class T>
requires FixedLayoutRecord<T> || BorshRecord<T> Result<T> deserialize_account_data(
    std::span<const std::uint8_t> data) {
  if (data.size() < DISCRIMINATOR_LEN) return fail(std::string(NOT_ENOUGH_DATA_FOR_DISCRIMINATOR));
  if constexpr (constexpr std::optional<solana::Discriminator> expected = T::DISCRIMINATOR;
                expected.has_value()) {
    if (!std::equal(expected->begin(), expected->end(), data.begin()))
      return fail(std::string(DISCRIMINATOR_MISMATCH));
  }
  const auto body = data.subspan(DISCRIMINATOR_LEN);
  if constexpr (FixedLayoutRecord<T>) {
    if (body.size() < T::BODY_SIZE) return fail(std::string(NOT_ENOUGH_DATA));
    return T::from_body(body.template first<T::BODY_SIZE>());
  } else {
    solana::BorshReader reader(body);
    return T::deserialize(reader);
  }
}

// Field reads from a fixed-layout body at a compile-time offset that must lie inside the body;
// little-endian, through memcpy (never a misaligned pointer).
template <class V, std::size_t Offset, std::size_t N>
V read_le(std::span<const std::uint8_t, N> body) {
  static_assert(N != std::dynamic_extent && Offset + sizeof(V) <= N);
  V value;
  std::memcpy(&value, body.data() + Offset, sizeof(V));  // the host is little-endian
  return value;
}

template <std::size_t Offset, std::size_t N>
solana::Pubkey read_pubkey(std::span<const std::uint8_t, N> body) {
  static_assert(N != std::dynamic_extent && Offset + solana::Pubkey::kBytes <= N);
  solana::Pubkey::Bytes bytes;
  std::memcpy(bytes.data(), body.data() + Offset, bytes.size());
  return solana::Pubkey(bytes);
}

}  // namespace kestrom::pools
