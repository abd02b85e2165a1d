/*
 * Two coroutines feed confirmed account snapshots from RPC into a SnapshotSender.
 * fetch_new_accounts handles subscription commands one at a time: additions enter the shared
 * AccountKeySet and are fetched at once, while removals only leave it. maintenance_poll repeatedly
 * fetches every key in that set in fixed-size batches. The set is shared only through its mutex,
 * which is held just to change or copy the keys and never across a co_await.
 */
#include "core/account_updates/fetch_tasks.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/duration_text.h"
#include "base/log.h"
#include "common/client_extension.h"

namespace kestrom::core {

namespace {

constexpr std::string_view TARGET = UPDATE_FROM_GEYSER_LOG_TARGET;

// An optional value as "Some(v)" or "None".
std::string optional_text(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

boost::asio::awaitable<void> handle_new_accounts_command(const SubscriptionCommand& command,
                                                         AccountKeySet& account_key_set,
                                                         solana::rpc::RpcClient& rpc_client,
                                                         const SnapshotSender& snapshot_sender,
                                                         RetryClock& clock) {
  // A removal fetches nothing and sends nothing.
  if (const auto* remove = std::get_if<RemoveAccounts>(&command)) {
    std::lock_guard lock(account_key_set.mutex);
    for (const auto& key : remove->keys) account_key_set.keys.erase(key);
    co_return;
  }
  // Anything but RemoveAccounts is taken as AddAccounts, and std::get throws on any other
  // alternative.
  const auto& keys = std::get<AddAccounts>(command).keys;
  {
    std::lock_guard lock(account_key_set.mutex);
    // Keys enter the set before the fetch, so after a failed fetch they still wait for the next
    // poll cycle.
    account_key_set.keys.insert(keys.begin(), keys.end());
  }
  auto chunks = co_await common::get_multiple_accounts_chunked_with_config(
      rpc_client, keys, confirmed_account_config(), clock);
  if (!chunks) {
    KLOG_ERROR(TARGET, "Error while fetching new accounts: {}", chunks.error().full_message());
    co_return;
  }
  std::optional<std::uint64_t> first_slot;
  // Only the first chunk's context slot is logged. With no chunks it prints None.
  if (!chunks->empty()) first_slot = chunks->front().context_slot;
  KLOG_INFO(TARGET, "Fetched {} new accounts, first slot {}", keys.size(),
            optional_text(first_slot));
  // All chunks of one command go out as a single snapshot batch.
  snapshot_sender.send(snapshots_from_chunks(*std::move(chunks)));
}

boost::asio::awaitable<void> fetch_new_accounts(SubscriptionCommandReceiver receiver,
                                                std::shared_ptr<AccountKeySet> account_key_set,
                                                std::shared_ptr<solana::rpc::RpcClient> rpc_client,
                                                SnapshotSender snapshot_sender, RetryClock& clock) {
  for (;;) {
    auto received = co_await receiver.async_receive();
    // A lagged receive carries no command, so the loop skips it and waits again.
    if (!received.value) {
      KLOG_WARN(TARGET, "New-account fetch lagged behind, {} subscription commands lost",
                received.lagged);
      continue;
    }
    co_await handle_new_accounts_command(*received.value, *account_key_set, *rpc_client,
                                         snapshot_sender, clock);
  }
}

boost::asio::awaitable<bool> maintenance_poll_cycle(AccountKeySet& account_key_set,
                                                    solana::rpc::RpcClient& rpc_client,
                                                    const SnapshotSender& snapshot_sender,
                                                    RetryClock& clock) {
  std::vector<solana::Pubkey> keys;
  {
    std::lock_guard lock(account_key_set.mutex);
    // The copy lets the lock go before any fetch, so the set can change during the cycle without
    // affecting it.
    keys.assign(account_key_set.keys.begin(), account_key_set.keys.end());
  }
  const auto start = std::chrono::steady_clock::now();
  // This stays UINT64_MAX, and is logged that way, when no fetch returned chunks, including for an
  // empty key set.
  std::uint64_t minimum_slot = UINT64_MAX;
  // Example: 12,000 keys give fetches of 5,000, 5,000 and 2,000.
  for (std::size_t at = 0; at < keys.size(); at += MAINTENANCE_POLL_BATCH_SIZE) {
    const std::size_t count = std::min(MAINTENANCE_POLL_BATCH_SIZE, keys.size() - at);
    auto chunks = co_await common::get_multiple_accounts_chunked_with_config(
        rpc_client, std::span(keys).subspan(at, count), confirmed_account_config(), clock);
    if (!chunks) {
      KLOG_ERROR(TARGET, "Error while fetching accounts for maintenance poll: {}",
                 chunks.error().full_message());
    } else if (chunks->empty()) {
      KLOG_WARN(TARGET, "Maintenance poll multiple_accounts_responses was empty");
    } else {
      for (const auto& chunk : *chunks) minimum_slot = std::min(minimum_slot, chunk.context_slot);
      snapshot_sender.send(snapshots_from_chunks(*std::move(chunks)));
      // A sent batch is followed by two pauses, 200 ms in all, while a failed or empty fetch gets
      // only the pause below. Either pause returning false ends the cycle with false and skips the
      // summary log.
      if (!co_await clock.sleep(MAINTENANCE_POLL_PAUSE)) co_return false;
    }
    if (!co_await clock.sleep(MAINTENANCE_POLL_PAUSE)) co_return false;
  }
  KLOG_INFO(TARGET, "Maintenance poll, minimum context slot {} in {} for {} keys", minimum_slot,
            duration_text(std::chrono::steady_clock::now() - start), keys.size());
  co_return true;
}

boost::asio::awaitable<void> maintenance_poll(std::shared_ptr<AccountKeySet> account_key_set,
                                              std::shared_ptr<solana::rpc::RpcClient> rpc_client,
                                              SnapshotSender snapshot_sender,
                                              std::uint64_t interval_ms, RetryClock& clock) {
  bool running = true;
  while (running) {
    running =
        co_await maintenance_poll_cycle(*account_key_set, *rpc_client, snapshot_sender, clock);
    // The interval pause only follows a cycle that finished. Any false ends the poll.
    if (running) running = co_await clock.sleep(std::chrono::milliseconds(interval_ms));
  }
}

}  // namespace kestrom::core
