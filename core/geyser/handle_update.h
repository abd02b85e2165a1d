#pragma once
// Turning the geyser service's updates into what the account update loop consumes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "core/geyser/geyser_update.h"

namespace geyser {
class SubscribeUpdate;
class SubscribeUpdateAccount;
}  // namespace geyser

namespace kestrom::core {

// The least time between two lag checks of stream 0 (strictly more must pass), and the slot
// spread above which the streams are reported lagging.
inline constexpr std::chrono::seconds GEYSER_LAG_CHECK_INTERVAL{5};
inline constexpr std::uint64_t GEYSER_LAG_SLOTS = 5;

// The key, account, slot and write version of an account write. The account information must be
// present ("should be defined"), the owner and then the key must be 32 bytes ("valid pubkey"):
// anything else violates the protocol. Moves the data out of `update`.
Result<StreamedAccountUpdate> keyed_account_from_update(geyser::SubscribeUpdateAccount&& update);

struct HandledUpdate {
  std::optional<GeyserUpdate> update;  // what goes to the account update loop, if anything
  bool ping = false;
};

// One update of stream `index`: account writes and slot statuses 0 to 2 are passed on (a status
// above 6 counts as processed), statuses 3 to 6 are dropped. A processed slot is stored in
// `geyser_slots[index]`; when `last_lag_check` is set (stream 0) and strictly more than the check
// interval has passed at `now`, the check restarts and a spread of more than 5 slots over all
// entries is logged with the lowest index holding the minimum. Pings are logged and flagged;
// other kinds are dropped. Fails only on a protocol violation.
Result<HandledUpdate> handle_geyser_update(
    std::size_t index, geyser::SubscribeUpdate&& update,
    std::span<std::atomic<std::uint64_t>> geyser_slots,
    std::optional<std::chrono::steady_clock::time_point>& last_lag_check,
    std::chrono::steady_clock::time_point now);

struct HandledBatch {
  std::vector<GeyserUpdate> updates;  // in the answers' order
  bool ping = false;                  // one answer for the batch, however many pings it held
  std::optional<Error> violation;     // the batch stopped at this protocol violation
};

// A batch of stream `index`'s answers through `handle_geyser_update` in order, up to the first
// protocol violation (the updates before it are kept). Moves the answers out of `answers`.
HandledBatch handle_geyser_batch(
    std::size_t index, std::span<geyser::SubscribeUpdate> answers,
    std::span<std::atomic<std::uint64_t>> geyser_slots,
    std::optional<std::chrono::steady_clock::time_point>& last_lag_check,
    std::chrono::steady_clock::time_point now);

// Whether a batch of `batch_size` answers warns of backpressure: a full batch when strictly more
// than 10 s have passed since the last warning (which then restarts).
bool backpressure_warning_due(std::size_t batch_size, std::chrono::steady_clock::time_point now,
                              std::chrono::steady_clock::time_point& last_warning);

// Answers are handled in batches of at most this many.
inline constexpr std::size_t GEYSER_BATCH_SIZE = 10'000;
inline constexpr std::chrono::seconds GEYSER_BACKPRESSURE_WARNING_INTERVAL{10};

}  // namespace kestrom::core
