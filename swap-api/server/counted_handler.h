#pragma once
// Running a request's handler with the memory it takes counted: the request itself stays in its
// share of the server's budget until the handler has ended and the request is freed, and what
// the handler may build from the body is taken from a budget of its own first.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "swap-api/server/request_budget.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api {

// The memory a handler may build from `request`'s body, as its budget counts it.
std::size_t handler_memory(const HttpRequest& request);

// What an answer takes until it is written: its body and fields as stored.
std::size_t answer_memory(const HttpAnswer& answer);

// An answer with its share of the server's budget, which counts it from when it was made
// (declared first, so that it is given back after the answer is freed).
struct CountedAnswer {
  BudgetShare held;
  HttpAnswer answer;
};

// The answer to `request` through `table`, once `building` can hold what the handler may build;
// 503 without running the handler when it cannot within `wait`. The request is freed as the
// handler ends, however it ends; `held`, its share of the server's budget (past what the
// connection's allowance covers), then counts the answer in its place (503 when the budget cannot
// hold it), or is given back when none comes.
boost::asio::awaitable<CountedAnswer> run_counted(const RouteTable& table, HttpRequest request,
                                                  BudgetShare held, RequestBudget& building,
                                                  std::chrono::milliseconds wait);

}  // namespace kestrom::api
