#pragma once
// POST /swap-instructions, /swap and /multiple-swap-instructions: a quote with the caller's
// options becomes instruction groups or one unsigned transaction. The three read the same
// request, run the same circular-swap check and caller tests, and await the router's swap
// building; they differ in the switches they pass and in what they answer.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/router/build_swap_transaction.h"
#include "core/router/router.h"
#include "swap-api/server/route_table.h"
#include "swap-api/types/answers.h"
#include "swap-api/types/swap_request.h"

namespace kestrom::api {

// The largest serialised transaction the chain accepts; /swap reports a larger one.
inline constexpr std::size_t MAX_TRANSACTION_SIZE = 1'232;

// An error-level event for the error-reporting service.
struct ErrorEvent {
  std::string message;
  // Extra values by name, each a JSON text.
  std::vector<std::pair<std::string, std::string>> extra;
};
using ErrorEventSink = std::function<void(ErrorEvent)>;

// The words that mark an internal caller.
struct CallerWords {
  // The value of the query key `internal`.
  std::string internal_query_value = "vorblek";
  // The five-byte value of the `mode` header; none: the header test always fails.
  std::optional<std::string> mode_header_word;
};

struct SwapRouteSettings {
  CallerWords caller_words;
  // Receives "Swap transaction too large"; none drops it.
  ErrorEventSink report_event;
};

// The query key `internal` holds exactly `internal_query_value` (a repeated key: its last value).
bool is_internal_caller(std::string_view query, std::string_view internal_query_value);

// The `mode` header is five bytes, each visible ASCII or a tab, equal to the configured word.
bool passes_mode_header_test(std::optional<std::string_view> header,
                             const std::optional<std::string>& word);

// Sends "Swap transaction too large" with `len` and `quote_response` when `len` is above
// MAX_TRANSACTION_SIZE.
void report_if_too_large(std::size_t len, const core::QuoteResponse& quote,
                         const ErrorEventSink& report_event);

// The answers of a finished build. A result of the other kind (a list for the single-result
// routes, a single result for /multiple-swap-instructions) answers 500 with the route's text.
HttpAnswer swap_instructions_answer(Result<core::SwapBuildResult> built);
HttpAnswer multiple_swap_instructions_answer(Result<core::SwapBuildResult> built);
// /swap after the build: the token-ledger refusal, the message, its serialisation and the size
// report.
HttpAnswer swap_answer(Result<core::SwapBuildResult> built, const SwapRequest& request,
                       const SwapRouteSettings& settings);

// Coroutines on the serving executor; `settings` and `request` outlive them.
boost::asio::awaitable<HttpAnswer> post_swap_instructions(core::Router router,
                                                          const SwapRouteSettings& settings,
                                                          const HttpRequest& request);
boost::asio::awaitable<HttpAnswer> post_swap(core::Router router, const SwapRouteSettings& settings,
                                             const HttpRequest& request);
boost::asio::awaitable<HttpAnswer> post_multiple_swap_instructions(
    core::Router router, const SwapRouteSettings& settings, const HttpRequest& request);

}  // namespace kestrom::api
