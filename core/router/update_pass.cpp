/*
 * Runs update passes: collects every account key the pools read plus the Clock sysvar, fetches
 * them in batches, stores in the shared account map those that differ, then updates each pool that
 * reads a changed account. Pools are never changed in place: each is cloned and updated against
 * the account map under its read lock. It is then swapped into its map entry only if the entry
 * still holds the version that was cloned. The poll loop repeats full passes with a pause and ends
 * the process when one fails, unless the loop was cancelled.
 */
#include "core/router/update_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_set>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "base/async_rw_lock.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "common/client_extension.h"
#include "core/metrics/update_metrics.h"
#include "json/write.h"
#include "solana/clock.h"
#include "solana/program_ids.h"

namespace kestrom::core {

namespace {

using solana::Pubkey;
using Clock = std::chrono::steady_clock;

// Does nothing when the clock account is absent; a clock that fails to decode is logged and the
// router's clock is kept.
void apply_clock_account(const Router& router, const amm::AccountMap& accounts) {
  auto it = accounts.find(solana::SYSVAR_CLOCK_ID);
  if (it == accounts.end()) return;
  auto clock = solana::Clock::from_account_data(it->second.data);
  if (!clock) {
    KLOG_WARN(ROUTER_LOG_TARGET, "Clock account does not decode: {}", clock.error().message());
    return;
  }
  router.update_clock(*clock);
}

// Links `account_key` to `amm_key` in both indexes; true when the pool did not read it before.
bool link_account(const Router& router, const Pubkey& amm_key, const Pubkey& account_key) {
  // The set insert's result inside upsert tells whether the link is new, and the reverse index is
  // written only for new links.
  const bool added = router.account_key_to_amm_keys_map->upsert(
      account_key, [&](PubkeySet& amm_keys) { return amm_keys.insert(amm_key).second; });
  if (!added) return false;
  router.amm_key_to_account_keys_map->upsert(
      amm_key, [&](PubkeySet& account_keys) { account_keys.insert(account_key); });
  return true;
}

}  // namespace

boost::asio::awaitable<std::vector<Pubkey>> update_amms_from_account_keys(
    const Router& router, std::span<const Pubkey> changed_keys, std::uint64_t slot,
    AmmUpdateStats* stats) {
  const auto search_start = Clock::now();
  // A set, so a pool that reads several changed accounts is updated once.
  PubkeySet unique_amm_keys;
  std::vector<Pubkey> newly_linked_keys;

  // The clock first, so that every pool of this step quotes on the new time.
  if (std::ranges::find(changed_keys, solana::SYSVAR_CLOCK_ID) != changed_keys.end()) {
    // This read lock lasts only for the clock decode and is released at the end of the block,
    // before the pools are looked up.
    auto accounts = co_await router.key_to_account_map->read();
    apply_clock_account(router, *accounts);
  }
  for (const Pubkey& key : changed_keys) {
    router.account_key_to_amm_keys_map->read(key, [&](const PubkeySet& amm_keys) {
      unique_amm_keys.insert(amm_keys.begin(), amm_keys.end());
    });
  }
  const std::chrono::duration<double> search_time = Clock::now() - search_start;
  KLOG_DEBUG(ROUTER_LOG_TARGET, "Time spent getting unique amm keys: {}",
             json::format_float(search_time.count()));
  if (router.geyser_update_metrics) {
    router.geyser_update_metrics->observe_unique_amm_keys_search(search_time);
  }

  const auto update_start = Clock::now();
  std::size_t update_error_count = 0;
  // Counted before any update, so a pool removed meanwhile still counts in mutated_amms.
  const std::size_t mutated_amms = unique_amm_keys.size();
  {
    const auto lock_start = Clock::now();
    // Held across the whole loop, so writers of the account map wait until every pool here is
    // updated.
    auto accounts = co_await router.key_to_account_map->read();
    if (router.geyser_update_metrics) {
      router.geyser_update_metrics->observe_key_to_account_map_read_lock_wait(Clock::now() -
                                                                              lock_start);
    }
    AmmMap& amms = router.amm_key_to_amm_map->map;
    const auto loop_start = Clock::now();
    for (const Pubkey& amm_key : unique_amm_keys) {
      auto published = amms.get(amm_key);
      if (!published || !*published) continue;  // removed meanwhile
      // Update a private copy and publish it: quotes holding the old version keep a whole one.
      std::shared_ptr<amm::Amm> updated((*published)->clone_boxed());
      // A failed update is counted and logged, yet the clone is still published below with
      // whatever state update left in it.
      if (auto result = updated->update(*accounts); !result) {
        ++update_error_count;
        KLOG_WARN(ROUTER_LOG_TARGET, "AMM {} update returns err: {}", amm_key.to_base58(),
                  result.error().message());
      }
      // Under the pool's entry: a pool removed meanwhile links nothing, and a removal that
      // began before these links still finds them once it has taken the pool out.
      amms.modify(amm_key, [&](amm::SharedAmm& entry) {
        // Only pools that report changing accounts are asked for them; each key linked for the
        // first time is returned to the caller.
        if (updated->has_changing_accounts()) {
          for (const Pubkey& account_key : updated->get_accounts_to_update()) {
            if (link_account(router, amm_key, account_key)) {
              newly_linked_keys.push_back(account_key);
            }
          }
        }
        // Publish only over the version this step started from: a pool replaced by a market
        // addition meanwhile stays as that left it.
        if (entry == *published) entry = std::move(updated);
      });
    }
    if (router.geyser_update_metrics) {
      router.geyser_update_metrics->observe_amm_update_loop(Clock::now() - loop_start);
    }
  }
  KLOG_DEBUG(ROUTER_LOG_TARGET, "Time to amm.update {} mutated amms {}, update_error_count: {}",
             duration_text(Clock::now() - update_start), mutated_amms, update_error_count);
  if (router.geyser_update_metrics) {
    router.geyser_update_metrics->observe_amm_update(Clock::now() - update_start);
  }

  // Recorded even when nothing changed; the context slot keeps the larger value, so an older slot
  // leaves it as it is.
  router.amm_key_to_amm_map->record_context_slot(slot);
  if (stats != nullptr) *stats = AmmUpdateStats{mutated_amms, update_error_count};
  co_return newly_linked_keys;
}

boost::asio::awaitable<Result<void>> router_update_amms(const Router& router, bool only_missing,
                                                        BatchedAccountFetcher& fetcher,
                                                        AmmUpdateStats* stats) {
  const auto key_set_start = Clock::now();
  PubkeySet key_set;
  // Collects every key some pool reads, once each, however many pools read it.
  router.account_key_to_amm_keys_map->for_each(
      [&](const Pubkey& key, const PubkeySet&) { key_set.insert(key); });
  KLOG_INFO(ROUTER_LOG_TARGET, "create key_set: {}", duration_text(Clock::now() - key_set_start));

  const auto fetch_start = Clock::now();
  std::vector<Pubkey> keys(key_set.begin(), key_set.end());
  // The read lock taken here ends with this block, before the fetch begins.
  if (only_missing) {
    auto accounts = co_await router.key_to_account_map->read();
    std::erase_if(keys, [&](const Pubkey& key) { return accounts->contains(key); });
  }
  // The clock is fetched on every pass, whether or not a pool reads it (and when one does, even
  // on a pass of missing accounts only).
  if (std::ranges::find(keys, solana::SYSVAR_CLOCK_ID) == keys.end()) {
    keys.push_back(solana::SYSVAR_CLOCK_ID);
  }

  auto fetched = co_await fetcher.get_multiple_accounts_batched(
      std::move(keys), UPDATE_PASS_BATCH_SIZE, UPDATE_PASS_BATCH_PAUSE);
  // Returns before the write lock is taken, so the account map, the slots and the pools all stay
  // unchanged.
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));

  std::vector<Pubkey> changed_keys;
  {
    // Write lock for the merge only; it is released before the pool step, which takes a read lock.
    auto accounts = co_await router.key_to_account_map->write();
    AccountSlotMap& slots = *router.key_to_account_slot_map;
    // Keys the fetch did not return are never visited, so their entries stay.
    for (auto& [key, account] : fetched->accounts) {
      auto it = accounts->find(key);
      // Account equality decides what changed. An unchanged account only moves its slot forward: a
      // stored 105 with a fetch at 100 stays 105.
      if (it != accounts->end() && it->second == account) {
        // Still current at the fetch's slot.
        std::uint64_t& slot = slots[key];
        slot = std::max(slot, fetched->context_slot);
        continue;
      }
      changed_keys.push_back(key);
      // A new or changed account is stored, and its slot is set to the fetch's slot outright.
      accounts->insert_or_assign(key, std::move(account));
      slots.insert_or_assign(key, fetched->context_slot);
    }
  }
  KLOG_INFO(ROUTER_LOG_TARGET, "getMA + insert {}", duration_text(Clock::now() - fetch_start));

  const auto update_start = Clock::now();
  // The newly linked keys are dropped here; they are now in the account index, so the next pass's
  // key set includes them.
  co_await update_amms_from_account_keys(router, changed_keys, fetched->context_slot, stats);
  KLOG_INFO(ROUTER_LOG_TARGET, "update: {}", duration_text(Clock::now() - update_start));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> router_update_amms(const Router& router, bool only_missing) {
  // An RPC fetcher over the router's client, built for this one pass.
  common::RpcBatchedAccountFetcher fetcher(router.rpc_client);
  co_return co_await router_update_amms(router, only_missing, fetcher);
}

boost::asio::awaitable<void> run_poll_loop(const Router& router, BatchedAccountFetcher& fetcher) {
  // DEFAULT_SNAPSHOT_POLL_INTERVAL_MS (200 ms) when the router sets no interval.
  const auto pause = std::chrono::milliseconds(
      router.snapshot_poll_interval_ms.value_or(DEFAULT_SNAPSHOT_POLL_INTERVAL_MS));
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    if (auto pass = co_await router_update_amms(router, false, fetcher); !pass) {
      // A pass cut short by stopping the background work ends the loop, not the process.
      const auto state = co_await boost::asio::this_coro::cancellation_state;
      // Any kind of cancellation ends the loop quietly.
      if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
      KLOG_ERROR(ROUTER_LOG_TARGET, "Error updating router: {}", pass.error().message());
      // Flushes every C stream first, since std::_Exit runs no exit handlers and need not flush
      // buffered output.
      std::fflush(nullptr);
      std::_Exit(1);
    }
    // The timer is set after each pass, so the pause runs from one pass's end to the next start.
    timer.expires_after(pause);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<void> run_poll_loop(const Router& router) {
  common::RpcBatchedAccountFetcher fetcher(router.rpc_client);
  co_await run_poll_loop(router, fetcher);
}

}  // namespace kestrom::core
