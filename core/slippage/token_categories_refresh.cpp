/*
 * Fetches the token category and slippage config documents over HTTP from a common base address.
 * Each body is decoded to UTF-8 according to its charset, parsed, and the two results are combined
 * into TokenCategories. The refresh task repeats the fetch on a fixed schedule and replaces the
 * picker's values after each successful fetch.
 */
#include "core/slippage/token_categories_refresh.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include "base/log.h"
#include "base/utf8.h"
#include "core/slippage/token_category_documents.h"
#include "solana/rpc/http_client.h"

namespace kestrom::core {
namespace {

namespace asio = boost::asio;

// The largest document accepted.
constexpr std::size_t MAX_DOCUMENT_BYTES = 16 * 1024 * 1024;

// Works byte by byte; the unsigned char cast keeps negative char values out of tolower.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The charset parameter of a content type, lower-cased and unquoted; empty without one.
std::string charset_of(std::string_view content_type) {
  // Lower-casing the whole type lets "Charset=" and quoted values match the lower-case labels.
  const std::string type = lower(content_type);
  std::size_t at = type.find(';');
  while (at != std::string::npos) {
    // Skips spaces and tabs after the ';'. If only whitespace remains, there is no further
    // parameter.
    std::size_t start = type.find_first_not_of(" \t", at + 1);
    if (start == std::string::npos) break;
    // For the last parameter, end is npos and substr takes the rest. Assigning npos to at then
    // ends the loop.
    const std::size_t end = type.find(';', start);
    const std::string_view parameter = std::string_view(type).substr(start, end - start);
    if (parameter.starts_with("charset=")) {
      std::string_view value = parameter.substr(8);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      // Quotes are removed only when they are at both ends. For example, `text/plain;
      // Charset="ISO-8859-1"` gives iso-8859-1.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    at = end;
  }
  return {};
}

// The labels that name windows-1252 (ISO-8859-1 and ASCII among them).
bool is_windows_1252(std::string_view charset) {
  static constexpr std::array<std::string_view, 17> LABELS = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  // Exact matches only. An empty charset matches no label and falls through to the lossy UTF-8
  // decoding.
  return std::find(LABELS.begin(), LABELS.end(), charset) != LABELS.end();
}

// Up to three bytes. Every code point passed here, a byte value or a table entry, is below
// 0x10000.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string windows_1252_to_utf8(std::string_view body) {
  // 0x80 to 0x9F; the rest equals its code point.
  static constexpr std::array<char32_t, 32> HIGH = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(body.size());
  for (const char byte : body) {
    const auto c = static_cast<unsigned char>(byte);
    // For example, byte 0xE9 is outside the table and stays U+00E9. That gives 0xC0|3 = 0xC3, then
    // 0x80|0x29 = 0xA9.
    append_utf8(out, c >= 0x80 && c < 0xA0 ? HIGH[c - 0x80] : c);
  }
  return out;
}

// "500 Internal Server Error": the registered reason phrases; Beast's unregistered 444, 499 and
// 599 count as unknown, and Beast lacks 418.
std::string status_text(long status) {
  namespace http = boost::beast::http;
  // 418 is named here, and 444, 499 and 599 are forced to the unknown text. For example, 503 gives
  // "503 Service Unavailable".
  const auto code = static_cast<unsigned>(status);
  std::string_view reason = "<unknown status code>";
  if (code == 418) {
    reason = "I'm a teapot";
  } else if (code != 444 && code != 499 && code != 599 &&
             http::int_to_status(code) != http::status::unknown) {
    reason = http::obsolete_reason(static_cast<http::status>(code));
  }
  return fmt::format("{} {}", status, reason);
}

template <class Document, class Parse>
asio::awaitable<Result<Document>> fetch_document(solana::rpc::HttpClient& client,
                                                 const TokenCategoryFetchSettings& settings,
                                                 std::string_view file, std::string_view failed,
                                                 std::string_view debug_prefix, Parse parse) {
  solana::rpc::HttpRequest request;
  request.url = settings.base_url + std::string(file);
  request.timeout = settings.timeout;
  // The connect timeout is never longer than the whole request timeout.
  request.connect_timeout = std::min(settings.connect_timeout, settings.timeout);
  request.max_response_bytes = MAX_DOCUMENT_BYTES;
  request.follow_redirects = true;
  Result<solana::rpc::HttpResponse> response = co_await client.send(std::move(request));
  // A transport failure keeps its own error. A status outside 200 to 299 becomes the caller's
  // prefix plus the status text.
  if (!response) co_return fail(std::move(response).error());
  if (response->status < 200 || response->status > 299) {
    co_return fail(fmt::format("{}{}", failed, status_text(response->status)));
  }
  const std::string text = decode_body_text(response->body, response->content_type);
  // Logs the whole decoded body at debug level before parsing it.
  KLOG_DEBUG(TOKEN_CATEGORIES_LOG_TARGET, "{}{}", debug_prefix, text);
  co_return parse(text);
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  // Any other charset, including none, is decoded as UTF-8 with invalid bytes replaced.
  if (is_windows_1252(charset_of(content_type))) return windows_1252_to_utf8(body);
  return utf8_lossy(body);
}

asio::awaitable<Result<TokenCategories>> fetch_token_categories(
    TokenCategoryFetchSettings settings) {
  // Fails before any request is made.
  if (settings.base_url.empty()) co_return fail("No address of the token category documents");
  solana::rpc::HttpClient client;
  // Both documents share one client. A failed category fetch returns before the slippage config is
  // requested.
  Result<RemoteTokenCategories> categories = co_await fetch_document<RemoteTokenCategories>(
      client, settings, "token_categories.json", "Token category HTTP request failed: ",
      "Deserialize token categories from: ", parse_remote_token_categories);
  if (!categories) co_return fail(std::move(categories).error());
  Result<SlippageConfig> slippage = co_await fetch_document<SlippageConfig>(
      client, settings, "slippage_config.json", "Slippage config HTTP request failed: ",
      "Deserialize slippage config from: ", parse_slippage_config);
  if (!slippage) co_return fail(std::move(slippage).error());
  // The two documents are combined only when both have been fetched and parsed.
  co_return build_token_categories(*std::move(categories), *std::move(slippage));
}

RefreshClock RefreshClock::real() {
  return RefreshClock{
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep_until = [](std::chrono::steady_clock::time_point at) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, at);
        co_await timer.async_wait(asio::use_awaitable);
      }};
}

asio::awaitable<void> token_categories_refresh_task(
    std::shared_ptr<DynamicSlippageRangePicker> picker, TokenCategoryFetchSettings settings,
    RefreshClock clock) {
  // Ticks are anchored to the start time and advanced by a fixed interval, so time spent fetching
  // does not shift the schedule. A fetch that runs past a tick makes the sleep end at once.
  auto next_tick = clock.now();
  for (;;) {
    Result<TokenCategories> fetched = co_await fetch_token_categories(settings);
    // A failed fetch leaves the picker's previous values in place, and its error is dropped.
    if (fetched) co_await update_dynamic_slippage_range_picker(*picker, *std::move(fetched));
    co_await clock.sleep_until(next_tick);
    next_tick += TOKEN_CATEGORIES_REFRESH_INTERVAL;
  }
}

}  // namespace kestrom::core
