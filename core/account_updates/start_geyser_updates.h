#pragma once
// The driver of geyser mode: starts the new-account fetch, the snapshot poll and the account
// update loop on the background runtime, then runs the geyser streams on the calling thread.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "core/geyser/geyser_stream.h"
#include "core/router/background.h"
#include "core/router/router.h"

namespace kestrom::core {

// The arguments of the geyser subscription loop.
struct GeyserLoopArgs {
  std::vector<solana::Pubkey> initial_keys;
  YellowstoneGrpcConfig config;
  std::size_t geyser_stream_count = GEYSER_STREAM_COUNT;
  std::shared_ptr<GeyserStreamSlots> geyser_slots;
  GeyserUpdateSender geyser_update_sender;
  SubscriptionCommandSender subscription_sender;
  GeyserStreamOptions options;
};

// Runs the geyser subscription loop on the calling thread (which it blocks, never a runtime
// worker) until `stop` is requested; fails when the loop cannot start or a stream stops by
// itself.
Result<void> block_in_place_run(GeyserLoopArgs args, std::stop_token stop);

// Geyser mode for `router` (which must have geyser settings): the covered keys are those of the
// account index; the snapshot poll pauses `snapshot_poll_interval_ms` (60 s when unset) between
// cycles. Returns once `stop` is requested, or fails as block_in_place_run does.
Result<void> start_geyser_updates(Router router, BackgroundSpawn spawn, std::stop_token stop,
                                  GeyserStreamOptions options = {});

}  // namespace kestrom::core
