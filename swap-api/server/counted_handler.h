#pragma once
// Running a request's handler with the memory it takes counted: the request itself stays in its
// share of the server's budget until the handler has ended and the request is freed; what the
// handler may build is taken from the handlers' budget before it runs, in turn with the other
// requests waiting for it (see admission.h); and once built, the answer leaves that room for the
// request budget, the clients' account, where it stays until written. So the handlers' budget
// holds only running work, which always ends, never room that waits on how fast a client reads.

#include <chrono>
#include <cstddef>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "swap-api/server/request_budget.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api {

// What the answer to `request` is expected to take: twice its body, or without one what its
// route answered lately.
std::size_t expected_answer(const RouteTable& table, const HttpRequest& request);

// What a handler may build for `request`, as the handlers' budget counts it: for a body,
// HANDLER_BODY_FACTOR times it, or, for a JSON body whose parsed form takes more than usual, that
// form (counted exactly, before parsing) and HANDLER_BUILD_FACTOR times the body beside it;
// without a body, the size of the answers its route gave lately. `never_fits` when that passes what
// the budget lets one large request take (all but its reserve): such a body, already read whole,
// is freed unparsed, and the route answers it 413 with a text of its own.
struct HandlerNeed {
  std::size_t bytes = 0;
  bool never_fits = false;
};
HandlerNeed handler_need(const RouteTable& table, const HttpRequest& request,
                         const RequestBudget& building);

// Whether `request` is small: its room (see handler_need), which comes from its own route, head and
// body alone, is SMALL_REQUEST_MEMORY at most. Small requests pass everywhere: the handlers'
// queue and an h2c connection's handler gate hold them back only for what they need themselves.
bool request_is_small(const RouteTable& table, const HttpRequest& request,
                      const RequestBudget& building);

// What an answer takes until it is written: its body and fields as stored.
std::size_t answer_memory(const HttpAnswer& answer);

// What an answer holds of the clients' account (the request budget) until it is written. Declared
// before the answer it counts, so that it is given back after the answer is freed.
using AnswerShare = BudgetShare;

struct CountedAnswer {
  AnswerShare share;
  HttpAnswer answer;
};

// Ends when the client of a request has gone (and never, when that cannot be told): a request
// that waits for room is then dropped without running. Called only when a request must wait.
using Departure = std::function<boost::asio::awaitable<void>()>;

// The answer to `request` through `table`, once the handlers' budget `building` has room for what
// the handler may build (see handler_need), waited for in turn with other requests; 503 without
// running the handler when the room does not come within `wait`, and the cancellation (as when
// the coroutine is cancelled) when `departed` ends first. The request is freed as the
// handler ends, however it ends, and `held`, its share of the request budget, is then given back;
// the answer then takes its own room there, whatever the budget holds (see
// RequestBudget::take_owed), and is 503 only when not even the handlers' free room can hold it.
boost::asio::awaitable<CountedAnswer> run_counted(const RouteTable& table, HttpRequest request,
                                                  BudgetShare held, RequestBudget& building,
                                                  std::chrono::milliseconds wait,
                                                  Departure departed = {});

}  // namespace kestrom::api
