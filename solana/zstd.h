#pragma once
// zstd decompression of account data, bounded by an output cap.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace kestrom::solana {

// The largest account data the chain permits: 10 MiB.
inline constexpr std::size_t MAX_PERMITTED_DATA_LENGTH = 10 * 1024 * 1024;

// Decompresses one or more concatenated zstd frames. Output beyond `max_output` bytes is an
// error found while decompressing; the frame header's declared size is only used to refuse
// early, never to size a buffer. Empty, corrupt or truncated input is an error.
Result<std::vector<std::uint8_t>> zstd_decompress(
    std::span<const std::uint8_t> input, std::size_t max_output = MAX_PERMITTED_DATA_LENGTH);

}  // namespace kestrom::solana
