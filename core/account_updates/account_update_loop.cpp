/*
 * Keeps geyser account updates and confirmed snapshots in an AccountState, and on each tick copies
 * the buffered changes into the router's shared account map and runs the pool step over the
 * changed keys. start() must run before anything else, because every handler dereferences state_
 * without a check. run_account_update_loop owns one loop object and calls start, tick and the two
 * handlers from a single coroutine, one at a time. Accounts that the pool step newly links go back
 * to the subscription sender as AddAccounts.
 */
#include "core/account_updates/account_update_loop.h"

#include <array>
#include <random>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async_rw_lock.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "core/account_updates/fetch_tasks.h"
#include "core/metrics/update_metrics.h"

// g++ 12 takes the coroutine frames' own operator new and delete, inlined here, for a mismatched
// pair (a false positive of -Wmismatched-new-delete on coroutines with by-value parameters).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::core {

namespace {

constexpr std::string_view TARGET = UPDATE_FROM_GEYSER_LOG_TARGET;
using Clock = std::chrono::steady_clock;

// Milliseconds as whole seconds times 1000 plus the whole milliseconds of the rest.
double whole_milliseconds(Clock::duration gap) {
  // Example: a gap of 1.2345 s gives 1 s plus 234 ms, so 1234.0. Anything under a millisecond is
  // dropped.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(gap);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(gap - seconds);
  return static_cast<double>(seconds.count()) * 1000.0 + static_cast<double>(millis.count());
}

}  // namespace

AccountUpdateLoop::AccountUpdateLoop(Router router, SubscriptionCommandSender subscription_sender)
    : router_(std::move(router)), subscription_sender_(std::move(subscription_sender)) {}

boost::asio::awaitable<void> AccountUpdateLoop::start() {
  {
    // The read lock lasts only for this block, while the state is built from the map.
    auto accounts = co_await router_.key_to_account_map->read();
    state_.emplace(*accounts);
  }
  last_tick_end_ = Clock::now();
}

void AccountUpdateLoop::handle_geyser_updates(std::vector<GeyserUpdate> updates) {
  for (auto& update : updates) state_->handle_account_update(std::move(update));
}

void AccountUpdateLoop::handle_snapshot_batch(SnapshotBatch batch) {
  state_->apply_confirmed_snapshots(std::move(batch));
}

boost::asio::awaitable<TickStats> AccountUpdateLoop::tick() {
  const auto tick_start = Clock::now();
  // This is the idle time between the previous tick's end and this tick's start, not the tick's
  // own length. It is recorded even on an empty tick.
  const auto gap = tick_start - last_tick_end_;
  TickStats stats;
  // With no buffered changes there is no write lock, no pool step and no command. Only
  // last_tick_end_ and the metric are updated.
  if (auto drained = state_->drain_account_buffer()) {
    stats.drained = drained->accounts.size();
    std::vector<solana::Pubkey> changed_keys;
    {
      // The write lock is scoped to this block, so it is released before the pool step runs over
      // changed_keys.
      auto accounts = co_await router_.key_to_account_map->write();
      const auto locked = Clock::now();
      KLOG_DEBUG(TARGET, "Time to take key_to_account_map lock {}",
                 duration_text(locked - tick_start));
      AccountSlotMap& slots = *router_.key_to_account_slot_map;
      // An unknown key with no account is skipped. An unknown key with an account is inserted. A
      // known key with an equal account is skipped, and one with a different account is
      // overwritten. A known key with no account keeps its stored account but still gets its slot
      // and counts as changed.
      for (auto& [key, entry] : drained->accounts) {
        auto it = accounts->find(key);
        if (it == accounts->end()) {
          if (!entry.account) continue;
          accounts->emplace(key, std::move(*entry.account));
        } else if (entry.account) {
          if (it->second == *entry.account) continue;
          it->second = std::move(*entry.account);
        }
        // A reverted account takes the lower slot of its confirmed state.
        slots.insert_or_assign(key, entry.slot);
        changed_keys.push_back(key);
      }
      stats.write_lock_held = Clock::now() - locked;
    }
    KLOG_DEBUG(TARGET, "Time spent doing delta with account_map: {}",
               duration_text(Clock::now() - tick_start));
    stats.changed = changed_keys.size();
    // max_slot, the highest slot among the drained changes, goes to the pool step, which fills
    // stats.amms and returns the accounts it newly linked.
    stats.newly_linked = co_await update_amms_from_account_keys(router_, changed_keys,
                                                                drained->max_slot, &stats.amms);
    if (!stats.newly_linked.empty()) {
      subscription_sender_.send(AddAccounts{stats.newly_linked});
    }
    KLOG_DEBUG(TARGET, "Time spent get_buffered_key_to_account_updates and update_accounts: {}",
               duration_text(Clock::now() - tick_start));
  }
  last_tick_end_ = Clock::now();
  if (router_.geyser_update_metrics) {
    router_.geyser_update_metrics->observe_account_updates_tick(whole_milliseconds(gap));
  }
  co_return stats;
}

boost::asio::awaitable<void> run_account_update_loop(
    Router router, GeyserUpdateReceiver geyser_update_receiver, SnapshotReceiver snapshot_receiver,
    SubscriptionCommandSender subscription_sender) {
  using namespace boost::asio::experimental::awaitable_operators;
  AccountUpdateLoop loop(std::move(router), std::move(subscription_sender));
  co_await loop.start();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // Starting at now makes the first tick immediate. Each tick adds ACCOUNT_UPDATE_TICK to the
  // schedule, not to the current time, so ticks missed while busy run back to back.
  auto next_tick = Clock::now();
  std::mt19937 random(std::random_device{}());
  enum Event { Tick, Geyser, Snapshot };
  for (;;) {
    std::array<Event, 3> ready{};
    std::size_t count = 0;
    if (Clock::now() >= next_tick) ready[count++] = Tick;
    if (geyser_update_receiver.has_pending()) ready[count++] = Geyser;
    if (snapshot_receiver.has_pending()) ready[count++] = Snapshot;
    // With nothing ready, this waits for the deadline or either receiver, whichever comes first.
    // The || operator cancels the other waits, and the loop then rechecks all three.
    if (count == 0) {
      timer.expires_at(next_tick);
      co_await (timer.async_wait(boost::asio::use_awaitable) ||
                geyser_update_receiver.wait_pending() || snapshot_receiver.wait_pending());
      continue;
    }
    // The choice among ready events is uniform, so no source is always served first.
    switch (ready[std::uniform_int_distribution<std::size_t>(0, count - 1)(random)]) {
      case Tick:
        co_await loop.tick();
        next_tick += ACCOUNT_UPDATE_TICK;
        break;
      case Geyser: {
        const auto start = Clock::now();
        std::vector<GeyserUpdate> updates;
        // Everything queued now is merged into one vector in arrival order. The first batch is
        // moved in whole and later ones are appended by move.
        while (auto batch = geyser_update_receiver.try_receive()) {
          if (updates.empty()) {
            updates = std::move(*batch);
          } else {
            updates.insert(updates.end(), std::make_move_iterator(batch->begin()),
                           std::make_move_iterator(batch->end()));
          }
        }
        const std::size_t count_updates = updates.size();
        loop.handle_geyser_updates(std::move(updates));
        KLOG_DEBUG(TARGET,
                   "Time spent processing update_oneof_notifications: {}, updates count: {}",
                   duration_text(Clock::now() - start), count_updates);
        break;
      }
      case Snapshot:
        // Only one snapshot batch is taken per event. An empty value means the receiver fell
        // behind, and lagged counts the lost batches.
        if (auto received = snapshot_receiver.try_receive()) {
          if (received->value) {
            loop.handle_snapshot_batch(std::move(*received->value));
          } else {
            KLOG_WARN(TARGET, "Account update loop lagged behind, {} snapshot batches lost",
                      received->lagged);
          }
        }
        break;
    }
  }
}

}  // namespace kestrom::core
