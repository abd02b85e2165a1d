#pragma once
// Writing little-endian fields into account byte images at fixed offsets, for tests that build
// pool accounts. Header-only; used by tests only.

#include <cstdint>
#include <cstring>
#include <vector>

#include "solana/pubkey.h"

namespace kestrom::pools::testing {

template <class V>
void put_le(std::vector<std::uint8_t>& data, std::size_t offset, const V& value) {
  std::memcpy(data.data() + offset, &value, sizeof(V));  // the host is little-endian
}

inline void put_pubkey(std::vector<std::uint8_t>& data, std::size_t offset,
                       const solana::Pubkey& key) {
  std::memcpy(data.data() + offset, key.data(), solana::Pubkey::kBytes);
}

}  // namespace kestrom::pools::testing
