/*
 * Builds the typed errors handlers raise for rejected bodies and bad requests, and turns any error
 * into a JSON answer by looking for a known detail from the outermost error inward through
 * single-cause layers. The kinds are tried in a fixed order (route error, body rejection, request
 * error), so a chain carrying more than one answers by the first kind in that order.
 */
#include "swap-api/server/app_error.h"

#include <memory>

#include "core/router_error.h"
#include "json/write.h"

namespace kestrom::api {

namespace {

// The error itself, then the error under each context layer. A context layer is an error with
// exactly one cause (what `Error::context` makes).
template <class T>
std::pair<const Error*, const T*> find_detail(const Error& error) {
  // The walk ends at an error with no cause or with several, so details under an error with two or
  // more causes are never reached.
  for (const Error* e = &error; e != nullptr;
       e = e->causes().size() == 1 ? &e->causes().front() : nullptr) {
    if (const T* d = e->detail<T>()) return {e, d};
  }
  return {nullptr, nullptr};
}

HttpAnswer error_body(unsigned status, std::string_view error,
                      const std::string* error_code = nullptr) {
  HttpAnswer answer = json_answer([&](json::Writer& out) {
    out.begin_object();
    out.member("error", error);
    if (error_code != nullptr) out.member("errorCode", *error_code);
    out.end_object();
  });
  answer.status = status;
  return answer;
}

}  // namespace

Error json_body_rejection(unsigned status, std::string text) {
  auto detail = std::make_shared<JsonBodyRejection>();
  detail->status = status;
  return Error(std::move(text), std::move(detail));
}

Error deser_error(const Error& inner) {
  return Error(inner.message(), std::make_shared<DeserError>());
}

HttpAnswer app_error_into_response(const Error& error) {
  if (auto [e, router_error] = find_detail<core::RouterError>(error); router_error != nullptr) {
    const std::string code = core::api_error_code(*router_error);
    return error_body(400, core::swap_error_display(*router_error), &code);
  }
  if (auto [e, rejection] = find_detail<JsonBodyRejection>(error); rejection != nullptr) {
    // The text is the message of the layer that carries the detail, not the outermost one, so
    // context added above it does not change the answer.
    return error_body(rejection->status, e->message());
  }
  if (auto [e, deser] = find_detail<DeserError>(error); deser != nullptr) {
    return error_body(400, e->message());
  }
  return error_body(500, error.message());
}

}  // namespace kestrom::api
