#pragma once
// The account of an address lookup table as the lookup-table program stores it: a 4-byte state
// tag (1 for a table), the table's metadata, padding up to byte 56, then the addresses, 32 bytes
// each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::solana {

struct LookupTableMeta {
  // The largest u64 while the table is active; the slot of its deactivation otherwise.
  std::uint64_t deactivation_slot = UINT64_MAX;
  std::uint64_t last_extended_slot = 0;
  std::uint8_t last_extended_slot_start_index = 0;
  std::optional<Pubkey> authority;

  friend bool operator==(const LookupTableMeta&, const LookupTableMeta&) = default;
};

struct AddressLookupTable {
  // Where the addresses start, whatever the metadata holds.
  static constexpr std::size_t META_SIZE = 56;

  LookupTableMeta meta;
  std::vector<Pubkey> addresses;

  bool is_active() const { return meta.deactivation_slot == UINT64_MAX; }

  // Fails, with the lookup-table program's error texts, on an uninitialised table ("instruction
  // requires an initialized account"), on metadata that does not decode ("invalid instruction
  // data") and on address bytes that are missing or not a multiple of 32 ("invalid account data
  // for instruction").
  static Result<AddressLookupTable> deserialize(std::span<const std::uint8_t> data);

  // The account data of this table: metadata, padding, addresses.
  std::vector<std::uint8_t> serialize() const;
};

}  // namespace kestrom::solana
