#pragma once
// What a geyser stream hands the account update loop: an account write or a slot status.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "solana/account.h"
#include "solana/pubkey.h"
#include "solana/rpc/rpc_client.h"

namespace kestrom::core {

// One streamed account write. The write version orders writes of one slot.
struct StreamedAccountUpdate {
  solana::Pubkey key;
  solana::Account account;
  std::uint64_t slot = 0;
  std::uint64_t write_version = 0;
};

using CommitmentLevel = solana::rpc::Commitment;

struct SlotStatus {
  std::uint64_t slot = 0;
  CommitmentLevel commitment = CommitmentLevel::Processed;
};

using GeyserUpdate = std::variant<StreamedAccountUpdate, SlotStatus>;

// The latest processed slot of each geyser stream, 0 until the stream sees one. Each stream
// writes its own entry; readers may see a slightly older value.
inline constexpr std::size_t GEYSER_STREAM_COUNT = 6;
using GeyserStreamSlots = std::array<std::atomic<std::uint64_t>, GEYSER_STREAM_COUNT>;

}  // namespace kestrom::core
