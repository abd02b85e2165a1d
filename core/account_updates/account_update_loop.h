#pragma once
// The account update loop of geyser mode: streamed updates and confirmed snapshots go into the
// account state; every 100 ms the changes it buffered move into the router's account map and
// the pools that read a changed account are updated once each.

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/account_updates/snapshot_batch.h"
#include "core/geyser/geyser_stream.h"
#include "core/geyser/subscription_command.h"
#include "core/router/account_state.h"
#include "core/router/router.h"
#include "core/router/update_pass.h"

namespace kestrom::core {

inline constexpr std::chrono::milliseconds ACCOUNT_UPDATE_TICK{100};

// What one tick did.
struct TickStats {
  std::size_t drained = 0;  // buffered changes taken
  std::size_t changed = 0;  // accounts written or reported absent
  std::chrono::steady_clock::duration write_lock_held{};
  AmmUpdateStats amms;
  std::vector<solana::Pubkey> newly_linked;
};

// The loop's state and its three event handlers; run_account_update_loop drives them.
class AccountUpdateLoop {
 public:
  // Call start() before any handler.
  AccountUpdateLoop(Router router, SubscriptionCommandSender subscription_sender);

  // Copies the account map into a new account state (every account confirmed at slot 0).
  boost::asio::awaitable<void> start();
  // Hands every update, in order, to the account state.
  void handle_geyser_updates(std::vector<GeyserUpdate> updates);
  void handle_snapshot_batch(SnapshotBatch batch);
  // Moves the buffered changes into the account map (a stored account equal in all five fields
  // is left alone; an absent account leaves the stored one but counts as changed when the map
  // holds the key), runs the pool step over the changed keys at the highest streamed slot and
  // sends the newly linked accounts as one AddAccounts. An empty buffer takes no lock.
  boost::asio::awaitable<TickStats> tick();

 private:
  Router router_;
  SubscriptionCommandSender subscription_sender_;
  std::optional<AccountState> state_;
  std::chrono::steady_clock::time_point last_tick_end_;
};

// Runs the loop for ever: a tick every 100 ms (the first at once; ticks missed while busy follow
// at once), geyser updates as they come (everything queued at that moment together) and
// snapshot batches; when several are ready, which goes first is drawn at random.
boost::asio::awaitable<void> run_account_update_loop(Router router,
                                                     GeyserUpdateReceiver geyser_update_receiver,
                                                     SnapshotReceiver snapshot_receiver,
                                                     SubscriptionCommandSender subscription_sender);

}  // namespace kestrom::core
