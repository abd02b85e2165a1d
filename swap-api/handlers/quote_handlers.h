#pragma once
// GET /quote and POST /quote-multiple-output-mints. Each reads its request, runs the router's
// quote operation (the search itself runs as one job on the router's quote pool) and answers the
// result as JSON. Both are coroutines on the serving executor: while the job runs, the request
// holds no serving thread.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/router/quote_task.h"
#include "core/router/router.h"
#include "swap-api/server/route_table.h"
#include "swap-api/types/answers.h"

namespace kestrom::api {

// GET /quote. The query is read into a quote request (an unreadable query answers the plain-text
// 400; a missing or bad value answers 400 with `error`); equal mints answer
// CIRCULAR_ARBITRAGE_IS_DISABLED unless the router allows circular quotes, before any tradability
// check; the `environment` header marks a non-production caller. Then the router's `get_quote`.
boost::asio::awaitable<HttpAnswer> get_quote_handler(core::Router router,
                                                     std::optional<std::string> environment,
                                                     std::string query);
// The same with another quote dispatcher (tests).
boost::asio::awaitable<HttpAnswer> get_quote_handler(core::Router router,
                                                     std::optional<std::string> environment,
                                                     std::string query,
                                                     core::QuoteDispatcher dispatch);

// POST /quote-multiple-output-mints: `quotes` (per output mint, its amount or null) and
// `contextSlot`. A body that cannot be read answers the JSON rejection; an output mint that is not
// a public key answers 500 with the key reader's message before any job is posted.
// `request` outlives the coroutine.
boost::asio::awaitable<HttpAnswer> post_quote_multiple_output_mints(core::Router router,
                                                                    const HttpRequest& request);

}  // namespace kestrom::api
