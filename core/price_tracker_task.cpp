/*
 * Runs the periodic price refresh as a coroutine and loads decimals for mints it could not price.
 * price_tracker_task waits on a steady timer, copies the intermediate tokens from the slippage
 * picker, and runs compute_max_output on the blocking executor. It passes the result, stamped with
 * the tick's start time, to update_prices. The mints that update_prices reports as missing go to
 * load_more_mints, which fetches their accounts in MINT_FETCH_CHUNK_SIZE chunks and inserts the
 * decimals that collect_price_tracker_map yields into the tracker's decimals map.
 */
#include "core/price_tracker_task.h"

#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "base/run_on.h"
#include "core/amms/token2022.h"

namespace kestrom::core {

namespace asio = boost::asio;

asio::awaitable<void> load_more_mints(PriceTracker& tracker, BatchedAccountFetcher& rpc_client,
                                      PubkeySet mints) {
  // An empty set returns before any fetch, so no RPC call is made.
  if (mints.empty()) co_return;
  auto fetched = co_await rpc_client.get_multiple_accounts_batched(
      std::vector<Pubkey>(mints.begin(), mints.end()), MINT_FETCH_CHUNK_SIZE, std::nullopt);
  if (!fetched) {
    KLOG_WARN(PRICE_TRACKER_LOG_TARGET, "Failed to load more mints: {}", fetched.error().message());
    co_return;
  }
  std::vector<std::pair<Pubkey, solana::Account>> accounts;
  accounts.reserve(fetched->accounts.size());
  // The fetched map is moved into the pair vector that collect_price_tracker_map takes.
  for (auto& [key, account] : fetched->accounts) accounts.emplace_back(key, std::move(account));
  collect_price_tracker_map(accounts)->for_each(
      [&](const Pubkey& mint, std::uint8_t decimals) { tracker.decimals.insert(mint, decimals); });
}

asio::awaitable<void> price_tracker_task(PriceTrackerTaskHandles handles,
                                         std::chrono::steady_clock::duration period,
                                         asio::any_io_executor blocking_executor) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Ticks fall on start + n × period; a late tick is followed at once by those it delayed.
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next_tick);
    co_await timer.async_wait(asio::use_awaitable);
    next_tick += period;

    // The start time is read before both searches, so the prices carry the time their computation
    // began.
    const auto started = std::chrono::steady_clock::now();
    const PubkeySet intermediate_tokens =
        co_await copy_intermediate_tokens(*handles.dynamic_slippage_range_picker);
    // The lambda captures the handles and intermediate_tokens by reference; they outlive it
    // because the coroutine awaits its result before moving on.
    MaxOutput max_output = co_await run_on(blocking_executor, [&] {
      return compute_max_output(*handles.amm_key_to_amm_map, *handles.amm_key_to_amm_metadata_map,
                                *handles.token_route_segments, intermediate_tokens);
    });
    const PubkeySet missing =
        update_prices(*handles.price_tracker,
                      PriceSource{PriceSource::Precomputed{std::move(max_output), started}});
    co_await load_more_mints(*handles.price_tracker, *handles.rpc_client, missing);
  }
}

}  // namespace kestrom::core
