/*
 * Keeps the router's market information current by polling the slippage service over gRPC.
 * spawn_market_information starts a polling coroutine only when a service URL is set. The
 * coroutine runs each blocking refresh on a one-thread pool, then waits for the next tick. Each
 * refresh writes pool entries and most-reliable-pool entries into the shared store, which quotes
 * read at the same time. This code only inserts into the maps; it never clears them.
 */
#include "core/route/market_information_task.h"

#include <exception>
#include <utility>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "base/run_on.h"
#include "core/swap_transaction/qwex_channel.h"
#include "protos/qwex.grpc.pb.h"

namespace kestrom::core {

namespace asio = boost::asio;
using solana::Pubkey;

void build_market_information(const qwex::GetPoolInfoResponse& answer,
                              MarketInformationStore& store) {
  // A pool whose address does not parse is logged and skipped.
  for (const qwex::PoolInfo& info : answer.pool_infos()) {
    const auto pool = Pubkey::from_base58(info.pool_address());
    if (!pool) {
      KLOG_ERROR(MARKET_INFORMATION_LOG_TARGET, "Could not parse market address {}",
                 pool.error().message());
      continue;
    }
    std::optional<std::string> base_mint_address;
    if (info.has_base_mint_address()) {
      // The raw base mint string is stored even when it fails to parse, so the pool's record still
      // carries it.
      base_mint_address = info.base_mint_address();
      const auto base_mint = Pubkey::from_base58(*base_mint_address);
      if (!base_mint) {
        KLOG_ERROR(MARKET_INFORMATION_LOG_TARGET, "Could not parse base mint address {}",
                   base_mint.error().message());
      } else if (info.has_is_most_reliable_pool_for_base_mint() &&
                 info.is_most_reliable_pool_for_base_mint()) {
        store.most_reliable_pool_map.insert(*base_mint, *pool);
      }
    }
    store.market_information.insert(
        *pool, MarketInformation{
                   .pool_address = info.pool_address(),
                   .base_mint_address = std::move(base_mint_address),
                   .p50_slippage_bps = info.has_p50_slippage_bps()
                                           ? std::optional<std::uint32_t>(info.p50_slippage_bps())
                                           : std::nullopt,
                   .is_most_reliable_pool_for_base_mint =
                       info.has_is_most_reliable_pool_for_base_mint()
                           ? std::optional<bool>(info.is_most_reliable_pool_for_base_mint())
                           : std::nullopt,
               });
  }
}

void refresh_market_information(std::string_view qwex_url, MarketInformationStore& store,
                                const MarketInformationSettings& settings) {
  auto channel = connect_qwex(qwex_url);
  // With no channel, this refresh is skipped; the loop tries again on the next tick.
  if (!channel) return;
  const auto stub = qwex::RealtimeSlippageEstimatorService::NewStub(*channel);

  const auto start = std::chrono::steady_clock::now();
  KLOG_INFO(MARKET_INFORMATION_LOG_TARGET, "Get market information request");
  grpc::ClientContext context;
  // The deadline bounds how long the blocking call can hold the single worker thread.
  set_qwex_deadline(context, settings.deadline);
  qwex::GetPoolInfoResponse answer;
  const grpc::Status status = stub->GetPoolInfo(&context, qwex::GetPoolInfoRequest(), &answer);
  if (status.ok()) {
    build_market_information(answer, store);
  } else {
    KLOG_ERROR(QWEX_CLIENT_LOG_TARGET, "Cannot fetch market information from QWEX: {}",
               describe_status(status));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  KLOG_INFO(MARKET_INFORMATION_LOG_TARGET, "Get market information request took {}ms",
            elapsed.count());
}

asio::awaitable<void> get_market_information(std::string qwex_url,
                                             std::shared_ptr<MarketInformationStore> store,
                                             MarketInformationSettings settings) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The gRPC call blocks: it runs here, off the caller's executor.
  asio::thread_pool worker(1);
  // Ticks advance by a fixed interval from the start, not from the end of each refresh, so they do
  // not drift. A refresh longer than the interval makes the next wait complete at once.
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    co_await run_on(worker.get_executor(),
                    [&] { refresh_market_information(qwex_url, *store, settings); });
    next_tick += settings.interval;
    timer.expires_at(next_tick);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

bool spawn_market_information(const asio::any_io_executor& executor,
                              const std::optional<std::string>& qwex_url,
                              std::shared_ptr<MarketInformationStore> store,
                              MarketInformationSettings settings) {
  if (!qwex_url) return false;
  // The completion handler ignores its exception pointer. The return value tells the caller
  // whether polling was started.
  asio::co_spawn(executor, get_market_information(*qwex_url, std::move(store), settings),
                 [](const std::exception_ptr&) {});
  return true;
}

}  // namespace kestrom::core
