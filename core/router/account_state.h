#pragma once
// The store between the streamed account updates and the shared account map. Updates arrive at
// the "processed" commitment, so they are applied at once but may belong to a slot the cluster
// abandons: the store keeps the latest confirmed state of every account and the streamed
// updates of each unconfirmed slot, and when a slot is confirmed it commits that slot's updates
// and reverts the accounts that only lower (abandoned) slots changed. Changes for the account
// map collect in a buffer that the account update loop drains on every tick.
//
// The loop owns the store and calls it from one task at a time; it has no lock of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/geyser/geyser_update.h"
#include "solana/account.h"
#include "solana/pubkey.h"
#include "solana/rpc/rpc_client.h"

namespace kestrom::core {

inline constexpr std::string_view ACCOUNT_STATE_LOG_TARGET = "kestrom_core::account_state";

// The write version of every confirmed entry.
inline constexpr std::uint64_t CONFIRMED_WRITE_VERSION = UINT64_MAX;

struct AccountWithMetadata {
  std::optional<solana::Account> account;  // none: no account exists under the key
  std::uint64_t slot = 0;
  std::uint64_t write_version = 0;
  bool from_confirmed = false;

  friend bool operator==(const AccountWithMetadata&, const AccountWithMetadata&) = default;
};

// A streamed account update or slot status, as the geyser streams deliver them.
using AccountUpdate = GeyserUpdate;

// Accounts fetched at the "confirmed" commitment; a key without an account has none.
struct ConfirmedSnapshot {
  std::vector<std::pair<solana::Pubkey, std::optional<solana::Account>>> accounts;
  std::uint64_t slot = 0;  // the context slot of the answers
};

using AccountsWithMetadata = std::unordered_map<solana::Pubkey, AccountWithMetadata>;

struct DrainedAccounts {
  AccountsWithMetadata accounts;
  std::uint64_t max_slot = 0;  // the highest slot of any streamed update so far
};

class AccountState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The least time between two lines of one throttled message (strictly more must pass).
  static constexpr std::chrono::seconds LOG_INTERVAL{10};

  // Every account of `key_to_account_map` becomes confirmed at slot 0. `now` is the monotonic
  // clock of the throttled messages; both throttles start at creation.
  explicit AccountState(
      const std::unordered_map<solana::Pubkey, solana::Account>& key_to_account_map,
      Clock now = std::chrono::steady_clock::now);

  void handle_account_update(AccountUpdate update);
  // The buffered changes and the highest streamed slot, leaving the buffer empty; none when
  // nothing is buffered.
  std::optional<DrainedAccounts> drain_account_buffer();
  void apply_confirmed_snapshots(std::vector<ConfirmedSnapshot> snapshots);

  const AccountsWithMetadata& key_to_confirmed_account() const { return key_to_confirmed_account_; }
  const AccountsWithMetadata& buffer() const { return key_to_account_with_metadata_buffer_; }
  const std::map<std::uint64_t, AccountsWithMetadata>& slot_to_pending_accounts() const {
    return slot_to_pending_accounts_;
  }
  std::uint64_t max_slot() const { return max_slot_; }
  std::uint64_t max_confirmed_snapshot_slot() const { return max_confirmed_snapshot_slot_; }

 private:
  void handle_streamed(StreamedAccountUpdate update);
  void handle_slot_status(const SlotStatus& status);
  void commit_confirmed_account(const solana::Pubkey& key, std::uint64_t slot,
                                std::optional<solana::Account> account);
  void revert_accounts(const std::unordered_set<solana::Pubkey>& keys);
  // True, restarting the throttle, when strictly more than LOG_INTERVAL has passed since `last`.
  bool throttle_allows(std::chrono::steady_clock::time_point& last);

  AccountsWithMetadata key_to_confirmed_account_;
  AccountsWithMetadata key_to_account_with_metadata_buffer_;
  std::map<std::uint64_t, AccountsWithMetadata> slot_to_pending_accounts_;
  std::uint64_t max_slot_ = 0;
  std::uint64_t max_confirmed_snapshot_slot_ = 0;
  Clock now_;
  std::chrono::steady_clock::time_point last_stale_account_log_;
  std::chrono::steady_clock::time_point last_old_confirmation_log_;
};

}  // namespace kestrom::core
