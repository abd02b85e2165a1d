/*
 * Converts JSON-form accounts to keyed accounts, looks accounts up by address in an AccountMap,
 * and writes a Clock into the shared atomics of a ClockRef. Lookups return views and owners taken
 * from the map entry. When the address is absent, they fail with an error that names it.
 */
#include "amm-interface/keyed_account.h"

#include <utility>

#include <fmt/format.h>

namespace kestrom::amm {

Result<KeyedAccount> keyed_account_from_keyed_ui_account(const KeyedUiAccount& ui) {
  auto account = solana::decode_ui_account(ui.account);
  // Data and owner are decoded before the pubkey is parsed, so an account bad in both ways reports
  // the decode failure, not the key error.
  if (!account) return failf("Failed to decode ui_account for {}", ui.pubkey);
  auto key = KESTROM_TRY(Pubkey::from_base58(ui.pubkey));
  KeyedAccount keyed;
  keyed.key = key;
  keyed.account = std::move(*account);
  keyed.params = ui.params;
  return keyed;
}

Result<std::span<const std::uint8_t>> get_account_data(const AccountMap& accounts,
                                                       const Pubkey& key) {
  auto it = accounts.find(key);
  if (it == accounts.end()) return failf("Could not find address: {}", key);
  return std::span<const std::uint8_t>(it->second.data);
}

Result<AccountDataAndOwner> get_account(const AccountMap& accounts, const Pubkey& key) {
  auto it = accounts.find(key);
  if (it == accounts.end()) return failf("Could not find address: {}", key);
  return AccountDataAndOwner{it->second.data, it->second.owner};
}

Error missing_mint_error(const Pubkey& mint) {
  return Error(fmt::format("Missing mint {}", mint));
}

ClockRef clock_ref_from_clock(const solana::Clock& clock) {
  ClockRef ref;
  // Starts from the default ClockRef's freshly made atomics, so the result shares no handles with
  // any other ClockRef.
  update_clock_ref(ref, clock);
  return ref;
}

void update_clock_ref(const ClockRef& ref, const solana::Clock& clock) {
  ref.slot->store(clock.slot, std::memory_order_relaxed);
  ref.epoch_start_timestamp->store(clock.epoch_start_timestamp, std::memory_order_relaxed);
  ref.epoch->store(clock.epoch, std::memory_order_relaxed);
  ref.leader_schedule_epoch->store(clock.leader_schedule_epoch, std::memory_order_relaxed);
  ref.unix_timestamp->store(clock.unix_timestamp, std::memory_order_relaxed);
}

}  // namespace kestrom::amm
