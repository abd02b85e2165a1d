/*
 * Starts geyser mode. It fills a shared key set from the router's account index, creates the
 * geyser update channel and the snapshot broadcast channel, and spawns three background tasks: the
 * new-account fetch, the snapshot poll and the account update loop. It then blocks the calling
 * thread in the geyser subscription loop until a stop is requested.
 */
#include "core/account_updates/start_geyser_updates.h"

#include <utility>

#include "core/account_updates/account_update_loop.h"
#include "core/account_updates/fetch_tasks.h"

namespace kestrom::core {

// Only unpacks the bundled arguments; any failure comes from geyser_subscribe_accounts_loop
// itself.
Result<void> block_in_place_run(GeyserLoopArgs args, std::stop_token stop) {
  return geyser_subscribe_accounts_loop(std::move(args.initial_keys), args.config,
                                        args.geyser_stream_count, args.geyser_slots,
                                        std::move(args.geyser_update_sender),
                                        std::move(args.subscription_sender), stop, args.options);
}

Result<void> start_geyser_updates(Router router, BackgroundSpawn spawn, std::stop_token stop,
                                  GeyserStreamOptions options) {
  // Held through a shared_ptr because both the fetch task and the poll task keep using it after
  // this function hands control to the geyser loop.
  auto account_key_set = std::make_shared<AccountKeySet>();
  router.account_key_to_amm_keys_map->for_each(
      [&](const solana::Pubkey& key, const PubkeySet&) { account_key_set->keys.insert(key); });
  // The keys are read without taking the set's mutex; this is only sound because no task that
  // touches the set has been spawned yet.
  std::vector<solana::Pubkey> initial_keys(account_key_set->keys.begin(),
                                           account_key_set->keys.end());

  auto [geyser_update_sender, geyser_update_receiver] =
      UnboundedChannel<std::vector<GeyserUpdate>>::create();
  // The update loop's receiver subscribes before either fetch task starts, so it is in place
  // before the first batch can be sent.
  SnapshotSender snapshot_sender(SNAPSHOT_CHANNEL_CAPACITY);
  auto snapshot_receiver = snapshot_sender.subscribe();
  auto subscription_receiver = router.subscription_command_sender.subscribe();
  const std::uint64_t interval_ms =
      router.snapshot_poll_interval_ms.value_or(DEFAULT_MAINTENANCE_POLL_INTERVAL_MS);

  // Each spawned task receives its own copies of the client and the sender.
  spawn("new-account fetch", fetch_new_accounts(std::move(subscription_receiver), account_key_set,
                                                router.rpc_client, snapshot_sender));
  spawn("snapshot poll",
        maintenance_poll(account_key_set, router.rpc_client, snapshot_sender, interval_ms));
  spawn("account update loop",
        run_account_update_loop(router, std::move(geyser_update_receiver),
                                std::move(snapshot_receiver), router.subscription_command_sender));

  // `subscription_command_sender` is copied rather than moved, because the router passed to the
  // update loop above still uses it.
  GeyserLoopArgs args{std::move(initial_keys),
                      *router.yellowstone_grpc_config,
                      static_cast<std::size_t>(router.geyser_stream_count),
                      router.geyser_stream_slots,
                      std::move(geyser_update_sender),
                      router.subscription_command_sender,
                      std::move(options)};
  // This call returns only on stop or on a stream failure.
  return block_in_place_run(std::move(args), stop);
}

}  // namespace kestrom::core
