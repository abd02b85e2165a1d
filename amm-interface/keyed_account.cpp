#include "amm-interface/keyed_account.h"

#include "solana/base58.h"
#include "solana/base64.h"
#include "solana/zstd.h"

namespace kestrom::amm {
namespace {

Result<std::vector<std::uint8_t>> decode_ui_data(const UiAccountData& data) {
  using Form = UiAccountData::Form;
  switch (data.form) {
    case Form::LegacyBinary:
      return solana::base58_decode(data.text);
    case Form::Binary:
      if (data.encoding == "base58") return solana::base58_decode(data.text);
      if (data.encoding == "base64") return solana::base64_decode(data.text);
      if (data.encoding == "base64+zstd") {
        auto compressed = KESTROM_TRY(solana::base64_decode(data.text));
        return solana::zstd_decompress(compressed);
      }
      return failf("Cannot decode account data with encoding {}", data.encoding);
    case Form::JsonParsed:
      break;
  }
  return fail("Cannot decode parsed account data");
}

}  // namespace

Result<KeyedAccount> keyed_account_from_keyed_ui_account(const KeyedUiAccount& ui) {
  auto data = decode_ui_data(ui.account.data);
  auto owner = Pubkey::from_base58(ui.account.owner);
  if (!data || !owner) return failf("Failed to decode ui_account for {}", ui.pubkey);
  auto key = KESTROM_TRY(Pubkey::from_base58(ui.pubkey));
  KeyedAccount keyed;
  keyed.key = key;
  keyed.account.lamports = ui.account.lamports;
  keyed.account.data = std::move(*data);
  keyed.account.owner = *owner;
  keyed.account.executable = ui.account.executable;
  keyed.account.rent_epoch = ui.account.rent_epoch;
  keyed.params = ui.params;
  return keyed;
}

Result<std::span<const std::uint8_t>> get_account_data(const AccountMap& accounts, const Pubkey& key) {
  auto it = accounts.find(key);
  if (it == accounts.end()) return failf("Could not find address: {}", key);
  return std::span<const std::uint8_t>(it->second.data);
}

Result<AccountDataAndOwner> get_account(const AccountMap& accounts, const Pubkey& key) {
  auto it = accounts.find(key);
  if (it == accounts.end()) return failf("Could not find address: {}", key);
  return AccountDataAndOwner{it->second.data, it->second.owner};
}

ClockRef clock_ref_from_clock(const solana::Clock& clock) {
  ClockRef ref;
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
