#pragma once
// Running a request's handler with the memory it takes counted: the request itself stays in its
// share of the server's budget until the handler has ended and the request is freed; what the
// handler may build is taken from the handlers' budget before it runs, in turn with the other
// requests waiting for it; and that room then holds the answer until it is written.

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
// without a body, the size of the answers its route gave lately. `never_fits` when the budget could
// never hold it (a body whose parsed form alone passes the budget): such a body is not read, and
// the route answers it as too large.
struct HandlerNeed {
  std::size_t bytes = 0;
  bool never_fits = false;
};
HandlerNeed handler_need(const RouteTable& table, const HttpRequest& request,
                         const RequestBudget& building);

// What an answer takes until it is written: its body and fields as stored.
std::size_t answer_memory(const HttpAnswer& answer);

// What an answer holds of the server's budgets until it is written: the room its handler had in
// the handlers' budget (as much as the answer takes), and in the request budget only what the
// answer takes past that room. Declared before the answer it counts, so that it is given back
// after the answer is freed.
struct AnswerShare {
  BudgetShare built;
  BudgetShare held;
};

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
// the answer is held in the handler's room (past it, in the request budget), or is 503 when
// neither can hold it.
boost::asio::awaitable<CountedAnswer> run_counted(const RouteTable& table, HttpRequest request,
                                                  BudgetShare held, RequestBudget& building,
                                                  std::chrono::milliseconds wait,
                                                  Departure departed = {});

}  // namespace kestrom::api
