/*
 * Walks one market through refusal checks in a fixed order: stake-pool owner, missing account,
 * failed construction, unsupported owner, failed fetch, failed update. Each refusal logs one line
 * under ADD_MARKET_LOG_TARGET and returns at once, with the market in retry or in neither field,
 * so at most one of added and retry is ever set. Only the path that passes every check fills
 * added, pool, accounts and accounts_slot together. The pool comes from the registry's
 * amm_from_keyed_account and is fed the accounts it names through the caller's fetcher.
 */
#include "core/amms/add_market.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/amms/registry.h"

namespace kestrom::core {

namespace asio = boost::asio;

asio::awaitable<AddMarketOutcome> add_market(ServiceMarket market,
                                             std::optional<solana::Account> market_account,
                                             std::uint64_t context_slot, BatchedAccountFetcher& rpc,
                                             amm::AmmContext context) {
  constexpr std::string_view TARGET = ADD_MARKET_LOG_TARGET;
  AddMarketOutcome outcome;
  // Tested before the account, so a stake-pool market is dropped even when its account arrived.
  if (market.owner == STAKE_POOL_PROGRAM_ID) {
    KLOG_INFO(TARGET, "Hot loading Stakedex market not supported: {}", market.pubkey);
    co_return outcome;
  }
  if (!market_account) {
    KLOG_WARN(TARGET, "Could not get account for market {}, at max_context_slot {}", market.pubkey,
              context_slot);
    outcome.retry = std::move(market);
    co_return outcome;
  }

  const amm::KeyedAccount keyed{market.pubkey, *std::move(market_account), market.params};
  auto built = amm_from_keyed_account(keyed, context);
  if (!built) {
    KLOG_WARN(TARGET, "Failed to build amm for {}, {}", market.pubkey,
              built.error().full_message());
    outcome.retry = std::move(market);
    co_return outcome;
  }
  // A successful build holding a null pointer means no pool kind matched; the market is dropped,
  // not retried.
  if (!*built) {
    KLOG_INFO(TARGET, "Received an unsupported market {}", market.pubkey);
    co_return outcome;
  }
  amm::AmmPtr pool = *std::move(built);

  // One batch holding every key, with no pause: a chunked fetch under the default time-out.
  std::vector<solana::Pubkey> keys = pool->get_accounts_to_update();
  // Floors the chunk size at 1 for a pool that names no accounts; a pool naming 3 keys gets chunk
  // size 3.
  const std::size_t batch = std::max<std::size_t>(keys.size(), 1);
  auto fetched = co_await rpc.get_multiple_accounts_batched(std::move(keys), batch,
                                                            std::chrono::milliseconds{0});
  if (!fetched) {
    KLOG_WARN(TARGET, "Failed to get accounts for amm {}: {}", pool->key(),
              fetched.error().full_message());
    outcome.retry = std::move(market);
    co_return outcome;
  }
  amm::AccountMap accounts(std::make_move_iterator(fetched->accounts.begin()),
                           std::make_move_iterator(fetched->accounts.end()));
  if (auto updated = pool->update(accounts); !updated) {
    KLOG_WARN(TARGET, "Failed to update amm {} while adding market: {}", pool->key(),
              updated.error().full_message());
    outcome.retry = std::move(market);
    co_return outcome;
  }
  outcome.added = std::move(market);
  outcome.pool = std::move(pool);
  outcome.accounts = std::move(accounts);
  // The fetch's own slot; context_slot only names the slot of market_account in the warning.
  outcome.accounts_slot = fetched->context_slot;
  co_return outcome;
}

}  // namespace kestrom::core
