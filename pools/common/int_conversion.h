#pragma once
// Narrowing of pool arithmetic results to u64, failing with the standard conversion error text.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools {

inline constexpr std::string_view INT_CONVERSION_ERROR =
    "out of range integral type conversion attempted";

inline Result<std::uint64_t> u64_from_u128(unsigned __int128 value) {
  if (value > UINT64_MAX) return fail(std::string(INT_CONVERSION_ERROR));
  return static_cast<std::uint64_t>(value);
}

}  // namespace kestrom::pools
