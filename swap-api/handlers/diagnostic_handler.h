#pragma once
// POST /diagnostic: the diagnostic report of one pool the router holds. Registered only when its
// option is set.

#include "core/router/router.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api {

// Reads the body, copies the pool's accounts under the account map's read lock, then builds the
// report on the serving thread (its quotes included) and answers it. A rejected body answers the
// JSON rejection; a market the router does not hold answers 500 "Missing market <address>".
HttpAnswer post_diagnostic(const core::Router& router, const HttpRequest& request);

}  // namespace kestrom::api
