#include "swap-api/server/counted_handler.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "json/parse_memory.h"
#include "swap-api/server/request_memory.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutines with by-value parameters.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

namespace asio = boost::asio;

namespace {

// A request waiting its turn in the handlers' budget: woken on its own executor once its room is
// taken. Shared with the wake posted to it, which may run after the wait has ended.
class TimedWaiter final : public RequestBudget::Waiter,
                          public std::enable_shared_from_this<TimedWaiter> {
 public:
  TimedWaiter(BudgetShare& share, std::size_t bytes, const asio::any_io_executor& executor)
      : Waiter(share, bytes), timer_(executor) {}

  asio::steady_timer& timer() { return timer_; }

 private:
  void granted() override {
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

  asio::steady_timer timer_;
};

asio::awaitable<void> expiry(asio::steady_timer& timer) {
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Takes `bytes` into `share` from `budget` in turn with the other requests waiting for it; false
// when the turn has not come by `deadline`. A wait that is cancelled, or whose client departs
// (`departed` ends, when given), leaves the queue and ends with the cancellation.
asio::awaitable<bool> take_in_turn(RequestBudget& budget, BudgetShare& share, std::size_t bytes,
                                   std::chrono::steady_clock::time_point deadline,
                                   const Departure& departed) {
  if (bytes == 0 || budget.take_unqueued(share, bytes)) co_return true;
  auto waiter = std::make_shared<TimedWaiter>(share, bytes, co_await asio::this_coro::executor);
  if (budget.take_in_turn(*waiter)) co_return true;
  waiter->timer().expires_at(deadline);
  bool gone = false;
  bool served = false;
  {
    // The waiter leaves the queue however the wait ends: the share it fills is the caller's.
    struct Leave {
      RequestBudget& budget;
      TimedWaiter& waiter;
      bool& served;
      ~Leave() { served = budget.leave(waiter); }
    } leave{budget, *waiter, served};
    if (departed) {
      using namespace asio::experimental::awaitable_operators;
      gone = (co_await (expiry(waiter->timer()) || departed())).index() == 1;
    } else {
      co_await expiry(waiter->timer());
    }
  }
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (gone || state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return served;
}

}  // namespace

std::size_t expected_answer(const RouteTable& table, const HttpRequest& request) {
  return request.body.empty() ? table.answer_estimate(request.method, request.path)
                              : 2 * request.body.size();
}

HandlerNeed handler_need(const RouteTable& table, const HttpRequest& request,
                         const RequestBudget& building) {
  const std::size_t body = request.body.size();
  if (body == 0) {
    // What the route answered lately, as much as the budget can give: a route whose answers
    // outgrew the budget still runs, its answer then held past the room where it fits.
    const std::size_t answer = expected_answer(table, request);
    return {std::min(answer, building.limit_for(answer))};
  }
  std::size_t bytes = HANDLER_BODY_FACTOR * body;
  // A JSON body is parsed into a tree before its route reads it, which may take far more than
  // the factor allows for (single-digit numbers take 36 times their text): its room counts the
  // tree exactly, and what the route builds beside it.
  const std::optional<std::string_view> type = request.header("content-type");
  if (type && is_json_content_type(*type)) {
    const std::size_t parsed = json::parse_memory(request.body, json::Trailing::ignore);
    const std::size_t beside = HANDLER_BUILD_FACTOR * body;
    bytes = std::max(bytes, parsed > SIZE_MAX - beside ? SIZE_MAX : parsed + beside);
  }
  return {bytes, bytes > building.limit_for(bytes)};
}

bool request_is_small(const RouteTable& table, const HttpRequest& request,
                      const RequestBudget& building) {
  // A body whose factor alone passes the bound is large without weighing its parsed form.
  if (request.body.size() > SMALL_REQUEST_MEMORY / HANDLER_BODY_FACTOR) return false;
  const HandlerNeed need = handler_need(table, request, building);
  return !need.never_fits && is_small_room(need.bytes);
}

std::size_t answer_memory(const HttpAnswer& answer) {
  std::size_t memory = heap_block(answer.body.capacity()) + heap_block(answer.content_type.size());
  for (const auto& [name, value] : answer.headers) {
    memory += stored_field_memory(name.size(), value.size());
  }
  return memory;
}

asio::awaitable<CountedAnswer> run_counted(const RouteTable& table, HttpRequest request,
                                           BudgetShare held, RequestBudget& building,
                                           std::chrono::milliseconds wait, Departure departed) {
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
  const HandlerNeed need = handler_need(table, request, building);
  if (need.never_fits) {
    // Freed unparsed: the route answers it as too large to handle.
    free_memory(request.body);
    request.body_too_costly = true;
  } else if (!co_await take_in_turn(building, built, need.bytes,
                                    std::chrono::steady_clock::now() + wait, departed)) {
    co_return CountedAnswer{{}, HttpAnswer{503}};
  }
  HttpAnswer answer = co_await table.handle(request);
  free_memory(request);
  held.hold(0);
  // The answer is its client's to take: counted from here, before it goes anywhere, in the clients'
  // account whatever that holds (past what it may take, in room borrowed from the handlers'
  // budget, the handler's own room first), so that what was admitted is answered. What is left of
  // the handler's room goes back as it ends.
  const std::size_t memory = answer_memory(answer);
  if (held.hold_owed(memory, &built)) co_return CountedAnswer{std::move(held), std::move(answer)};
  free_memory(answer);
  answer = HttpAnswer{503};
  // A few bytes, which the request budget's reserve is for.
  held.hold(answer_memory(answer));
  co_return CountedAnswer{std::move(held), std::move(answer)};
}

}  // namespace kestrom::api
