#pragma once
// The API's own small router: fixed paths, one method per route, and the request layers every
// request passes (logging, then metrics, then CORS, then the route). Pure request -> answer:
// the listener owns the transport. Handlers are coroutines on the serving executor: a request that
// waits (on the router, the quote pool, the node) holds no serving thread.
//
// Outside the table: an unknown path answers 404 with an empty body; a known path asked with
// another method answers 405 with `Allow` ("GET,HEAD" or "POST"); HEAD runs the GET route and
// the listener sends its status and headers without the body. Every OPTIONS request is a CORS
// preflight, answered 200 by the CORS layer on any path.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "swap-api/types/answers.h"

namespace kestrom::api {

inline constexpr std::size_t DEFAULT_BODY_LIMIT = 2 * 1024 * 1024;
// What a route's answers are taken to be before it has answered once: the bound of a small
// request's room, so that a route's first requests are neither free nor held back as large.
inline constexpr std::size_t UNANSWERED_ROUTE_ESTIMATE = 64 * 1024;

struct HttpRequest {
  std::string method;  // upper case, as sent
  std::string path;    // the target without its query
  std::string query;   // after '?', empty when none
  std::string version = "HTTP/1.1";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body was longer than the route's limit and was not read.
  bool body_too_large = false;
  // The body was read whole, within the route's limit, but handling it would take more memory than
  // the server can give one request: it is freed unparsed and answered 413 with a text of its own.
  bool body_too_costly = false;

  // The first header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

// A route's handler. The request outlives the handler's coroutine: the caller awaits it.
using RouteHandler = std::function<boost::asio::awaitable<HttpAnswer>(const HttpRequest&)>;
// A handler that answers without waiting on anything.
using PlainRouteHandler = std::function<HttpAnswer(const HttpRequest&)>;

// Observes each request for the request metrics: `started` when it enters the metrics layer,
// `finished` when its answer is produced, or with CLIENT_CLOSED_REQUEST_STATUS when it is
// cancelled first (`method` and `endpoint` as labelled: OTHER_METHOD, UNMATCHED_ENDPOINT).
class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  virtual void started(std::string_view method, std::string_view endpoint) = 0;
  virtual void finished(std::string_view method, std::string_view endpoint, unsigned status,
                        std::chrono::duration<double> elapsed, std::size_t body_bytes) = 0;
};

// Splits "/path?query" into its path and its query.
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

class RouteTable {
 public:
  enum class Method { Get, Post };

  void add(Method method, std::string path, RouteHandler handler,
           std::size_t body_limit = DEFAULT_BODY_LIMIT);
  void add(Method method, std::string path, PlainRouteHandler handler,
           std::size_t body_limit = DEFAULT_BODY_LIMIT);
  void set_observer(std::shared_ptr<RequestObserver> observer) { observer_ = std::move(observer); }
  // Without layers a request goes straight to its route: no CORS, metrics or request logging.
  void set_layers(bool on) { layers_ = on; }

  // The largest body the request's route reads; GET routes and unknown paths read none, but the
  // listener still bounds what it buffers by the default limit.
  std::size_t body_limit(std::string_view method, std::string_view path) const;
  // The largest of those limits over every request.
  std::size_t largest_body_limit() const;

  // The size of the answers the request's route gave lately (see AnswerSize); 0 for a path or
  // method outside the table (the listener's own 404 and 405 are a few bytes). The listener weighs
  // by it what a handler is about to build before the handler runs.
  std::size_t answer_estimate(std::string_view method, std::string_view path) const;
  // The largest of those over the GET routes, whose answers the server makes (the POST routes'
  // follow their bodies, which their clients choose).
  std::size_t largest_answer_estimate() const;

  // The answer through every layer, on the caller's executor. A handler's exception answers
  // 500; only the cancellation of the awaiting coroutine (its client gone, the server stopping)
  // ends it without an answer, counted as such by the observer. `request` must outlive the
  // returned coroutine.
  boost::asio::awaitable<HttpAnswer> handle(const HttpRequest& request) const;

  // The method as the request metrics label it: a method the table serves, or OTHER_METHOD.
  static std::string_view method_label(std::string_view method);

 private:
  // The body size of a route's successful answers lately: the first sets it, a larger one raises
  // it at once, a smaller one lowers it by an eighth of the difference, so that it follows a route
  // whose answers shrink without forgetting a large one after a few small. Only 2xx answers count:
  // what the route itself builds, not what a client's malformed request is echoed with, so that no
  // client can make the route's requests look larger or smaller to the others. Until the route has
  // answered, UNANSWERED_ROUTE_ESTIMATE. Shared by every serving thread.
  class AnswerSize {
   public:
    void note(unsigned status, std::size_t bytes);
    std::size_t get() const {
      const std::size_t bytes = bytes_.load(std::memory_order_relaxed);
      return bytes == UNANSWERED ? UNANSWERED_ROUTE_ESTIMATE : bytes;
    }

   private:
    static constexpr std::size_t UNANSWERED = static_cast<std::size_t>(-1);
    std::atomic<std::size_t> bytes_{UNANSWERED};
  };
  struct Route {
    Method method;
    std::string path;
    RouteHandler handler;
    std::size_t body_limit;
    std::shared_ptr<AnswerSize> answers = std::make_shared<AnswerSize>();

    bool serves(std::string_view request_method) const;
  };
  const Route* find(std::string_view path) const;
  // The route that serves the method on the path, if any.
  const Route* serving(std::string_view method, std::string_view path) const;
  boost::asio::awaitable<HttpAnswer> route(const HttpRequest& request) const;

  std::vector<Route> routes_;
  std::shared_ptr<RequestObserver> observer_;
  bool layers_ = true;
};

// The metrics endpoint label of a path outside the table, and the method label of a method the
// table does not serve: one value each, so that requests cannot grow the number of metric series.
inline constexpr std::string_view UNMATCHED_ENDPOINT = "unmatched";
inline constexpr std::string_view OTHER_METHOD = "other";
// The status a request is counted with when its client went away (its stream was reset or its
// connection ended) or the server stopped before it was answered: nothing was sent.
inline constexpr unsigned CLIENT_CLOSED_REQUEST_STATUS = 499;

// Reads a JSON body with `read` (text -> Result<T>), applying the content-type rule and
// classifying failures as 413 (over the limit), 415 (content type), 400 (malformed JSON) and
// 422 (JSON that does not fit the record).
Error classify_json_body_error(const Error& read_error);
std::optional<Error> check_json_body(const HttpRequest& request);

template <class T, class Read>
Result<T> json_body(const HttpRequest& request, Read&& read) {
  if (std::optional<Error> rejected = check_json_body(request)) return fail(std::move(*rejected));
  Result<T> value = read(std::string_view(request.body));
  if (!value) return fail(classify_json_body_error(value.error()));
  return value;
}

// A query the handler's extractor cannot read: 400, plain text "Failed to deserialize query
// string: " and the reason.
HttpAnswer query_rejection(const Error& error);

// True for application/json and application/<anything>+json, parameters ignored.
bool is_json_content_type(std::string_view content_type);

}  // namespace kestrom::api
