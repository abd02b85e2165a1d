#pragma once
// The two RPC tasks of geyser mode that feed confirmed snapshots to the account update loop:
// the new-account fetch, which keeps the covered key set in step with the subscription commands
// and fetches added accounts at once, and the snapshot poll, which reads every covered account
// cycle after cycle.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/retry.h"
#include "core/account_updates/snapshot_batch.h"
#include "core/geyser/subscription_command.h"
#include "solana/rpc/rpc_client.h"

namespace kestrom::core {

inline constexpr std::string_view UPDATE_FROM_GEYSER_LOG_TARGET =
    "kestrom_core::update_from_geyser";

// Keys per fetch of the snapshot poll, and the pause after each fetch.
inline constexpr std::size_t MAINTENANCE_POLL_BATCH_SIZE = 5'000;
inline constexpr std::chrono::milliseconds MAINTENANCE_POLL_PAUSE{100};
// The pause between two poll cycles when the router sets none.
inline constexpr std::uint64_t DEFAULT_MAINTENANCE_POLL_INTERVAL_MS = 60'000;

// One command: AddAccounts inserts its keys into the set, fetches them and sends the answers as
// one batch ("Fetched {} new accounts, first slot {:?}"; a failure is logged and the keys stay
// for the poll); RemoveAccounts only takes its keys out of the set.
boost::asio::awaitable<void> handle_new_accounts_command(const SubscriptionCommand& command,
                                                         AccountKeySet& account_key_set,
                                                         solana::rpc::RpcClient& rpc_client,
                                                         const SnapshotSender& snapshot_sender,
                                                         RetryClock& clock);

// Handles every command `receiver` gets, for ever. A receiver that fell behind logs how many
// commands it lost; their accounts come with the next poll cycle.
boost::asio::awaitable<void> fetch_new_accounts(SubscriptionCommandReceiver receiver,
                                                std::shared_ptr<AccountKeySet> account_key_set,
                                                std::shared_ptr<solana::rpc::RpcClient> rpc_client,
                                                SnapshotSender snapshot_sender,
                                                RetryClock& clock = RetryClock::real());

// One poll cycle over a copy of the key set: fetches of 5,000 keys, each answered batch sent,
// 100 ms after every fetch and 100 ms more after a sent batch; a failed or empty fetch is logged
// and its keys wait for the next cycle. Ends with "Maintenance poll, minimum context slot {} in
// {:?} for {} keys". False when a pause was cancelled.
boost::asio::awaitable<bool> maintenance_poll_cycle(AccountKeySet& account_key_set,
                                                    solana::rpc::RpcClient& rpc_client,
                                                    const SnapshotSender& snapshot_sender,
                                                    RetryClock& clock);

// Poll cycles for ever, `interval_ms` apart (from the end of one to the start of the next).
boost::asio::awaitable<void> maintenance_poll(std::shared_ptr<AccountKeySet> account_key_set,
                                              std::shared_ptr<solana::rpc::RpcClient> rpc_client,
                                              SnapshotSender snapshot_sender,
                                              std::uint64_t interval_ms,
                                              RetryClock& clock = RetryClock::real());

}  // namespace kestrom::core
