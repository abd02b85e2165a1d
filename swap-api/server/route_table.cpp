#include "swap-api/server/route_table.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "base/log.h"
#include "json/error.h"
#include "swap-api/server/app_error.h"

namespace kestrom::api {

namespace {

constexpr std::string_view LOG_TARGET = "kestrom_swap_api::server";

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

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

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

bool is_json_content_type(std::string_view content_type) {
  std::string_view media = trim(content_type.substr(0, content_type.find(';')));
  const std::size_t slash = media.find('/');
  if (slash == std::string_view::npos || !iequals(media.substr(0, slash), "application")) {
    return false;
  }
  const std::string_view subtype = media.substr(slash + 1);
  if (iequals(subtype, "json")) return true;
  return subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json");
}

std::optional<Error> check_json_body(const HttpRequest& request) {
  const std::optional<std::string_view> type = request.header("content-type");
  if (!type || !is_json_content_type(*type)) {
    return json_body_rejection(415, std::string(CONTENT_TYPE_REJECTION_TEXT));
  }
  if (request.body_too_large) {
    return json_body_rejection(413, std::string(BODY_LIMIT_REJECTION_TEXT));
  }
  return std::nullopt;
}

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

const RouteTable::Route* RouteTable::find(std::string_view path) const {
  for (const Route& r : routes_) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

std::size_t RouteTable::body_limit(std::string_view method, std::string_view path) const {
  const Route* r = find(path);
  if (r != nullptr && r->method == Method::Post && method == "POST") return r->body_limit;
  return DEFAULT_BODY_LIMIT;
}

HttpAnswer RouteTable::route(const HttpRequest& request) const {
  if (layers_ && request.method == "OPTIONS") {
    HttpAnswer answer{200, {}, {}, {}};
    add_cors(answer, true);
    return answer;
  }
  HttpAnswer answer;
  const Route* r = find(request.path);
  if (r == nullptr) {
    answer = HttpAnswer{404, {}, {}, {}};
  } else if (r->method == Method::Get ? (request.method == "GET" || request.method == "HEAD")
                                      : request.method == "POST") {
    try {
      answer = r->handler(request);
    } catch (const std::exception& e) {
      KLOG_ERROR(LOG_TARGET, "handler failed", log::kv("error", std::string_view(e.what())));
      answer = app_error_into_response(Error("Internal error"));
    } catch (...) {
      KLOG_ERROR(LOG_TARGET, "handler failed");
      answer = app_error_into_response(Error("Internal error"));
    }
  } else {
    answer = HttpAnswer{405, {}, {{"allow", r->method == Method::Get ? "GET,HEAD" : "POST"}}, {}};
  }
  if (layers_) add_cors(answer, false);
  return answer;
}

HttpAnswer RouteTable::handle(const HttpRequest& request) const {
  if (!layers_) return route(request);
  const std::string_view endpoint =
      find(request.path) != nullptr ? std::string_view(request.path) : UNMATCHED_ENDPOINT;
  const auto start = std::chrono::steady_clock::now();
  const log::Span span = KLOG_SPAN(
      log::Level::Debug, LOG_TARGET, "request", kv("method", request.method),
      kv("uri", request.query.empty() ? request.path : request.path + "?" + request.query),
      kv("version", request.version));
  const auto entered = span.enter();
  KLOG_DEBUG(LOG_TARGET, "started processing request");
  if (observer_) observer_->started(request.method, endpoint);
  HttpAnswer answer = route(request);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (observer_) {
    observer_->finished(request.method, endpoint, answer.status, elapsed, answer.body.size());
  }
  const double latency_ms = elapsed.count() * 1000.0;
  KLOG_DEBUG(LOG_TARGET, "finished processing request", log::kv("latency_ms", latency_ms),
             log::kv("status", answer.status));
  if (answer.status >= 500) {
    const std::string classification = fmt::format("Status code: {}", answer.status);
    KLOG_ERROR(LOG_TARGET, "response failed", log::kv("classification", classification),
               log::kv("latency_ms", latency_ms));
  }
  return answer;
}

}  // namespace kestrom::api
