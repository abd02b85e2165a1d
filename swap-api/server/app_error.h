#pragma once
// How a handler's failure becomes an answer. A `RouterError` detail answers 400 with its message
// and code; a JSON body rejection answers its own status and text; a request error (`DeserError`)
// answers 400 with the wrapped message; anything else answers 500 with the outermost message.
// The body is `{"error":...}` or `{"error":...,"errorCode":...}`, in that key order.

#include <string>

#include "base/error.h"
#include "swap-api/types/answers.h"

namespace kestrom::api {

// A request body that could not be read into the handler's record; carries the answer's status.
struct JsonBodyRejection final : ErrorDetail {
  unsigned status = 400;
};

// A request error: its message is the wrapped error's message.
struct DeserError final : ErrorDetail {};

inline constexpr std::string_view CONTENT_TYPE_REJECTION_TEXT =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view BODY_LIMIT_REJECTION_TEXT =
    "Failed to buffer the request body: length limit exceeded";
// A body within its route's limit whose handling would take more memory than the server can ever
// give one request (a JSON body of tiny values parses into many times its size).
inline constexpr std::string_view BODY_MEMORY_REJECTION_TEXT =
    "Failed to process the request body: it would take more memory than the server allows one "
    "request";

Error json_body_rejection(unsigned status, std::string text);
Error deser_error(const Error& inner);

// The answer of a failed request. Typed details are looked for in the error and, through any
// number of context layers, in the error each layer wraps.
HttpAnswer app_error_into_response(const Error& error);

}  // namespace kestrom::api
