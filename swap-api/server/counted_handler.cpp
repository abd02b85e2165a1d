#include "swap-api/server/counted_handler.h"

#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "swap-api/server/request_memory.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutines with by-value parameters.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

namespace {

constexpr std::chrono::milliseconds ROOM_POLL_INTERVAL{20};

}  // namespace

std::size_t handler_memory(const HttpRequest& request) {
  return HANDLER_BODY_FACTOR * request.body.size();
}

std::size_t answer_memory(const HttpAnswer& answer) {
  std::size_t memory = heap_block(answer.body.capacity()) + heap_block(answer.content_type.size());
  for (const auto& [name, value] : answer.headers) {
    memory += stored_field_memory(name.size(), value.size());
  }
  return memory;
}

boost::asio::awaitable<CountedAnswer> run_counted(const RouteTable& table, HttpRequest request,
                                                  BudgetShare held, RequestBudget& building,
                                                  std::chrono::milliseconds wait) {
  BudgetShare built(building);
  // Freed in this order however the handler ends: the request, then its shares (`held` is empty
  // here once it has gone with the answer).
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
  // Room is looked for every few milliseconds while the request waits: few wait at once, as each
  // holds its body in the server's budget meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!built.hold(handler_memory(request))) {
    if (std::chrono::steady_clock::now() >= deadline) co_return CountedAnswer{{}, HttpAnswer{503}};
    timer.expires_after(ROOM_POLL_INTERVAL);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  HttpAnswer answer = co_await table.handle(request);
  // The answer is counted from here, in the request's place, before it goes anywhere; as the
  // request was, past what its connection's allowance covers.
  free_memory(request);
  const auto past_allowance = [](const HttpAnswer& a) {
    const std::size_t memory = answer_memory(a);
    return memory > CONNECTION_MEMORY_ALLOWANCE ? memory - CONNECTION_MEMORY_ALLOWANCE : 0;
  };
  if (!held.hold(past_allowance(answer))) {
    free_memory(answer);
    answer = HttpAnswer{503};
    held.hold(past_allowance(answer));
  }
  co_return CountedAnswer{std::move(held), std::move(answer)};
}

}  // namespace kestrom::api
