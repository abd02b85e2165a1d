#pragma once
// Little-endian reads at a run-time position of an account body: a value, a public key, or a
// bitmap of 64-bit words (least significant word first) as a wide integer; and an integer's bytes.

#include <array>
#include <cstdint>
#include <cstring>

#include "math/wide_uint.h"
#include "solana/pubkey.h"

namespace kestrom::pools {

template <std::size_t Words>
math::WideUint<Words> read_le_words(const std::uint8_t* data) {
  math::WideUint<Words> r;
  std::memcpy(r.limbs.data(), data, Words * 8);  // the host is little-endian
  return r;
}

template <class V>
V read_le_at(const std::uint8_t* data) {
  V value;
  std::memcpy(&value, data, sizeof(V));
  return value;
}

inline solana::Pubkey read_pubkey_at(const std::uint8_t* data) {
  return solana::Pubkey(read_le_at<solana::Pubkey::Bytes>(data));
}

// The little-endian bytes of an integer, as a program-address seed.
template <class V>
std::array<std::uint8_t, sizeof(V)> le_bytes(V value) {
  std::array<std::uint8_t, sizeof(V)> out;
  std::memcpy(out.data(), &value, sizeof(V));  // the host is little-endian
  return out;
}

}  // namespace kestrom::pools
