#pragma once
// The API application: every route of the API with its handler, in the table's order, through
// the request layers (logging, metrics, CORS). Built once at start; served by the listener.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/router/router.h"
#include "swap-api/handlers/swap_handlers.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api {

// What every handler shares; nothing changes it after construction, so handlers read it without
// a lock.
struct ApiState {
  core::Router router;
  // The value of the option `environment`.
  std::string environment;
  // The API's own port.
  std::uint16_t port = 0;
  // The build's commit identifier, answered by GET /version.
  std::string commit_hash;
  // The internal-caller words and the error-event sink of the swap routes.
  SwapRouteSettings swap_routes;
};

// The largest body of POST /quote-multiple-output-mints; every other POST route keeps
// DEFAULT_BODY_LIMIT.
inline constexpr std::size_t QUOTE_MULTIPLE_OUTPUT_MINTS_BODY_LIMIT = 12 * 1024 * 1024;

// The routes always present, and the three a switch adds (GET /quote-and-simulate, POST
// /diagnostic, POST /add-market; absent routes answer 404). `request_metrics` receives every
// request's metrics; null drops them.
std::shared_ptr<const RouteTable> api_route_table(std::shared_ptr<const ApiState> state,
                                                  bool expose_quote_and_simulate,
                                                  bool enable_diagnostic, bool enable_add_market,
                                                  std::shared_ptr<RequestObserver> request_metrics);

}  // namespace kestrom::api
