#include "swap-api/handlers/add_market_handler.h"

#include <chrono>
#include <utility>

#include "base/log.h"
#include "core/router/add_markets.h"
#include "core/routing_group.h"
#include "swap-api/server/app_error.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames with by-value
// parameters.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

boost::asio::awaitable<Result<std::vector<core::ServiceMarket>>> add_requested_market(
    const core::Router& router, AddMarketRequest request) {
  KLOG_INFO(core::ROUTER_LOG_TARGET, "Adding market {}", request.address.to_base58());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  core::ServiceMarket market;
  market.routing_updated_at = core::ServiceTimestamp{
      .seconds = seconds.count(),
      .nanos = static_cast<std::int32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
  market.pubkey = request.address;
  market.owner = request.owner;
  // A null `params` is no params, as an absent one.
  if (request.params && !request.params->is_null()) market.params = std::move(request.params);
  market.address_lookup_table = request.address_lookup_table_address;
  market.routing_group = core::RoutingGroup::Simple;
  std::vector<core::ServiceMarket> markets;
  markets.push_back(std::move(market));
  co_return co_await core::add_markets(router, std::move(markets));
}

boost::asio::awaitable<HttpAnswer> post_add_market(core::Router router,
                                                   const HttpRequest& request) {
  Result<AddMarketRequest> body =
      json_body<AddMarketRequest>(request, add_market_request_deserialize);
  if (!body) co_return app_error_into_response(body.error());
  // The markets left for a later try are dropped: this route never tries a market again.
  Result<std::vector<core::ServiceMarket>> added =
      co_await add_requested_market(router, std::move(*body));
  if (!added) co_return app_error_into_response(added.error());
  co_return add_market_response_json();
}

}  // namespace kestrom::api
