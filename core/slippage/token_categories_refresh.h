#pragma once
// Keeps the token categories current from the two remote documents: one fetch cycle reads the
// category document, then the slippage document, and builds the categories; the refresh task
// runs a cycle every 300 s and hands each new result to the dynamic slippage range picker.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/slippage/dynamic_slippage_range_picker.h"
#include "core/slippage/token_categories.h"

namespace kestrom::core {

inline constexpr std::string_view TOKEN_CATEGORIES_LOG_TARGET =
    "kestrom_common::token_category::token_categories";

// Where the two documents are published: "token_categories.json" and "slippage_config.json"
// are appended to it. A deployment value; empty means no remote documents (every cycle fails at
// once, without traffic).
inline constexpr std::string_view TOKEN_CATEGORY_DOCUMENTS_BASE_URL = "";

inline constexpr std::chrono::seconds TOKEN_CATEGORIES_REFRESH_INTERVAL{300};

struct TokenCategoryFetchSettings {
  std::string base_url{TOKEN_CATEGORY_DOCUMENTS_BASE_URL};
  // Bounds of one document's request, so that a stalled host cannot hold start-up.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};
};

// The body as text: decoded from the content type's charset (ISO-8859-1 and its aliases read as
// windows-1252, as browsers do), otherwise UTF-8 with bad bytes replaced by U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

// One fetch cycle, on an HTTP client of its own. Fails with the transport's error, "Token category
// HTTP request failed: " or "Slippage config HTTP request failed: " with the status and its reason
// phrase, or a document's parse error; the categories read are dropped when the slippage document
// fails.
boost::asio::awaitable<Result<TokenCategories>> fetch_token_categories(
    TokenCategoryFetchSettings settings = {});

// What the refresh task waits with; tests give it a clock of their own.
struct RefreshClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::time_point)> sleep_until;
  static RefreshClock real();
};

// Runs a fetch cycle, hands a success to the picker (a failure keeps the current categories,
// without a log line), then waits for the next tick of a 300 s interval whose first tick is due
// at the start: the second cycle follows the first at once. Never returns.
boost::asio::awaitable<void> token_categories_refresh_task(
    std::shared_ptr<DynamicSlippageRangePicker> picker, TokenCategoryFetchSettings settings = {},
    RefreshClock clock = RefreshClock::real());

}  // namespace kestrom::core
