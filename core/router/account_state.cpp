/*
 * Applies streamed processed-commitment updates and confirmation notices to three maps. These are
 * the confirmed state of each account, the pending updates of each slot ordered by slot, and a
 * buffer of changes to hand on. A streamed update is dropped when the confirmed state is at the
 * same or a newer slot; otherwise it lands in its slot's pending set and in the buffer. A
 * confirmed slot commits its pending updates and keeps higher slots pending. It also re-buffers
 * the confirmed state of accounts that only lower slots changed. Confirmed snapshots overwrite
 * confirmed state directly, and drain_account_buffer hands the buffer over and empties it.
 */
#include "core/router/account_state.h"

#include "base/log.h"

namespace kestrom::core {

using solana::Pubkey;

AccountState::AccountState(const std::unordered_map<Pubkey, solana::Account>& key_to_account_map,
                           Clock now)
    : now_(std::move(now)) {
  key_to_confirmed_account_.reserve(key_to_account_map.size());
  for (const auto& [key, account] : key_to_account_map) {
    // Seed accounts are confirmed at slot 0, so any streamed update at slot 1 or above passes the
    // staleness check.
    key_to_confirmed_account_.emplace(
        key, AccountWithMetadata{account, 0, CONFIRMED_WRITE_VERSION, true});
  }
  // Both throttles start now, so neither message can be logged within the first LOG_INTERVAL.
  last_stale_account_log_ = now_();
  last_old_confirmation_log_ = last_stale_account_log_;
}

bool AccountState::throttle_allows(std::chrono::steady_clock::time_point& last) {
  const auto now = now_();
  // Exactly LOG_INTERVAL since the last line is still too soon; only strictly more opens the
  // throttle, which then restarts.
  if (now - last <= LOG_INTERVAL) return false;
  last = now;
  return true;
}

void AccountState::handle_account_update(AccountUpdate update) {
  if (auto* streamed = std::get_if<StreamedAccountUpdate>(&update)) {
    handle_streamed(std::move(*streamed));
  } else {
    handle_slot_status(std::get<SlotStatus>(update));
  }
}

void AccountState::handle_streamed(StreamedAccountUpdate update) {
  // max_slot_ is raised before the staleness check, so a dropped update still counts toward it.
  max_slot_ = std::max(max_slot_, update.slot);
  if (auto it = key_to_confirmed_account_.find(update.key);
      it != key_to_confirmed_account_.end() && it->second.slot >= update.slot) {
    if (throttle_allows(last_stale_account_log_)) {
      KLOG_DEBUG(ACCOUNT_STATE_LOG_TARGET, "Account is more stale than confirmed state: {} >= {}",
                 it->second.slot, update.slot);
    }
    return;
  }

  AccountWithMetadata entry{std::move(update.account), update.slot, update.write_version, false};
  // operator[] creates the slot's pending set on first use.
  auto& pending = slot_to_pending_accounts_[update.slot];
  if (auto it = pending.find(update.key); it == pending.end()) {
    pending.emplace(update.key, entry);
  } else if (update.write_version > it->second.write_version) {
    it->second = entry;
  } else {
    return;
  }
  // The buffer takes the latest arrival across slots, even one from a lower slot than the entry it
  // held.
  key_to_account_with_metadata_buffer_.insert_or_assign(update.key, std::move(entry));
}

void AccountState::handle_slot_status(const SlotStatus& status) {
  KLOG_DEBUG(ACCOUNT_STATE_LOG_TARGET, "Received {} {}", status.slot,
             solana::rpc::commitment_name(status.commitment));
  // Processed and finalized notices change nothing past the debug line.
  if (status.commitment != CommitmentLevel::Confirmed) return;
  const std::uint64_t slot = status.slot;
  // max_confirmed_snapshot_slot > slot + 5, written so that nothing can wrap.
  if (max_confirmed_snapshot_slot_ > 5 && max_confirmed_snapshot_slot_ - 5 > slot &&
      throttle_allows(last_old_confirmation_log_)) {
    // The throttle is checked last, so a slot that is not far behind never consumes it; with 206,
    // slot 201 gives 201 > 201, false, while slot 200 qualifies.
    KLOG_INFO(ACCOUNT_STATE_LOG_TARGET,
              "Slot confirmation observed is much older than max_confirmed_snapshot_slot: {}, "
              "slot: {}",
              max_confirmed_snapshot_slot_, slot);
  }

  std::unordered_set<Pubkey> to_revert;
  // The pending map is walked in ascending slot order, so lower slots add keys to to_revert before
  // the confirmed and higher slots take them out again.
  for (auto it = slot_to_pending_accounts_.begin(); it != slot_to_pending_accounts_.end();) {
    auto& [pending_slot, accounts] = *it;
    // Updates of slots below the confirmed one were abandoned; their keys become candidates for
    // reverting and the slots are dropped.
    if (pending_slot < slot) {
      for (const auto& [key, entry] : accounts) to_revert.insert(key);
      it = slot_to_pending_accounts_.erase(it);
    } else if (pending_slot == slot) {
      for (auto& [key, entry] : accounts) {
        to_revert.erase(key);
        // Committing does not touch the buffer; the streamed value was buffered when it arrived.
        commit_confirmed_account(key, slot, entry.account);
      }
      it = slot_to_pending_accounts_.erase(it);
    } else {
      // A key still pending at a higher slot keeps its newer streamed value and is not reverted.
      for (const auto& [key, entry] : accounts) to_revert.erase(key);
      ++it;
    }
  }
  if (!to_revert.empty()) {
    KLOG_DEBUG(ACCOUNT_STATE_LOG_TARGET, "Reverting account state for {} accounts",
               to_revert.size());
    revert_accounts(to_revert);
  }
}

void AccountState::commit_confirmed_account(const Pubkey& key, std::uint64_t slot,
                                            std::optional<solana::Account> account) {
  auto it = key_to_confirmed_account_.find(key);
  // An equal slot replaces; only a newer confirmed entry is kept.
  if (it != key_to_confirmed_account_.end() && it->second.slot > slot) return;
  AccountWithMetadata entry{std::move(account), slot, CONFIRMED_WRITE_VERSION, true};
  if (it == key_to_confirmed_account_.end()) {
    key_to_confirmed_account_.emplace(key, std::move(entry));
  } else {
    it->second = std::move(entry);
  }
}

void AccountState::revert_accounts(const std::unordered_set<Pubkey>& keys) {
  for (const auto& key : keys) {
    // Keys without confirmed state are neither buffered nor otherwise changed.
    if (auto it = key_to_confirmed_account_.find(key); it != key_to_confirmed_account_.end()) {
      // Buffers a copy of the confirmed entry, so the next drain restores it.
      key_to_account_with_metadata_buffer_.insert_or_assign(key, it->second);
    }
  }
}

std::optional<DrainedAccounts> AccountState::drain_account_buffer() {
  // Returns before logging, so an empty drain logs nothing.
  if (key_to_account_with_metadata_buffer_.empty()) return std::nullopt;
  KLOG_DEBUG(ACCOUNT_STATE_LOG_TARGET, "key_to_account_with_metadata_buffer.len(): {}",
             key_to_account_with_metadata_buffer_.size());
  DrainedAccounts out;
  out.accounts.reserve(key_to_account_with_metadata_buffer_.size());
  for (auto& [key, entry] : key_to_account_with_metadata_buffer_) {
    // Entries are moved out, and clear() then drops the moved-from slots.
    out.accounts.emplace(key, std::move(entry));
  }
  key_to_account_with_metadata_buffer_.clear();
  // Draining does not reset max_slot_.
  out.max_slot = max_slot_;
  return out;
}

void AccountState::apply_confirmed_snapshots(std::vector<ConfirmedSnapshot> snapshots) {
  for (auto& snapshot : snapshots) {
    const std::uint64_t slot = snapshot.slot;
    // Raised for every snapshot, even one whose accounts are all older than confirmed state.
    max_confirmed_snapshot_slot_ = std::max(max_confirmed_snapshot_slot_, slot);
    for (auto& [key, account] : snapshot.accounts) {
      AccountWithMetadata entry{std::move(account), slot, CONFIRMED_WRITE_VERSION, true};
      if (auto it = key_to_confirmed_account_.find(key); it == key_to_confirmed_account_.end()) {
        // entry is copied here because it is moved into the buffer below.
        key_to_confirmed_account_.emplace(key, entry);
      } else if (it->second.slot <= slot) {
        it->second = entry;
      } else {
        continue;
      }
      auto buffered = key_to_account_with_metadata_buffer_.find(key);
      // A buffered change from a higher slot is newer than the snapshot and stays; an equal or
      // lower one is replaced.
      if (buffered != key_to_account_with_metadata_buffer_.end() && buffered->second.slot > slot) {
        continue;
      }
      key_to_account_with_metadata_buffer_.insert_or_assign(key, std::move(entry));
    }
  }
}

}  // namespace kestrom::core
