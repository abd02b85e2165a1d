#pragma once
// The geyser account streams. The covered accounts are spread over several streams, each with
// its own connection, subscription and reconnect cycle; stream 0 subscribes to no account at
// first and carries the slots, by which it watches whether the other streams fall behind. Every
// stream hands what it receives to the account update loop in lists, one per batch of answers,
// and applies the subscription commands to its own account list while it is connected.
//
// Each stream runs on a thread of its own, with a reader thread per connection and a thread for
// the connection's subscription manager; the loop joins them all.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "base/channels.h"
#include "base/error.h"
#include "core/geyser/geyser_config.h"
#include "core/geyser/geyser_update.h"
#include "core/geyser/subscription_command.h"
#include "solana/pubkey.h"

namespace kestrom::core {

using GeyserUpdateSender = UnboundedChannel<std::vector<GeyserUpdate>>::Sender;
using GeyserUpdateReceiver = UnboundedChannel<std::vector<GeyserUpdate>>::Receiver;

struct GeyserStreamOptions {
  // The clock of the backpressure warning and the lag check.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // The wait before every connection attempt but a stream's first.
  std::chrono::milliseconds retry_delay{500};
};

// The accounts of each stream: an empty list for stream 0, then `keys` in consecutive chunks of
// ceil(keys / (stream_count - 1)), so there are at most `stream_count` streams. No keys: stream
// 0 alone. Needs a stream count of at least 2.
std::vector<std::vector<solana::Pubkey>> geyser_stream_accounts(std::vector<solana::Pubkey> keys,
                                                                std::size_t stream_count);

// One stream: connects, subscribes to `accounts` and passes on updates until the connection
// ends, then reconnects after the retry delay with its current account list, until `stop` is
// requested. A configuration the client cannot use, or an update that violates the protocol,
// ends the stream with an error line and that error. `geyser_slots` holds one entry per running
// stream; the stream writes entry `index`.
Result<void> subscribe_accounts_stream(std::size_t index, std::vector<solana::Pubkey> accounts,
                                       const YellowstoneGrpcConfig& config,
                                       std::span<std::atomic<std::uint64_t>> geyser_slots,
                                       GeyserUpdateSender geyser_update_sender,
                                       SubscriptionCommandSender subscription_sender,
                                       std::stop_token stop,
                                       const GeyserStreamOptions& options = {});

// Runs the streams of `initial_keys` side by side until `stop` is requested. A stream that
// stops by itself stops the others, and the loop fails with "geyser stream <i> stopped" and the
// stream's error: its accounts would no longer be followed. Fails at once when
// `geyser_stream_count` is below 2 or above the slots the router keeps.
Result<void> geyser_subscribe_accounts_loop(
    std::vector<solana::Pubkey> initial_keys, const YellowstoneGrpcConfig& config,
    std::size_t geyser_stream_count, std::shared_ptr<GeyserStreamSlots> geyser_slots,
    GeyserUpdateSender geyser_update_sender, SubscriptionCommandSender subscription_sender,
    std::stop_token stop, const GeyserStreamOptions& options = {});

}  // namespace kestrom::core
