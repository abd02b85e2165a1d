#pragma once
// Fixed-offset reads of the Sanctum programs' account bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kestrom::pools::sanctum_infinity {

// The little-endian u64 at `offset`; callers check the length first.
inline std::uint64_t read_u64_at(std::span<const std::uint8_t> data, std::size_t offset) {
  std::uint64_t value;
  std::memcpy(&value, data.data() + offset, 8);
  return value;
}

}  // namespace kestrom::pools::sanctum_infinity
