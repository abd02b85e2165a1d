/*
 * Turns GET /quote and POST /quote-multiple-output-mints requests into router quote calls and JSON
 * answers. Both GET overloads share one path: quote_request reads the query and applies the
 * circular-mint check and the environment flag, the awaited core::get_quote produces the quote,
 * and quote_answer maps it to JSON or an error answer. The POST route reads a JSON body, fills a
 * core request with its defaults, awaits the multi-mint quote and rebuilds the mint-to-amount map
 * into the answer type.
 */
#include "swap-api/handlers/quote_handlers.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/log.h"
#include "core/router/get_quote.h"
#include "core/router_error.h"
#include "swap-api/server/app_error.h"
#include "swap-api/types/auxiliary_answers.h"
#include "swap-api/types/debug_text.h"
#include "swap-api/types/quote_query.h"
#include "swap-api/types/quote_response_json.h"
#include "swap-api/types/request_bodies.h"

// g++ 12 takes the coroutine frames' own operator new and delete, inlined here, for a mismatched
// pair (a false positive of -Wmismatched-new-delete on coroutines with by-value parameters).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

namespace {

constexpr std::string_view LOG_TARGET = "kestrom_swap_api";

// The context slot is copied as is; every output mint keeps its key, and its amount is tagged by
// the quote's kind.
QuoteMultipleOutputMintsResponse multiple_output_mints_answer(core::MultipleOutputMintsQuotes in) {
  QuoteMultipleOutputMintsResponse out;
  out.context_slot = in.context_slot;
  // Node by node, so that each text moves over and the quote it leaves is freed as it goes.
  while (!in.quotes.empty()) {
    // extract hands back an owning node, which is what allows the key to be moved out; each
    // extraction shrinks the map, so the loop ends when it is empty.
    auto node = in.quotes.extract(in.quotes.begin());
    const core::OutputMintQuote& quote = node.mapped();
    // Only Kind::OutAmount becomes an out amount; every other kind is answered as an in amount.
    QuotedAmount amount = quote.kind == core::OutputMintQuote::Kind::OutAmount
                              ? QuotedAmount(QuotedOutAmount{quote.amount})
                              : QuotedAmount(QuotedInAmount{quote.amount});
    out.quotes.emplace(std::move(node.key()), amount);
  }
  return out;
}

// The quote request of the query and the header, or the answer that refuses it.
std::variant<core::QuoteRequest, HttpAnswer> quote_request(
    const core::Router& router, std::optional<std::string_view> environment,
    std::string_view query) {
  // Two stages with separate error mappings: a query that cannot be read as a form goes through
  // query_rejection, and a form whose values do not make a request goes through deser_error.
  Result<QuoteQueryForm> form = quote_query_form_from_query(query);
  if (!form) return query_rejection(form.error());
  Result<core::QuoteRequest> request = quote_request_from_query(std::move(*form));
  if (!request) return app_error_into_response(deser_error(request.error()));
  // Runs only after both stages succeed, so an unreadable query is refused before any mint
  // comparison.
  if (!router.allow_circular_arbitrage && request->input_mint == request->output_mint) {
    return app_error_into_response(
        core::RouterError(core::RouterError::CircularArbitrageIsDisabled{}));
  }
  // Logged before the environment flag is set, so the text shows the flag at the value the query
  // reader left.
  KLOG_DEBUG(LOG_TARGET, "quote_request: {}", debug_text(*request));
  request->is_canary_or_preprod = is_canary_or_preprod_environment(environment);
  return std::move(*request);
}

// A failed quote becomes the app error answer, otherwise the quote is serialised to JSON.
HttpAnswer quote_answer(Result<core::QuoteResponse> quote) {
  if (!quote) return app_error_into_response(quote.error());
  return quote_response_json(std::move(*quote));
}

}  // namespace

boost::asio::awaitable<HttpAnswer> get_quote_handler(core::Router router,
                                                     std::optional<std::string> environment,
                                                     std::string query) {
  auto request = quote_request(router, environment, query);
  // A refused request returns here, without posting any quote job.
  if (auto* refused = std::get_if<HttpAnswer>(&request)) co_return std::move(*refused);
  co_return quote_answer(
      co_await core::get_quote(router, std::get<core::QuoteRequest>(std::move(request))));
}

boost::asio::awaitable<HttpAnswer> get_quote_handler(core::Router router,
                                                     std::optional<std::string> environment,
                                                     std::string query,
                                                     core::QuoteDispatcher dispatch) {
  // Same path as the other overload; only the dispatcher moved into get_quote differs.
  auto request = quote_request(router, environment, query);
  if (auto* refused = std::get_if<HttpAnswer>(&request)) co_return std::move(*refused);
  co_return quote_answer(co_await core::get_quote(
      router, std::get<core::QuoteRequest>(std::move(request)), std::move(dispatch)));
}

boost::asio::awaitable<HttpAnswer> post_quote_multiple_output_mints(core::Router router,
                                                                    const HttpRequest& request) {
  Result<QuoteMultipleOutputMintsRequest> body = json_body<QuoteMultipleOutputMintsRequest>(
      request, quote_multiple_output_mints_request_deserialize);
  if (!body) co_return app_error_into_response(body.error());
  core::QuoteMultipleOutputMintsRequest core_request;
  core_request.input_mint = body->input_mint;
  core_request.output_mints = std::move(body->output_mints);
  core_request.amount = body->amount;
  // Defaults for fields left out of the body: ExactIn as the swap mode, and restricting
  // intermediate tokens.
  core_request.swap_mode = body->swap_mode.value_or(core::SwapMode::ExactIn);
  core_request.restrict_intermediate_tokens = body->restrict_intermediate_tokens.value_or(true);
  core_request.token_category_based_intermediate_tokens =
      body->token_category_based_intermediate_tokens;

  Result<core::MultipleOutputMintsQuotes> quotes =
      co_await core::get_quote_multiple_output_mints(router, std::move(core_request));
  // A router error, such as a failed output-mint key, answers before any map conversion.
  if (!quotes) co_return app_error_into_response(quotes.error());
  co_return quote_multiple_output_mints_response_json(
      multiple_output_mints_answer(std::move(*quotes)));
}

}  // namespace kestrom::api
