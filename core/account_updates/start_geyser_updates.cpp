#include "core/account_updates/start_geyser_updates.h"

#include <utility>

#include "base/log.h"
#include "core/account_updates/account_update_loop.h"
#include "core/account_updates/fetch_tasks.h"
#include "core/geyser/geyser_client.h"

namespace kestrom::core {

void block_in_place_run(GeyserLoopArgs args, std::stop_token stop) {
  auto done = geyser_subscribe_accounts_loop(
      std::move(args.initial_keys), args.config, args.geyser_stream_count, args.geyser_slots,
      std::move(args.geyser_update_sender), std::move(args.subscription_sender), stop,
      args.options);
  if (!done) {
    KLOG_ERROR(GEYSER_CLIENT_LOG_TARGET, "Geyser streams did not start: {}",
               done.error().full_message());
  }
}

void start_geyser_updates(Router router, BackgroundSpawn spawn, std::stop_token stop,
                          GeyserStreamOptions options) {
  auto account_key_set = std::make_shared<AccountKeySet>();
  router.account_key_to_amm_keys_map->for_each(
      [&](const solana::Pubkey& key, const PubkeySet&) { account_key_set->keys.insert(key); });
  std::vector<solana::Pubkey> initial_keys(account_key_set->keys.begin(),
                                           account_key_set->keys.end());

  auto [geyser_update_sender, geyser_update_receiver] =
      UnboundedChannel<std::vector<GeyserUpdate>>::create();
  SnapshotSender snapshot_sender(SNAPSHOT_CHANNEL_CAPACITY);
  auto snapshot_receiver = snapshot_sender.subscribe();
  auto subscription_receiver = router.subscription_command_sender.subscribe();
  const std::uint64_t interval_ms =
      router.snapshot_poll_interval_ms.value_or(DEFAULT_MAINTENANCE_POLL_INTERVAL_MS);

  spawn(fetch_new_accounts(std::move(subscription_receiver), account_key_set, router.rpc_client,
                           snapshot_sender));
  spawn(maintenance_poll(account_key_set, router.rpc_client, snapshot_sender, interval_ms));
  spawn(run_account_update_loop(router, std::move(geyser_update_receiver),
                                std::move(snapshot_receiver), router.subscription_command_sender));

  GeyserLoopArgs args{std::move(initial_keys),
                      *router.yellowstone_grpc_config,
                      static_cast<std::size_t>(router.geyser_stream_count),
                      router.geyser_stream_slots,
                      std::move(geyser_update_sender),
                      router.subscription_command_sender,
                      std::move(options)};
  block_in_place_run(std::move(args), stop);
}

}  // namespace kestrom::core
