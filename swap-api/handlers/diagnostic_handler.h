#pragma once
// POST /diagnostic: the diagnostic report of one pool the router holds. Registered only when its
// option is set.

#include <boost/asio/awaitable.hpp>

#include "core/router/router.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api {

// Reads the body, copies the pool's accounts under the account map's read lock, then builds the
// report on the handler's own task (its quotes included) and answers it. A rejected body answers
// the JSON rejection; a market the router does not hold answers 500 "Missing market <address>".
// `request` outlives the coroutine.
boost::asio::awaitable<HttpAnswer> post_diagnostic(core::Router router, const HttpRequest& request);

}  // namespace kestrom::api
