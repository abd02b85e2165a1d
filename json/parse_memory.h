#pragma once
// The heap a parse takes, found before parsing: a server can refuse a text whose value would
// not fit the memory it has, instead of building the value to find out.

#include <cstddef>
#include <string_view>

#include "json/parse.h"

namespace kestrom::json {

// Blocks of this size and more are mapped on their own (the threshold glibc starts with). The
// count follows glibc's malloc; another allocator rounds its blocks its own way, within a few
// percent for the small ones and a quarter at most for the large ones.
inline constexpr std::size_t kMappedBlockSize = 128 * 1024;

// What glibc's malloc takes for a request of `size` bytes: the size plus its 8-byte header,
// rounded up to 16, at least 32; a block of kMappedBlockSize and more is mapped, which takes
// whole 4 KiB pages (glibc serves it from its heap instead when the top of the heap has room,
// which takes less). A block reused from a freed one just larger than asked can take 16 bytes
// more: how often depends on what the heap holds, which no count made beforehand can know.
constexpr std::size_t heap_block_size(std::size_t size) {
  const std::size_t chunk = size + 8 < 32 ? 32 : (size + 8 + 15) / 16 * 16;
  if (chunk < kMappedBlockSize) return chunk;
  return (chunk + 8 + 4095) / 4096 * 4096;
}

// The most heap json::parse(text) holds at any time while it parses the text (parse_partial with
// `trailing` likewise), counted block by block with heap_block_size: every array's and object's
// element block (sized to its entries), every string longer than the 15 bytes std::string keeps in
// itself (escapes decoded), and the parse's own count of the entries. A malformed text counts what
// the parse takes up to its fault, the string it fails in and the error it makes. Found by reading
// the text once without building anything, in memory bounded by the parser's recursion limit. The
// maximum size_t for a text with 2^32 - 1 or more entries in one array or object (which the parse
// sizes as it grows).
std::size_t parse_memory(std::string_view text, Trailing trailing = Trailing::refuse);

}  // namespace kestrom::json
