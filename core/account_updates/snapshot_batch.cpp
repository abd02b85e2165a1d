/*
 * Turns chunked RPC answers into confirmed snapshots, one per chunk, stamped with the chunk's
 * context slot, and builds the request configuration that both fetch tasks share.
 */
#include "core/account_updates/snapshot_batch.h"

#include <utility>

namespace kestrom::core {

SnapshotBatch snapshots_from_chunks(std::vector<common::ChunkAccounts> chunks) {
  SnapshotBatch batch;
  batch.reserve(chunks.size());
  for (auto& chunk : chunks) {
    ConfirmedSnapshot snapshot;
    snapshot.slot = chunk.context_slot;
    snapshot.accounts.reserve(chunk.accounts.size());
    // There are three cases: no entry means the node reported no account, so the key is recorded
    // as absent; an entry with a value is moved into the snapshot; an entry that failed to decode
    // is dropped.
    for (auto& [key, maybe] : chunk.accounts) {
      if (!maybe) {
        snapshot.accounts.emplace_back(key, std::nullopt);
      } else if (*maybe) {
        snapshot.accounts.emplace_back(key, std::move(**maybe));
      }
    }
    batch.push_back(std::move(snapshot));
  }
  return batch;
}

solana::rpc::RpcAccountInfoConfig confirmed_account_config() {
  solana::rpc::RpcAccountInfoConfig config;
  config.encoding = "base64+zstd";
  config.commitment = solana::rpc::Commitment::Confirmed;
  return config;
}

}  // namespace kestrom::core
