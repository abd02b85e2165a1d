/*
 * Encodes a Swap in Borsh form. serialize_swap writes the variant tag byte, then visits the active
 * alternative and writes its tuple fields in order through the write_field overloads. Integers go
 * straight to the writer, and byte-pair lists go through serialize_byte_pairs or
 * serialize_optional_byte_pairs. A failing field leaves the tag and any earlier fields already
 * written in the writer.
 */
#include "aggregator/swap.h"

#include <limits>

namespace kestrom::aggregator {
namespace {

using solana::BorshWriter;

template <class T>
requires std::is_integral_v<T> Result<void> write_field(T value, BorshWriter& out) {
  out.write(value);
  return {};
}
Result<void> write_field(const BytePairs& pairs, BorshWriter& out) {
  return serialize_byte_pairs(pairs, out);
}
Result<void> write_field(const OptionalBytePairs& pairs, BorshWriter& out) {
  return serialize_optional_byte_pairs(pairs, out);
}

}  // namespace

Result<void> serialize_byte_pairs(std::span<const BytePair> pairs, BorshWriter& out) {
  // The count check comes before any count or pair is written, so a list that is too long adds no
  // list bytes to the writer.
  if (pairs.size() > std::numeric_limits<std::uint32_t>::max()) {
    return failf("Invalid input: {} byte pairs do not fit a u32 length", pairs.size());
  }
  out.u32(static_cast<std::uint32_t>(pairs.size()));
  for (const BytePair& pair : pairs) out.u8(pair.first).u8(pair.second);
  return {};
}

Result<void> serialize_optional_byte_pairs(const OptionalBytePairs& pairs, BorshWriter& out) {
  out.u8(pairs ? 1 : 0);
  if (!pairs) return {};
  return serialize_byte_pairs(*pairs, out);
}

Result<void> serialize_swap(const Swap& swap, BorshWriter& out) {
  out.u8(swap_variant(swap));
  return std::visit(
      [&out](const auto& variant) {
        return std::apply(
            [&out](const auto&... fields) {
              Result<void> result;
              // Stops at the first field that fails.
              static_cast<void>(((result = write_field(fields, out)).has_value() && ...));
              return result;
            },
            variant.fields);
      },
      swap);
}

}  // namespace kestrom::aggregator
