#pragma once
// Test helpers: account records filled with one distinct key per position.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "solana/pubkey.h"

namespace kestrom::program_interfaces::swap_accounts_testing {

// The key of position `position` (counted from 1): 32 bytes of that value.
inline solana::Pubkey position_key(std::size_t position) {
  solana::Pubkey::Bytes bytes;
  bytes.fill(static_cast<std::uint8_t>(position));
  return solana::Pubkey(bytes);
}

// Number of keys in a record made only of keys.
template <class Record>
inline constexpr std::size_t record_key_count = sizeof(Record) / sizeof(solana::Pubkey);

// A record whose k-th declared field holds position_key(k).
template <class Record>
Record record_with_position_keys() {
  constexpr std::size_t n = record_key_count<Record>;
  static_assert(
      std::is_trivially_copyable_v<Record> && sizeof(Record) == n * sizeof(solana::Pubkey),
      "a record holds keys only");
  std::array<solana::Pubkey, n> keys;
  for (std::size_t i = 0; i < n; ++i) keys[i] = position_key(i + 1);
  return std::bit_cast<Record>(keys);
}

}  // namespace kestrom::program_interfaces::swap_accounts_testing
