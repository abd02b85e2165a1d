#pragma once
// A transaction on the wire: a short-vec list of 64-byte signatures, then the message. The
// server hands transactions out unsigned: one all-zero signature per required signer, for the
// wallet to fill in.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "solana/versioned_message.h"

namespace kestrom::solana {

using Signature = std::array<std::uint8_t, 64>;

struct VersionedTransaction {
  std::vector<Signature> signatures;
  VersionedMessage message;

  // The message with `num_required_signatures` all-zero signatures.
  static VersionedTransaction unsigned_of(VersionedMessage message);

  Result<std::vector<std::uint8_t>> serialize() const;
  // Reads a whole transaction: every list is bounds-checked against the data, and bytes left
  // after the message fail.
  static Result<VersionedTransaction> deserialize(std::span<const std::uint8_t> bytes);

  friend bool operator==(const VersionedTransaction&, const VersionedTransaction&) = default;
};

}  // namespace kestrom::solana
