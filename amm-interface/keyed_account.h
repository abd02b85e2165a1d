#pragma once
// Keyed accounts, the account map pools update from, and the shared chain clock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "solana/account.h"
#include "solana/clock.h"
#include "solana/pubkey.h"
#include "solana/ui_account.h"

namespace kestrom::amm {

using solana::Account;
using solana::Pubkey;

// An account with its address and the parameters of the market record it came from.
struct KeyedAccount {
  Pubkey key;
  Account account;
  std::optional<json::Value> params;
};

using solana::UiAccount;
using solana::UiAccountData;

// The JSON form of a keyed account; the pubkey stays text until conversion.
struct KeyedUiAccount {
  std::string pubkey;
  UiAccount account;
  std::optional<json::Value> params;
};

// Decodes the data and keys: "Failed to decode ui_account for <pubkey>" when the data or the
// owner cannot be decoded, the public-key parse error when the pubkey is invalid.
Result<KeyedAccount> keyed_account_from_keyed_ui_account(const KeyedUiAccount& ui);

// Account data by address: what every pool update reads.
struct AccountMap : std::unordered_map<Pubkey, Account> {
  using std::unordered_map<Pubkey, Account>::unordered_map;
};

// The data of `key`, or "Could not find address: <key>". The view lives as long as the map entry.
Result<std::span<const std::uint8_t>> get_account_data(const AccountMap& accounts,
                                                       const Pubkey& key);

struct AccountDataAndOwner {
  std::span<const std::uint8_t> data;
  Pubkey owner;
};
Result<AccountDataAndOwner> get_account(const AccountMap& accounts, const Pubkey& key);

// "Missing mint <mint>": a mint the caller needs is not in its accounts.
Error missing_mint_error(const Pubkey& mint);

// The chain clock shared by every pool: five atomics, each behind its own shared handle, so that
// copies of a ClockRef (and pools that keep single handles) all see every later store.
struct ClockRef {
  std::shared_ptr<std::atomic<std::uint64_t>> slot =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> epoch_start_timestamp =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> epoch =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> leader_schedule_epoch =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp =
      std::make_shared<std::atomic<std::int64_t>>(0);
};

ClockRef clock_ref_from_clock(const solana::Clock& clock);
// Stores each field; the five stores are independent (no ordering between them).
void update_clock_ref(const ClockRef& clock_ref, const solana::Clock& clock);

// The pool context handed to every pool constructor.
struct AmmContext {
  ClockRef clock_ref;
};

}  // namespace kestrom::amm
