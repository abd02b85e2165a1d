#pragma once
// The keys a version-0 message loads from one lookup table: the table's address and the indices
// of the loaded addresses, writable ones and read-only ones apart.

#include <cstdint>
#include <vector>

#include "solana/pubkey.h"

namespace kestrom::solana {

struct MessageAddressTableLookup {
  Pubkey account_key;
  std::vector<std::uint8_t> writable_indexes;
  std::vector<std::uint8_t> readonly_indexes;

  friend bool operator==(const MessageAddressTableLookup&,
                         const MessageAddressTableLookup&) = default;
};

}  // namespace kestrom::solana
