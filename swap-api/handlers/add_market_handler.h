#pragma once
// POST /add-market: loads one market into the running router through its `add_markets`. An
// operator's route, registered only when its option is set.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/market_data/service_market.h"
#include "core/router/router.h"
#include "swap-api/server/route_table.h"
#include "swap-api/types/answers.h"
#include "swap-api/types/request_bodies.h"

namespace kestrom::api {

// Hands the market to the router's `add_markets` as a market of routing group 1 ("Simple"),
// stamped with the current time; returns the markets `add_markets` left for a later try.
boost::asio::awaitable<Result<std::vector<core::ServiceMarket>>> add_requested_market(
    const core::Router& router, AddMarketRequest request);

// `{}` once the router has finished with the market, whether or not it became a pool (the log
// tells); a rejected body answers the JSON rejection, a failed fetch of the market's account,
// lookup tables or mints answers 500.
// `request` outlives the coroutine.
boost::asio::awaitable<HttpAnswer> post_add_market(core::Router router, const HttpRequest& request);

}  // namespace kestrom::api
