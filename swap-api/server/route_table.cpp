/*
 * Turns a parsed request into an answer and gives the listener the per-route sizes it weighs
 * requests by. With layers on, `handle` labels the request for metrics, logs it inside a span,
 * tells the observer when it starts and finishes, and awaits `route`. `route` answers preflights,
 * looks the path up by exact match, and runs the handler. A handler's exception becomes a 500
 * unless the coroutine was cancelled. Each answer's body size is fed to the route's `AnswerSize`,
 * which `answer_estimate` and `largest_answer_estimate` read. Plain handlers are wrapped as
 * coroutines that share ownership of the function.
 */
#include "swap-api/server/route_table.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include <boost/asio/this_coro.hpp>

#include "base/exception_text.h"
#include "base/log.h"
#include "json/error.h"
#include "swap-api/server/app_error.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

namespace asio = boost::asio;

namespace {

constexpr std::string_view LOG_TARGET = "kestrom_swap_api::server";

// `std::ranges::equal` with a predicate compares lengths too, so "Host" and "Hosts" differ. Each
// char goes through unsigned char first, because `tolower` is undefined for negative values other
// than EOF.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Strips only spaces and tabs, the whitespace allowed around header values and media-type
// parameters.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A preflight gets the allowed methods, headers and a cache age of 86400 s (one day). Any other
// answer only exposes its headers. Both get `vary`, so caches keep answers for different origins
// or preflight asks apart.
void add_cors(HttpAnswer& answer, bool preflight) {
  answer.headers.emplace_back("access-control-allow-origin", "*");
  if (preflight) {
    answer.headers.emplace_back("access-control-allow-methods", "*");
    answer.headers.emplace_back("access-control-allow-headers", "*");
    answer.headers.emplace_back("access-control-max-age", "86400");
  } else {
    answer.headers.emplace_back("access-control-expose-headers", "*");
  }
  answer.headers.emplace_back(
      "vary", "origin, access-control-request-method, access-control-request-headers");
}

// The handler owns what it needs: it may run after the route table's closures have moved.
asio::awaitable<HttpAnswer> run_plain(std::shared_ptr<const PlainRouteHandler> handler,
                                      const HttpRequest& request) {
  // The coroutine frame holds its own copy of the shared pointer, so the handler stays alive until
  // the call returns.
  co_return (*handler)(request);
}

}  // namespace

// A linear scan that returns the first match, so a repeated header's later values are never seen
// here.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// Splits at the first '?': "/a?b?c" gives "/a" and "b?c". Both "/a" and "/a?" give an empty query.
std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

bool is_json_content_type(std::string_view content_type) {
  // Parameters after ';' are dropped before matching. For "Application/Problem+JSON;
  // charset=utf-8" the subtype "Problem+JSON" is longer than 5 and ends in "+JSON", so it is
  // accepted. A bare "+json" subtype is refused.
  std::string_view media = trim(content_type.substr(0, content_type.find(';')));
  const std::size_t slash = media.find('/');
  if (slash == std::string_view::npos || !iequals(media.substr(0, slash), "application")) {
    return false;
  }
  const std::string_view subtype = media.substr(slash + 1);
  if (iequals(subtype, "json")) return true;
  return subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json");
}

// The checks run in order, so a body with the wrong content type answers 415 even when it is also
// over the limit.
std::optional<Error> check_json_body(const HttpRequest& request) {
  const std::optional<std::string_view> type = request.header("content-type");
  if (!type || !is_json_content_type(*type)) {
    return json_body_rejection(415, std::string(CONTENT_TYPE_REJECTION_TEXT));
  }
  if (request.body_too_large) {
    return json_body_rejection(413, std::string(BODY_LIMIT_REJECTION_TEXT));
  }
  if (request.body_too_costly) {
    return json_body_rejection(413, std::string(BODY_MEMORY_REJECTION_TEXT));
  }
  return std::nullopt;
}

// A failure the JSON reader files under any category but data is a syntax error (400). A data
// error, or one without JSON info, is a shape mismatch (422) and is reported with its path.
Error classify_json_body_error(const Error& read_error) {
  const json::ErrorInfo* info = json::error_info(read_error);
  if (info != nullptr && info->category != json::Category::data) {
    return json_body_rejection(400,
                               "Failed to parse the request body as JSON: " + read_error.message());
  }
  return json_body_rejection(422, "Failed to deserialize the JSON body into the target type: " +
                                      json::message_with_path(read_error));
}

HttpAnswer query_rejection(const Error& error) {
  return HttpAnswer{400,
                    std::string(TEXT_CONTENT_TYPE),
                    {},
                    "Failed to deserialize query string: " + error.message()};
}

void RouteTable::add(Method method, std::string path, RouteHandler handler,
                     std::size_t body_limit) {
  routes_.push_back(Route{method, std::move(path), std::move(handler), body_limit});
}

void RouteTable::add(Method method, std::string path, PlainRouteHandler handler,
                     std::size_t body_limit) {
  // Copies of the closure share one handler, and each coroutine keeps it alive through its shared
  // pointer.
  auto shared = std::make_shared<const PlainRouteHandler>(std::move(handler));
  add(method, std::move(path),
      RouteHandler([shared](const HttpRequest& request) { return run_plain(shared, request); }),
      body_limit);
}

const RouteTable::Route* RouteTable::find(std::string_view path) const {
  for (const Route& r : routes_) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

// The comparison is case-sensitive. A GET route also serves HEAD; a POST route serves only POST.
bool RouteTable::Route::serves(std::string_view request_method) const {
  return method == Method::Get ? (request_method == "GET" || request_method == "HEAD")
                               : request_method == "POST";
}

const RouteTable::Route* RouteTable::serving(std::string_view method, std::string_view path) const {
  const Route* r = find(path);
  return r != nullptr && r->serves(method) ? r : nullptr;
}

// Relaxed ordering suffices because the value is only an estimate. On a failed
// `compare_exchange_weak`, `now` is reloaded and `next` is computed again. The loop ends once
// nothing would change. Example: with 100000 stored, an answer of 20000 gives 100000 - 80000/8 =
// 90000.
void RouteTable::AnswerSize::note(unsigned status, std::size_t bytes) {
  if (status < 200 || status >= 300) return;
  std::size_t now = bytes_.load(std::memory_order_relaxed);
  std::size_t next = 0;
  do {
    next = now == UNANSWERED || bytes >= now ? bytes : now - (now - bytes) / 8;
  } while (next != now && !bytes_.compare_exchange_weak(now, next, std::memory_order_relaxed));
}

std::size_t RouteTable::answer_estimate(std::string_view method, std::string_view path) const {
  const Route* r = serving(method, path);
  return r == nullptr ? 0 : r->answers->get();
}

std::size_t RouteTable::largest_answer_estimate() const {
  std::size_t largest = 0;
  for (const Route& r : routes_) {
    // POST routes are skipped because their answers follow client-chosen bodies.
    if (r.method == Method::Get) largest = std::max(largest, r.answers->get());
  }
  return largest;
}

std::size_t RouteTable::body_limit(std::string_view method, std::string_view path) const {
  const Route* r = serving(method, path);
  // Only a POST route's own limit applies; every other request is bounded by the default.
  return r != nullptr && r->method == Method::Post ? r->body_limit : DEFAULT_BODY_LIMIT;
}

std::size_t RouteTable::largest_body_limit() const {
  // Starting at the default means the result is never below what unknown paths may buffer.
  std::size_t largest = DEFAULT_BODY_LIMIT;
  for (const Route& r : routes_) {
    if (r.method == Method::Post) largest = std::max(largest, r.body_limit);
  }
  return largest;
}

asio::awaitable<HttpAnswer> RouteTable::route(const HttpRequest& request) const {
  // Only with layers on is OPTIONS a preflight; without them it falls to the path lookup like any
  // other method.
  if (layers_ && request.method == "OPTIONS") {
    HttpAnswer answer{200, {}, {}, {}};
    add_cors(answer, true);
    co_return answer;
  }
  HttpAnswer answer;
  const Route* r = find(request.path);
  if (r == nullptr) {
    answer = HttpAnswer{404, {}, {}, {}};
  } else if (r->serves(request.method)) {
    // The exception is stored and handled after the try block, because a coroutine may not
    // `co_await` inside a catch handler.
    std::exception_ptr failure;
    try {
      answer = co_await r->handler(request);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A stopping server cancels its requests: nobody waits for their answers.
      const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      // A cancelled request is rethrown rather than answered, so `handle` counts it once as
      // abandoned.
      if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
      KLOG_ERROR(LOG_TARGET, "handler failed", log::kv("error", exception_text(failure)));
      answer = app_error_into_response(Error("Internal error"));
    }
    // Sizes of 500s and other non-2xx answers reach `note`, which ignores them.
    r->answers->note(answer.status, answer.body.size());
  } else {
    answer = HttpAnswer{405, {}, {{"allow", r->method == Method::Get ? "GET,HEAD" : "POST"}}, {}};
  }
  if (layers_) add_cors(answer, false);
  co_return answer;
}

std::string_view RouteTable::method_label(std::string_view method) {
  // Returns the table's own literal rather than the request's string, so the label stays valid
  // after the request is gone and takes only these values.
  for (const std::string_view served : {"GET", "HEAD", "POST", "OPTIONS"}) {
    if (method == served) return served;
  }
  return OTHER_METHOD;
}

asio::awaitable<HttpAnswer> RouteTable::handle(const HttpRequest& request) const {
  // Without layers, no observer calls, span or request logs are made.
  if (!layers_) co_return co_await route(request);
  const std::string_view method = method_label(request.method);
  const std::string_view endpoint =
      find(request.path) != nullptr ? std::string_view(request.path) : UNMATCHED_ENDPOINT;
  const auto start = std::chrono::steady_clock::now();
  const log::Span span = KLOG_SPAN(
      log::Level::Debug, LOG_TARGET, "request", kv("method", request.method),
      kv("uri", request.query.empty() ? request.path : request.path + "?" + request.query),
      kv("version", request.version));
  // The span is entered only around this layer's own events: the handler may resume on another
  // thread, and an entered span belongs to the thread that entered it.
  {
    const auto entered = span.enter();
    KLOG_DEBUG(LOG_TARGET, "started processing request");
  }
  if (observer_) observer_->started(method, endpoint);
  HttpAnswer answer;
  std::exception_ptr cancelled;
  try {
    answer = co_await route(request);
  } catch (...) {
    // Only a cancellation leaves the route: the request is counted once, as abandoned.
    cancelled = std::current_exception();
  }
  const auto entered = span.enter();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (cancelled) {
    // Cancelled requests are reported with status 499 and zero body bytes before the exception
    // propagates.
    if (observer_) observer_->finished(method, endpoint, CLIENT_CLOSED_REQUEST_STATUS, elapsed, 0);
    KLOG_DEBUG(LOG_TARGET, "request cancelled", log::kv("latency_ms", elapsed.count() * 1000.0));
    std::rethrow_exception(cancelled);
  }
  if (observer_) observer_->finished(method, endpoint, answer.status, elapsed, answer.body.size());
  const double latency_ms = elapsed.count() * 1000.0;
  KLOG_DEBUG(LOG_TARGET, "finished processing request", log::kv("latency_ms", latency_ms),
             log::kv("status", answer.status));
  // Server errors are logged at error level on top of the debug record.
  if (answer.status >= 500) {
    const std::string classification = fmt::format("Status code: {}", answer.status);
    KLOG_ERROR(LOG_TARGET, "response failed", log::kv("classification", classification),
               log::kv("latency_ms", latency_ms));
  }
  co_return answer;
}

}  // namespace kestrom::api
