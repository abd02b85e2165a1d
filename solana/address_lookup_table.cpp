/*
 * Converts a lookup table's account data to and from the struct. deserialize reads the metadata
 * fields in order within the first 56 bytes only, then reads every later 32 bytes as one address.
 * serialize writes the same fields, zero-fills up to byte 56 and appends the addresses, so its
 * output deserializes back to an equal table. read_le and write_le copy sizeof(T) raw bytes with
 * memcpy and move the read offset forward.
 */
#include "solana/address_lookup_table.h"

#include <algorithm>
#include <cstring>

namespace kestrom::solana {

namespace {

constexpr std::uint32_t UNINITIALIZED = 0;
constexpr std::uint32_t LOOKUP_TABLE = 1;

template <class T>
bool read_le(std::span<const std::uint8_t> data, std::size_t& at, T& out) {
  // Subtracting first cannot wrap, because every earlier read checked that `at` stays within size;
  // on a short input nothing is read and `at` stays where it was.
  if (data.size() - at < sizeof(T)) return false;
  std::memcpy(&out, data.data() + at, sizeof(T));
  at += sizeof(T);
  return true;
}

template <class T>
void write_le(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

Result<AddressLookupTable> AddressLookupTable::deserialize(std::span<const std::uint8_t> data) {
  // The metadata is read within the fixed metadata size, as the program does.
  const auto meta_bytes = data.first(std::min(data.size(), META_SIZE));
  std::size_t at = 0;
  std::uint32_t tag = 0;
  // Tag 0 gets its own error below, and any tag above 1 is rejected with the generic one.
  if (!read_le(meta_bytes, at, tag) || tag > LOOKUP_TABLE) return fail("invalid instruction data");
  if (tag == UNINITIALIZED) return fail("instruction requires an initialized account");

  AddressLookupTable table;
  std::uint8_t has_authority = 0;
  std::uint16_t padding = 0;
  if (!read_le(meta_bytes, at, table.meta.deactivation_slot) ||
      !read_le(meta_bytes, at, table.meta.last_extended_slot) ||
      !read_le(meta_bytes, at, table.meta.last_extended_slot_start_index) ||
      !read_le(meta_bytes, at, has_authority) || has_authority > 1) {
    return fail("invalid instruction data");
  }
  if (has_authority == 1) {
    Pubkey::Bytes key{};
    // With an authority the key spans bytes 22 to 53, so metadata cut at 30 bytes fails here.
    if (meta_bytes.size() - at < key.size()) return fail("invalid instruction data");
    std::memcpy(key.data(), meta_bytes.data() + at, key.size());
    at += key.size();
    table.meta.authority = Pubkey(key);
  }
  // With an authority the two padding bytes end exactly at 56, so a 55-byte input fails here and
  // not at the size check.
  if (!read_le(meta_bytes, at, padding)) return fail("invalid instruction data");

  if (data.size() < META_SIZE || (data.size() - META_SIZE) % Pubkey::kBytes != 0) {
    return fail("invalid account data for instruction");
  }
  // For example, 120 bytes give (120 - 56) / 32 = 2 addresses.
  const std::size_t count = (data.size() - META_SIZE) / Pubkey::kBytes;
  table.addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Pubkey::Bytes key{};
    std::memcpy(key.data(), data.data() + META_SIZE + i * Pubkey::kBytes, key.size());
    table.addresses.emplace_back(key);
  }
  return table;
}

std::vector<std::uint8_t> AddressLookupTable::serialize() const {
  std::vector<std::uint8_t> out;
  out.reserve(META_SIZE + addresses.size() * Pubkey::kBytes);
  write_le(out, LOOKUP_TABLE);
  write_le(out, meta.deactivation_slot);
  write_le(out, meta.last_extended_slot);
  write_le(out, meta.last_extended_slot_start_index);
  write_le(out, static_cast<std::uint8_t>(meta.authority ? 1 : 0));
  if (meta.authority)
    out.insert(out.end(), meta.authority->bytes().begin(), meta.authority->bytes().end());
  // The metadata is 22 bytes without an authority and 54 with one, so this adds either 34 or 2
  // zero bytes and the addresses start at 56 either way.
  out.resize(META_SIZE, 0);
  for (const auto& address : addresses) {
    out.insert(out.end(), address.bytes().begin(), address.bytes().end());
  }
  return out;
}

}  // namespace kestrom::solana
