/*
 * Converts geyser subscription messages into the updates the account update loop consumes, one
 * message at a time or in batches. handle_geyser_batch hands each answer in order to
 * handle_geyser_update, which branches on the message kind. Account writes go through
 * keyed_account_from_update. Slot statuses are mapped to a commitment, and processed slots are
 * also stored in the per-stream slot array shared across streams, where they may trigger a lag
 * check. The caller owns the lag-check time point, and it advances only when a check runs;
 * backpressure_warning_due is a separate rate limit on full batches.
 */
#include "core/geyser/handle_update.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "core/geyser/geyser_client.h"
#include "protos/geyser.pb.h"

namespace kestrom::core {

namespace {

constexpr std::string_view TARGET = GEYSER_CLIENT_LOG_TARGET;

// A view of the string's bytes with no copy; it is valid only while `text` lives unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The strict `<` keeps the first index holding the minimum as slow_idx. A stream still at 0 pulls
// the minimum to 0, so the spread equals the maximum.
void check_lag(std::span<std::atomic<std::uint64_t>> slots) {
  // With no entries, min would stay UINT64_MAX and there would be nothing to compare.
  if (slots.empty()) return;
  std::uint64_t min = UINT64_MAX;
  std::uint64_t max = 0;
  std::size_t slow_idx = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::uint64_t slot = slots[i].load(std::memory_order_relaxed);
    if (slot < min) {
      min = slot;
      slow_idx = i;
    }
    max = std::max(max, slot);
  }
  // Example: {100, 96, 94, 100} gives min 94 at index 2 and max 100; the spread of 6 warns, while
  // a minimum of 95 (spread 5) would not.
  if (max - min > GEYSER_LAG_SLOTS) {
    KLOG_WARN(TARGET, "Chunked geyser slots are lagging min: {}, max: {}, slow_idx: {}", min, max,
              slow_idx);
  }
}

}  // namespace

Result<StreamedAccountUpdate> keyed_account_from_update(geyser::SubscribeUpdateAccount&& update) {
  if (!update.has_account()) return fail("should be defined");
  auto& info = *update.mutable_account();
  // The owner is parsed before the key, so a message with both fields bad fails on the owner;
  // wrong lengths such as 3 or 33 bytes fail to parse.
  auto owner = solana::Pubkey::from_bytes(as_bytes(info.owner()));
  if (!owner) return fail("valid pubkey");
  auto key = solana::Pubkey::from_bytes(as_bytes(info.pubkey()));
  if (!key) return fail("valid pubkey");
  StreamedAccountUpdate out;
  out.key = *key;
  out.account.lamports = info.lamports();
  const std::string& data = info.data();
  // The data bytes are copied out of the protobuf string into the account's buffer.
  out.account.data.assign(data.begin(), data.end());
  out.account.owner = *owner;
  out.account.executable = info.executable();
  out.account.rent_epoch = info.rent_epoch();
  // The slot comes from the outer update, not from the account info.
  out.slot = update.slot();
  out.write_version = info.write_version();
  return out;
}

Result<HandledUpdate> handle_geyser_update(
    std::size_t index, geyser::SubscribeUpdate&& update,
    std::span<std::atomic<std::uint64_t>> geyser_slots,
    std::optional<std::chrono::steady_clock::time_point>& last_lag_check,
    std::chrono::steady_clock::time_point now) {
  HandledUpdate out;
  switch (update.update_oneof_case()) {
    case geyser::SubscribeUpdate::kAccount: {
      auto account = keyed_account_from_update(std::move(*update.mutable_account()));
      // The error returns unchanged; handle_geyser_batch treats it as a protocol violation.
      if (!account) return std::unexpected(std::move(account).error());
      out.update = *std::move(account);
      break;
    }
    case geyser::SubscribeUpdate::kSlot: {
      const std::uint64_t slot = update.slot().slot();
      // Compared as an int, so values outside the named statuses still reach the range checks
      // below.
      const int status = static_cast<int>(update.slot().status());
      // Confirmed and finalized statuses are forwarded but never stored in geyser_slots; only
      // processed slots feed the lag check.
      if (status == 1 || status == 2) {
        out.update =
            SlotStatus{slot, status == 1 ? CommitmentLevel::Confirmed : CommitmentLevel::Finalized};
      } else if (status == 0 || status > 6) {
        // An out-of-range index skips the store, but the processed status is still forwarded.
        if (index < geyser_slots.size()) {
          geyser_slots[index].store(slot, std::memory_order_relaxed);
        }
        // An empty `last_lag_check` disables the check. The interval must be strictly exceeded (5
        // s exactly does not check), and the check sees the slot stored just above.
        if (last_lag_check && now - *last_lag_check > GEYSER_LAG_CHECK_INTERVAL) {
          last_lag_check = now;
          check_lag(geyser_slots);
        }
        out.update = SlotStatus{slot, CommitmentLevel::Processed};
      }
      break;
    }
    case geyser::SubscribeUpdate::kPing:
      KLOG_INFO(TARGET, "Received geyser ping: {}", "SubscribeUpdatePing");
      out.ping = true;
      break;
    // A message with no kind set yields nothing and is not logged.
    case geyser::SubscribeUpdate::UPDATE_ONEOF_NOT_SET:
      break;
    // Pongs, transactions and other kinds are logged at debug level and dropped.
    default:
      KLOG_DEBUG(TARGET, "Unhandled UpdateOneof message");
      break;
  }
  return out;
}

HandledBatch handle_geyser_batch(
    std::size_t index, std::span<geyser::SubscribeUpdate> answers,
    std::span<std::atomic<std::uint64_t>> geyser_slots,
    std::optional<std::chrono::steady_clock::time_point>& last_lag_check,
    std::chrono::steady_clock::time_point now) {
  HandledBatch out;
  for (auto& answer : answers) {
    // Each answer is moved from as it is handled; answers after a violation stay untouched.
    auto handled = handle_geyser_update(index, std::move(answer), geyser_slots, last_lag_check, now);
    if (!handled) {
      out.violation = std::move(handled.error());
      break;
    }
    // Dropped statuses and pings carry no update and add nothing here.
    if (handled->update) out.updates.push_back(std::move(*handled->update));
    out.ping = out.ping || handled->ping;
  }
  return out;
}

// Only an exactly full batch qualifies. `last_warning` moves only when this returns true, so a
// smaller batch never delays the next warning.
bool backpressure_warning_due(std::size_t batch_size, std::chrono::steady_clock::time_point now,
                              std::chrono::steady_clock::time_point& last_warning) {
  if (batch_size != GEYSER_BATCH_SIZE ||
      now - last_warning <= GEYSER_BACKPRESSURE_WARNING_INTERVAL) {
    return false;
  }
  last_warning = now;
  return true;
}

}  // namespace kestrom::core
