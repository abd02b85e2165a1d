#include "swap-api/server/counted_handler.h"

#include <utility>

#include "swap-api/server/request_memory.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutines with by-value parameters.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

std::size_t handler_memory(const HttpRequest& request) {
  return HANDLER_BODY_FACTOR * request.body.size();
}

boost::asio::awaitable<HttpAnswer> run_counted(const RouteTable& table, HttpRequest request,
                                               BudgetShare held, RequestBudget& building) {
  BudgetShare built(building);
  // Freed in this order however the handler ends: the request, then its shares.
  struct Release {
    HttpRequest& request;
    BudgetShare& held;
    BudgetShare& built;
    ~Release() {
      free_memory(request);
      held.hold(0);
      built.hold(0);
    }
  } release{request, held, built};
  if (!built.hold(handler_memory(request))) co_return HttpAnswer{503, {}, {}, {}};
  co_return co_await table.handle(request);
}

}  // namespace kestrom::api
