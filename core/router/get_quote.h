#pragma once
// The router's quote operations. Each prepares on the caller's task what needs the router's
// shared state (tradability, prices, the token categories), posts a self-contained job to the
// quote pool and awaits the job's one reply. Route search never runs on the caller's runtime.
// A request cancelled while its job still waits in the pool's queue leaves the job to be
// dropped unrun; a job already running finishes and its reply is refused.

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/dispatch/quote_multiple_output_mints.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/records.h"
#include "core/router/quote_task.h"
#include "core/router/router.h"

namespace kestrom::core {

// A quote of one pair. Fails with TokenNotTradable for an unknown mint and with "Failed to get
// pair price impact calculator due to missing token decimals" before any job is posted; passes
// the quote type's and the dispatcher's errors through; fails with "channel closed" when the
// job ends without replying. Completes the answer with the context slot, the time taken and
// the swap's dollar value (taken on the side of the pair's leading mint). Needs the router's
// quote pool, price tracker and range picker.
boost::asio::awaitable<Result<QuoteResponse>> get_quote(const Router& router, QuoteRequest request);
// The same with another dispatcher (tests, benchmarks).
boost::asio::awaitable<Result<QuoteResponse>> get_quote(const Router& router, QuoteRequest request,
                                                        QuoteDispatcher dispatch);

// One input mint against several output mints on the quote pool. An output mint text that is
// not a public key fails before any job is posted; "channel closed" as above. Counts no running
// quote and leaves the last quote time alone.
boost::asio::awaitable<Result<MultipleOutputMintsQuotes>> get_quote_multiple_output_mints(
    const Router& router, QuoteMultipleOutputMintsRequest request);

}  // namespace kestrom::core
