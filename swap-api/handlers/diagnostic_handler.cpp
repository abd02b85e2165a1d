/*
 * Serves POST /diagnostic in two stages. First it reads the request body. Then take_snapshot
 * copies the pool, the context slot and the pool's accounts while holding the account map's read
 * lock. The lock guard is a local of take_snapshot, so it is released before
 * build_diagnostic_report decodes, renders and quotes the copy. Prices come from the router's
 * price tracker through a callback. With no tracker, every pair in the report becomes a quote
 * failure rather than the request failing.
 */
#include "swap-api/handlers/diagnostic_handler.h"

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async_rw_lock.h"
#include "core/price_tracker.h"
#include "swap-api/handlers/diagnostic_report.h"
#include "swap-api/server/app_error.h"
#include "swap-api/types/answers.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames with by-value
// parameters.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {
namespace {

// What the report needs of the router, taken in one go.
struct DiagnosticSnapshot {
  std::uint64_t slot = 0;
  amm::SharedAmm pool;
  DiagnosticAccounts accounts;
};

boost::asio::awaitable<Result<DiagnosticSnapshot>> take_snapshot(const core::Router& router,
                                                                 solana::Pubkey market) {
  // The account map's read lock first, then the pool, as the update loop orders them.
  std::optional<AsyncRwLock<amm::AccountMap>::ReadGuard> accounts;
  // Without an account map no lock is taken, and the empty map below is used instead.
  if (router.key_to_account_map) accounts.emplace(co_await router.key_to_account_map->read());
  std::optional<amm::SharedAmm> pool = router.amm_key_to_amm_map->map.get(market);
  // The error text becomes the 500 answer's message, so a market the router does not hold fails
  // before any copying.
  if (!pool) co_return failf("Missing market {}", market);
  DiagnosticSnapshot snapshot;
  snapshot.slot = router.amm_key_to_amm_map->context_slot();
  snapshot.pool = std::move(*pool);
  // A static empty map lets a router without an account map still produce a report, in which each
  // of the pool's keys is listed with no account.
  static const amm::AccountMap NO_ACCOUNTS;
  snapshot.accounts = copy_diagnostic_accounts(*snapshot.pool, accounts ? **accounts : NO_ACCOUNTS);
  co_return snapshot;
}

}  // namespace

boost::asio::awaitable<HttpAnswer> post_diagnostic(core::Router router,
                                                   const HttpRequest& request) {
  Result<DiagnosticRequest> body =
      json_body<DiagnosticRequest>(request, diagnostic_request_deserialize);
  if (!body) co_return app_error_into_response(body.error());
  Result<DiagnosticSnapshot> snapshot = co_await take_snapshot(router, body->market_address);
  if (!snapshot) co_return app_error_into_response(snapshot.error());
  // The shared pointer is copied into a local so the callback's reference stays valid for the
  // whole report build.
  const std::shared_ptr<core::PriceTracker> prices = router.price_tracker;
  const AmountFromUsd amount_from_usd =
      [&prices](const solana::Pubkey& mint,
                const math::Decimal& value) -> std::optional<std::uint64_t> {
    // Returning none here makes build_diagnostic_report record that pair as the fixed
    // amount-from-USD failure.
    if (!prices) return std::nullopt;
    return prices->amount_for_usd_value(mint, value);
  };
  co_return diagnostic_response_json(
      build_diagnostic_report(*body, snapshot->slot, *snapshot->pool, snapshot->accounts,
                              router.mint_repository.get(), amount_from_usd));
}

}  // namespace kestrom::api
