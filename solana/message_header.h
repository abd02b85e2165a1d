#pragma once
// The three counts at the head of a message that split its static keys into groups: the first
// `num_required_signatures` keys sign, the last `num_readonly_signed_accounts` of those are
// read-only, and so are the last `num_readonly_unsigned_accounts` of the keys that do not sign.

#include <cstdint>

namespace kestrom::solana {

struct MessageHeader {
  std::uint8_t num_required_signatures = 0;
  std::uint8_t num_readonly_signed_accounts = 0;
  std::uint8_t num_readonly_unsigned_accounts = 0;

  friend bool operator==(const MessageHeader&, const MessageHeader&) = default;
};

}  // namespace kestrom::solana
