/*
 * Serves the three swap-building routes from one request reader and one build call. read_swap_call
 * decodes the JSON body, refuses circular swaps that are disabled or use shared accounts, and
 * derives the build switches from the route and the caller tests. Each coroutine then awaits build
 * and hands the result to its answer function. swap_instructions_answer and
 * multiple_swap_instructions_answer only convert instruction parts. swap_answer also compiles and
 * serialises an unsigned transaction and reports one above MAX_TRANSACTION_SIZE.
 */
#include "swap-api/handlers/swap_handlers.h"

#include <variant>

#include "core/router/build_swap_transaction.h"
#include "core/router_error.h"
#include "core/swap_transaction/compile_swap_message.h"
#include "solana/versioned_transaction.h"
#include "swap-api/server/app_error.h"
#include "swap-api/types/query_params.h"
#include "swap-api/types/quote_response_json.h"
#include "swap-api/types/simulation_error.h"
#include "swap-api/types/swap_instructions_response.h"
#include "swap-api/types/swap_request.h"
#include "swap-api/types/swap_response.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

namespace {

// The request, the build's switches, or the answer that refuses it.
struct SwapCall {
  SwapRequest request;
  core::SwapBuildSwitches switches;
};

// Selects which switches read_swap_call sets; it has no other effect on the request.
enum class SwapRoute { Instructions, Swap, MultipleInstructions };

// Refusals come in this order: an unreadable body, then circular arbitrage disabled, then shared
// accounts on a circular swap. The caller tests run only for a request that passes all three.
std::variant<SwapCall, HttpAnswer> read_swap_call(const core::Router& router,
                                                  const SwapRouteSettings& settings,
                                                  const HttpRequest& http, SwapRoute route) {
  Result<SwapRequest> request = json_body<SwapRequest>(http, swap_request_deserialize);
  if (!request) return app_error_into_response(request.error());

  const core::QuoteResponse& quote = request->quote_response;
  if (quote.input_mint == quote.output_mint) {
    if (!router.allow_circular_arbitrage) {
      return app_error_into_response(
          core::RouterError(core::RouterError::CircularArbitrageIsDisabled{}));
    }
    // An absent useSharedAccounts counts as true, so a circular swap must set it to false
    // explicitly to pass.
    if (request->transaction_config.use_shared_accounts.value_or(true)) {
      return app_error_into_response(core::RouterError(core::RouterError::NotSupported{
          "Usage of shared accounts is prohibited for arbitrage transactions, set "
          "useSharedAccounts to false"}));
    }
  }

  // Evaluated once and used twice, both for the internal-caller switch and for the private
  // authority range.
  const bool mode_header =
      passes_mode_header_test(http.header("mode"), settings.caller_words.mode_header_word);
  core::SwapBuildSwitches switches;
  // Either test is enough: a passing mode header or a query value `internal` equal to the
  // configured word.
  switches.internal_caller =
      mode_header || is_internal_caller(http.query, settings.caller_words.internal_query_value);
  // Needs both the /swap route and the mode header; the query test alone never sets it.
  switches.private_authority_range = route == SwapRoute::Swap && mode_header;
  switches.all_quoted_routes = route == SwapRoute::MultipleInstructions;
  return SwapCall{std::move(*request), switches};
}

// Passes references into the call, so `call` must stay alive until the awaited build finishes;
// each caller keeps it in its own coroutine frame.
boost::asio::awaitable<Result<core::SwapBuildResult>> build(const core::Router& router,
                                                            const SwapCall& call) {
  return core::build_swap_transaction_with_metadata(router, call.request.user_public_key,
                                                    call.request.quote_response,
                                                    call.request.transaction_config, call.switches);
}

// The values both swap answers report of a build.
template <class Answer>
void copy_build_metadata(core::SwapInstructionsWithMetadata& built, Answer& out) {
  out.prioritization_fee_lamports = built.prioritization_fee_lamports;
  out.compute_unit_limit = built.compute_unit_limit;
  out.prioritization_type = built.prioritization_type;
  out.simulation_slot = built.simulation_slot;
  out.dynamic_slippage_report = std::move(built.dynamic_slippage_report);
  out.simulation_error = simulation_error_to_ui(built.simulation_error);
  out.addresses_by_lookup_table_address = std::move(built.addresses_by_lookup_table_address);
}

// Instructions are moved only after the metadata copy; that copy reads other fields of
// `parts.instructions`.
SwapInstructionsResponse instructions_answer(core::SwapTransactionParts parts) {
  SwapInstructionsResponse out;
  copy_build_metadata(parts.instructions, out);
  out.instructions = std::move(parts.instructions.instructions);
  out.blockhash_with_metadata = parts.blockhash;
  return out;
}

// The quote as JSON text, for the `quote_response` extra of the error event.
std::string quote_response_json_text(const core::QuoteResponse& quote) {
  std::string text;
  json::Writer out(text);
  quote_response_serialize(out, quote);
  return text;
}

}  // namespace

// Every pair is scanned and a later `internal` overwrites an earlier one. With the default word,
// "internal=x&internal=vorblek" passes and "internal=vorblek&internal=x" fails; a missing key
// fails.
bool is_internal_caller(std::string_view query, std::string_view internal_query_value) {
  std::optional<std::string> value;
  for (auto& [key, v] : decode_query(query)) {
    if (key == "internal") value = std::move(v);
  }
  return value && *value == internal_query_value;
}

bool passes_mode_header_test(std::optional<std::string_view> header,
                             const std::optional<std::string>& word) {
  // The length is counted in bytes. A missing header, or no configured word, fails before any byte
  // is checked.
  if (!header || !word || header->size() != 5) return false;
  for (const char c : *header) {
    // Any byte outside 0x20..0x7e fails unless it is a tab; whether char is signed or not, a byte
    // above 0x7e fails.
    const bool visible = c >= 0x20 && c <= 0x7e;
    if (!visible && c != '\t') return false;
  }
  // The match is exact, so a configured word that is not five bytes can never pass.
  return *header == *word;
}

void report_if_too_large(std::size_t len, const core::QuoteResponse& quote,
                         const ErrorEventSink& report_event) {
  // A length of exactly 1232 is not reported, and an empty sink drops the event.
  if (len <= MAX_TRANSACTION_SIZE || !report_event) return;
  report_event(ErrorEvent{
      "Swap transaction too large",
      {{"len", std::to_string(len)}, {"quote_response", quote_response_json_text(quote)}}});
}

HttpAnswer swap_instructions_answer(Result<core::SwapBuildResult> built) {
  if (!built) return app_error_into_response(built.error());
  // The build result is a variant; only the single-parts alternative is accepted here.
  auto* single = std::get_if<core::SwapTransactionParts>(&*built);
  if (!single) {
    return app_error_into_response(
        Error("post_swap_instructions only supports building instructions for the best route"));
  }
  return swap_instructions_response_json(instructions_answer(std::move(*single)));
}

HttpAnswer multiple_swap_instructions_answer(Result<core::SwapBuildResult> built) {
  if (!built) return app_error_into_response(built.error());
  // The list may be empty, which answers an empty JSON list.
  auto* list = std::get_if<std::vector<core::SwapTransactionParts>>(&*built);
  if (!list) {
    return app_error_into_response(Error(
        "post_swap_instructions only supports building instructions for mutiple quoted routes"));
  }
  std::vector<SwapInstructionsResponse> answers;
  answers.reserve(list->size());
  for (core::SwapTransactionParts& parts : *list) {
    answers.push_back(instructions_answer(std::move(parts)));
  }
  return multiple_swap_instructions_response_json(std::move(answers));
}

HttpAnswer swap_answer(Result<core::SwapBuildResult> built, const SwapRequest& request,
                       const SwapRouteSettings& settings) {
  // The checks run in this order: build error, result kind, token ledger, compilation,
  // serialisation. The token-ledger refusal therefore comes only after the build has already run.
  if (!built) return app_error_into_response(built.error());
  auto* parts = std::get_if<core::SwapTransactionParts>(&*built);
  if (!parts) {
    return app_error_into_response(
        Error("build_swap_transaction_with_metadata only supports building for the best route"));
  }
  const TransactionConfig& options = request.transaction_config;
  if (options.use_token_ledger) {
    return app_error_into_response(Error("Please use instructions mode to use token ledger"));
  }

  Result<solana::VersionedMessage> message = core::compile_swap_message(
      options.payer, request.user_public_key, parts->instructions.instructions,
      parts->lookup_tables, options.as_legacy_transaction,
      solana::Hash(parts->blockhash.blockhash));
  // compile_swap_message's own error is answered as it is.
  if (!message) return app_error_into_response(message.error());
  Result<std::vector<std::uint8_t>> bytes =
      solana::VersionedTransaction::unsigned_of(std::move(*message)).serialize();
  // Any serialisation failure is answered with this fixed text, not the error it carried.
  if (!bytes) return app_error_into_response(Error("Failed to serialize transaction"));
  // Reporting does not stop the answer; an oversized transaction is still returned to the caller.
  report_if_too_large(bytes->size(), request.quote_response, settings.report_event);

  SwapResponse answer;
  copy_build_metadata(parts->instructions, answer);
  answer.swap_transaction = std::move(*bytes);
  answer.last_valid_block_height = parts->blockhash.last_valid_block_height;
  return swap_response_json(std::move(answer));
}

boost::asio::awaitable<HttpAnswer> post_swap_instructions(core::Router router,
                                                          const SwapRouteSettings& settings,
                                                          const HttpRequest& request) {
  auto call = read_swap_call(router, settings, request, SwapRoute::Instructions);
  if (auto* refused = std::get_if<HttpAnswer>(&call)) co_return std::move(*refused);
  co_return swap_instructions_answer(co_await build(router, std::get<SwapCall>(call)));
}

boost::asio::awaitable<HttpAnswer> post_multiple_swap_instructions(
    core::Router router, const SwapRouteSettings& settings, const HttpRequest& request) {
  auto call = read_swap_call(router, settings, request, SwapRoute::MultipleInstructions);
  if (auto* refused = std::get_if<HttpAnswer>(&call)) co_return std::move(*refused);
  co_return multiple_swap_instructions_answer(co_await build(router, std::get<SwapCall>(call)));
}

boost::asio::awaitable<HttpAnswer> post_swap(core::Router router, const SwapRouteSettings& settings,
                                             const HttpRequest& request) {
  auto call = read_swap_call(router, settings, request, SwapRoute::Swap);
  if (auto* refused = std::get_if<HttpAnswer>(&call)) co_return std::move(*refused);
  // The reference into the variant stays valid across the co_await, because `call` lives in this
  // coroutine's frame.
  SwapCall& swap_call = std::get<SwapCall>(call);
  Result<core::SwapBuildResult> built = co_await build(router, swap_call);
  // The request is passed on for its token-ledger option, its user key and the quote used in the
  // size report.
  co_return swap_answer(std::move(built), swap_call.request, settings);
}

}  // namespace kestrom::api
