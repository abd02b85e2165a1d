/*
 * Builds the one route table the API serves: a fresh RouteTable gets the request observer, then
 * every route is registered with a closure that copies the shared ApiState pointer and calls its
 * handler with the parts of the state and request that handler needs. Four local helpers wrap a
 * plain handler function pointer for the common shapes: GET with no input, GET with the query,
 * awaiting GET with the query, and awaiting POST with the swap settings. The three optional routes
 * are added only when their switch is on. Each closure holds its own copy of `state`, so the state
 * lives at least as long as the table.
 */
#include "swap-api/app/api_route_table.h"

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "swap-api/handlers/add_market_handler.h"
#include "swap-api/handlers/diagnostic_handler.h"
#include "swap-api/handlers/quote_and_simulate.h"
#include "swap-api/handlers/quote_handlers.h"
#include "swap-api/server/status_handlers.h"

namespace kestrom::api {

std::shared_ptr<const RouteTable> api_route_table(
    std::shared_ptr<const ApiState> state, bool expose_quote_and_simulate, bool enable_diagnostic,
    bool enable_add_market, std::shared_ptr<RequestObserver> request_metrics) {
  using Method = RouteTable::Method;
  auto table = std::make_shared<RouteTable>();
  // The observer is attached before any route is added and is moved in unchanged, so a null one is
  // stored as given.
  table->set_observer(std::move(request_metrics));
  // The awaiting handlers take their own copy of the router's handles; the state outlives every
  // request.
  const auto get = [&](std::string path, HttpAnswer (*handler)(const core::Router&)) {
    // The helpers capture `table` by reference, which works only because each one is called before
    // this function returns; the stored closures copy only `state` and the function pointer.
    table->add(Method::Get, std::move(path),
               [state, handler](const HttpRequest&) { return handler(state->router); });
  };
  const auto get_with_query = [&](std::string path,
                                  HttpAnswer (*handler)(const core::Router&, std::string_view)) {
    table->add(Method::Get, std::move(path), [state, handler](const HttpRequest& request) {
      // The handler receives the raw query text, and parsing is left to it.
      return handler(state->router, request.query);
    });
  };
  const auto get_awaiting_with_query =
      [&](std::string path,
          boost::asio::awaitable<HttpAnswer> (*handler)(core::Router, std::string)) {
        table->add(Method::Get, std::move(path), [state, handler](const HttpRequest& request) {
          // The awaiting handlers take `core::Router` and `std::string` by value, so the call
          // copies the router and the query into the coroutine's own parameters instead of
          // referring to `request`.
          return handler(state->router, request.query);
        });
      };
  const auto post_swap_route =
      [&](std::string path, boost::asio::awaitable<HttpAnswer> (*handler)(
                                core::Router, const SwapRouteSettings&, const HttpRequest&)) {
        table->add(Method::Post, std::move(path), [state, handler](const HttpRequest& request) {
          // The swap routes also get the swap settings, read through the same shared state as the
          // router.
          return handler(state->router, state->swap_routes, request);
        });
      };

  // In the table's order.
  table->add(Method::Get, "/quote", [state](const HttpRequest& request) {
    // The environment stays unset when the request has no `environment` header; a present header,
    // even an empty one, is passed on as its text.
    std::optional<std::string> environment;
    if (auto header = request.header("environment")) environment.emplace(*header);
    return get_quote_handler(state->router, std::move(environment), request.query);
  });
  post_swap_route("/swap-instructions", post_swap_instructions);
  post_swap_route("/swap", post_swap);
  post_swap_route("/multiple-swap-instructions", post_multiple_swap_instructions);
  // This is the only route registered with its own body limit, 12 × 1024 × 1024 bytes, instead of
  // the default.
  table->add(
      Method::Post, "/quote-multiple-output-mints",
      [state](const HttpRequest& request) {
        return post_quote_multiple_output_mints(state->router, request);
      },
      QUOTE_MULTIPLE_OUTPUT_MINTS_BODY_LIMIT);
  get_awaiting_with_query("/blockhash", get_blockhash);
  get("/program-id-to-label", get_program_id_to_label);
  get_with_query("/indexed-route-map", get_indexed_route_map);
  get_awaiting_with_query("/market", get_market);
  get("/tokens", get_tokens);
  get_with_query("/token", get_token);
  get("/markets", get_markets);
  // GET /version reads only the commit identifier and never touches the router.
  table->add(Method::Get, "/version",
             [state](const HttpRequest&) { return get_version(state->commit_hash); });
  table->add(Method::Get, "/health",
             [state](const HttpRequest&) { return get_health(state->router); });

  // Routes behind a switch, each registered only when its switch is on: GET /quote-and-simulate,
  // POST /diagnostic, POST /add-market.
  if (expose_quote_and_simulate) {
    table->add(Method::Get, "/quote-and-simulate", [state](const HttpRequest& request) {
      // This is the only handler that also receives the API's own port.
      return get_quote_and_simulate(state->router, state->port, request);
    });
  }
  if (enable_diagnostic) {
    table->add(Method::Post, "/diagnostic", [state](const HttpRequest& request) {
      return post_diagnostic(state->router, request);
    });
  }
  if (enable_add_market) {
    table->add(Method::Post, "/add-market", [state](const HttpRequest& request) {
      return post_add_market(state->router, request);
    });
  }
  // The table is handed out as const, so no route can be added after this point.
  return table;
}

}  // namespace kestrom::api
