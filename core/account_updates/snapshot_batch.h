#pragma once
// The batches of accounts fetched over RPC at the "confirmed" commitment, broadcast from the
// fetch tasks to the account update loop: one per fetch, one snapshot per chunk answer.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <unordered_set>
#include "base/channels.h"
#include "common/client_extension.h"
#include "core/router/account_state.h"

#include "solana/pubkey.h"

namespace kestrom::core {

using SnapshotBatch = std::vector<ConfirmedSnapshot>;
using SnapshotSender = BroadcastChannel<SnapshotBatch>::Sender;
using SnapshotReceiver = BroadcastChannel<SnapshotBatch>::Receiver;
inline constexpr std::size_t SNAPSHOT_CHANNEL_CAPACITY = 100;

// The accounts the feed covers, shared by the new-account fetch (writer) and the snapshot poll.
struct AccountKeySet {
  std::mutex mutex;
  std::unordered_set<solana::Pubkey> keys;
};

// The chunk answers as snapshots. An account the node sent but that did not decode says nothing
// about the key and is left out.
SnapshotBatch snapshots_from_chunks(std::vector<common::ChunkAccounts> chunks);

// The request configuration of both fetch tasks: "base64+zstd" at "confirmed".
solana::rpc::RpcAccountInfoConfig confirmed_account_config();

}  // namespace kestrom::core
