/*
 * Serves GET /quote-and-simulate by calling this same server over HTTP. It sends the incoming
 * query to /quote, then posts the returned quote to /swap with swap settings read from the query.
 * Next it reads the user's balance of the mint that matters, simulates the returned transaction
 * through the router's RPC client, and reports the simulated balance change. If the simulation
 * fails, an amount may instead be read from the aggregator's failure log. Every step that fails
 * ends the request with its own error, so each step runs only on the previous one's valid output.
 * parse_u64, form_urlencode and right_amount_from_logs are the helpers these steps share.
 */
#include "swap-api/handlers/quote_and_simulate.h"

#include <chrono>
#include <regex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "aggregator/deployment.h"
#include "base/log.h"
#include "base/utf8.h"
#include "solana/associated_token.h"
#include "solana/base64.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"
#include "solana/rpc/convert_rpc_error.h"
#include "solana/rpc/http_client.h"
#include "solana/rpc/rpc_client.h"
#include "solana/token.h"
#include "solana/ui_account.h"
#include "solana/versioned_transaction.h"
#include "swap-api/server/app_error.h"
#include "swap-api/types/auxiliary_answers.h"
#include "swap-api/types/debug_text.h"
#include "swap-api/types/query_params.h"
#include "swap-api/types/quote_response_json.h"
#include "swap-api/types/swap_request.h"
#include "swap-api/types/swap_response.h"
#include "swap-api/types/swap_settings.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

namespace asio = boost::asio;

namespace {

constexpr std::string_view LOG_TARGET = "kestrom_swap_api";
// An SPL token account's length.
constexpr std::size_t TOKEN_ACCOUNT_LEN = 165;

// Decimal digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // A lone "+" is stripped to empty here and then rejected below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Empty text is none, not zero.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Overflow is checked at every digit. For example, "18446744073709551616" overflows on the
    // last add and gives none instead of wrapping.
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// Swap options read from the query. When a parameter is absent, the user defaults to the
// simulation wallet, and both shared accounts and SOL wrapping are on.
struct Settings {
  Pubkey user;
  std::optional<Pubkey> payer;
  bool as_legacy_transaction = false;
  bool use_shared_accounts = true;
  bool wrap_and_unwrap_sol = true;
  std::optional<Pubkey> destination_token_account;
  std::optional<PrioritizationFeeLamports> prioritization_fee_lamports;
  bool skip_user_accounts_rpc_calls = false;
};

// The first malformed parameter ends the read with its error through KESTROM_TRY; absent
// parameters keep the defaults shown in Settings.
Result<Settings> read_settings(const QueryParams& params) {
  Settings out;
  out.user = KESTROM_TRY(optional_pubkey_query_param(params, "userPublicKey"))
                 .value_or(aggregator::default_simulation_wallet());
  out.payer = KESTROM_TRY(optional_pubkey_query_param(params, "payer"));
  out.as_legacy_transaction =
      KESTROM_TRY(optional_bool_query_param(params, "asLegacyTransaction")).value_or(false);
  out.use_shared_accounts =
      KESTROM_TRY(optional_bool_query_param(params, "useSharedAccounts")).value_or(true);
  out.wrap_and_unwrap_sol =
      KESTROM_TRY(optional_bool_query_param(params, "wrapAndUnwrapSol")).value_or(true);
  out.destination_token_account =
      KESTROM_TRY(optional_pubkey_query_param(params, "destinationTokenAccount"));
  // This parameter is taken as raw text and parsed as JSON text rather than as a plain boolean or
  // key.
  if (auto text = optional_text_query_param(params, "prioritizationFeeLamports")) {
    out.prioritization_fee_lamports =
        KESTROM_TRY(prioritization_fee_lamports_from_json_text(*text));
  }
  out.skip_user_accounts_rpc_calls =
      KESTROM_TRY(optional_bool_query_param(params, "skipUserAccountsRpcCalls")).value_or(false);
  return out;
}

// The body of an answer whose status is not 200, which must be UTF-8.
Result<std::string> response_text(const solana::rpc::HttpResponse& response) {
  // Invalid UTF-8 fails with this stream error rather than passing raw bytes into the error
  // message built from the body.
  if (!valid_utf8(response.body)) return fail("stream did not contain valid UTF-8");
  return response.body;
}

// The change of the watched account after a successful simulation.
Result<std::optional<std::uint64_t>> amount_change(
    const solana::rpc::RpcSimulateTransactionResult& value, bool native, bool exact_in,
    std::uint64_t before) {
  // When no account came back, or the first entry is null, the result is no amount rather than an
  // error.
  if (!value.accounts || value.accounts->empty() || !value.accounts->front()) {
    return std::optional<std::uint64_t>{};
  }
  const solana::UiAccount& account = *value.accounts->front();
  Result<std::vector<std::uint8_t>> data = solana::decode_ui_account_data(account.data);
  // Account data that cannot be decoded also gives no amount.
  if (!data) return std::optional<std::uint64_t>{};
  // For native SOL the watched account is the wallet itself, so its lamports are the balance after
  // the swap.
  std::uint64_t after = account.lamports;
  if (!native) {
    // A non-native watched account must be exactly the 165-byte token account length; any other
    // length, or data that fails to unpack, is invalid account data.
    if (data->size() != TOKEN_ACCOUNT_LEN) return fail(solana::invalid_account_data());
    Result<solana::TokenAccount> token = solana::unpack_token_account(*data);
    if (!token) return fail(solana::invalid_account_data());
    after = token->amount;
  }
  // A change against the swap's direction is no amount.
  if (exact_in ? after < before : before < after) return std::optional<std::uint64_t>{};
  // ExactIn counts what arrived and ExactOut what left. For example, ExactIn with before 100 and
  // after 350 gives 250, and ExactOut with before 500 and after 200 gives 300.
  return std::optional<std::uint64_t>(exact_in ? after - before : before - after);
}

asio::awaitable<Result<QuoteAndSimulateResponse>> quote_and_simulate(
    std::shared_ptr<solana::rpc::RpcClient> rpc, std::uint16_t port,
    std::vector<std::pair<std::string, std::string>> query, Settings settings) {
  solana::rpc::HttpClient http;
  const std::string base = fmt::format("http://127.0.0.1:{}", port);

  solana::rpc::HttpRequest quote_request;
  // The query is re-encoded so /quote sees the incoming parameters, with any repeated key already
  // reduced to one pair.
  quote_request.url = base + "/quote?" + form_urlencode(query);
  quote_request.timeout = SELF_REQUEST_TIMEOUT;
  Result<solana::rpc::HttpResponse> quote_answer = co_await http.send(std::move(quote_request));
  if (!quote_answer) co_return fail(std::move(quote_answer).error());
  // A non-200 answer's body, once checked as UTF-8, becomes the error text.
  if (quote_answer->status != 200) {
    Result<std::string> text = response_text(*quote_answer);
    if (!text) co_return fail(std::move(text).error());
    co_return failf("get_quote error: {}", *text);
  }
  Result<core::QuoteResponse> quote = quote_response_deserialize(quote_answer->body);
  if (!quote) co_return fail(std::move(quote).error());
  KLOG_INFO(LOG_TARGET, "quote response: {}", debug_text(*quote));

  SwapRequest swap_request;
  swap_request.user_public_key = settings.user;
  // /swap receives the quote exactly as this call parsed it from /quote.
  swap_request.quote_response = *quote;
  TransactionConfig& options = swap_request.transaction_config;
  options.wrap_and_unwrap_sol = settings.wrap_and_unwrap_sol;
  options.destination_token_account = settings.destination_token_account;
  options.prioritization_fee_lamports = settings.prioritization_fee_lamports;
  options.as_legacy_transaction = settings.as_legacy_transaction;
  options.skip_user_accounts_rpc_calls = settings.skip_user_accounts_rpc_calls;
  options.payer = settings.payer;
  options.use_shared_accounts = settings.use_shared_accounts;
  KLOG_INFO(LOG_TARGET, "{}", debug_text(options));

  solana::rpc::HttpRequest swap_post;
  swap_post.method = solana::rpc::HttpRequest::Method::Post;
  swap_post.url = base + "/swap";
  swap_post.headers = {"Content-Type: application/json"};
  swap_post.body = swap_request_serialize(swap_request);
  swap_post.timeout = SELF_REQUEST_TIMEOUT;
  // This timestamp is used only to log how long /swap took.
  const auto sent_at = std::chrono::steady_clock::now();
  Result<solana::rpc::HttpResponse> swap_answer = co_await http.send(std::move(swap_post));
  if (!swap_answer) co_return fail(std::move(swap_answer).error());
  KLOG_INFO(LOG_TARGET, "/swap response in {}",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent_at));
  if (swap_answer->status != 200) {
    Result<std::string> text = response_text(*swap_answer);
    if (!text) co_return fail(std::move(text).error());
    co_return failf("post_swap error: {}", *text);
  }
  Result<SwapResponse> swap = swap_response_deserialize(swap_answer->body);
  if (!swap) co_return fail(std::move(swap).error());

  QuoteAndSimulateResponse out;
  out.quote_response = *quote;
  out.swap_transaction = swap->swap_transaction;
  // The base64 form is both logged and sent to simulate_transaction.
  const std::string transaction_base64 = solana::base64_encode(out.swap_transaction);
  KLOG_INFO(LOG_TARGET, "raw_transaction_string: {}", transaction_base64);

  Result<solana::VersionedTransaction> transaction =
      solana::VersionedTransaction::deserialize(out.swap_transaction);
  if (!transaction) co_return fail(std::move(transaction).error());
  // A transaction without static account keys fails here, before any RPC call.
  if (transaction->message.static_account_keys().empty()) {
    co_return fail("Transaction has no account keys");
  }

  // The user's wallet receives the tokens, whoever pays the fee.
  const bool exact_in = quote->swap_mode == core::SwapMode::ExactIn;
  const Pubkey wallet = settings.user;
  // ExactIn watches the output mint, which the user receives; ExactOut watches the input mint,
  // which the user spends.
  const Pubkey mint = exact_in ? quote->output_mint : quote->input_mint;
  // The associated token account belongs to the user's wallet, not to the payer.
  const Pubkey token_account = solana::get_associated_token_address(wallet, mint);
  const bool native = mint == solana::WSOL_MINT;

  std::optional<std::uint64_t> token_balance;
  // A failed or unparsable balance leaves token_balance empty. The balance is then taken as 0, and
  // for SOL the wrapped account is treated as absent.
  if (auto balance = co_await rpc->get_token_account_balance(token_account)) {
    token_balance = parse_u64(balance->value.amount);
  }
  std::uint64_t before = token_balance.value_or(0);
  Pubkey watched = token_account;
  if (native) {
    // For SOL the balance before is the wallet's lamports, plus the associated account's lamports
    // when that account answered. For example, 5,000 plus 2,039,280 gives 2,044,280.
    Result<solana::rpc::RpcResponse<std::uint64_t>> lamports = co_await rpc->get_balance(wallet);
    if (!lamports) co_return fail(solana::rpc::convert_rpc_error(lamports.error()));
    before = lamports->value;
    if (token_balance) {
      Result<solana::rpc::RpcResponse<std::uint64_t>> wrapped =
          co_await rpc->get_balance(token_account);
      if (!wrapped) co_return fail(solana::rpc::convert_rpc_error(wrapped.error()));
      // The sum saturates at UINT64_MAX instead of wrapping.
      if (__builtin_add_overflow(before, wrapped->value, &before)) before = UINT64_MAX;
    }
    watched = wallet;
  }

  solana::rpc::RpcSimulateTransactionConfig config;
  config.sig_verify = false;
  // Signature checking is off and the blockhash is replaced, so an unsigned transaction built for
  // any user can be simulated.
  config.replace_recent_blockhash = true;
  config.commitment = solana::rpc::Commitment::Processed;
  config.encoding = "base64";
  // Only the watched account is requested, which is why amount_change reads the first returned
  // entry.
  config.accounts = solana::rpc::RpcSimulateTransactionAccountsConfig{
      .encoding = std::nullopt, .addresses = {watched.to_base58()}};
  config.inner_instructions = false;
  auto simulated = co_await rpc->simulate_transaction(transaction_base64, config);
  if (!simulated) co_return fail(solana::rpc::convert_rpc_error(simulated.error()));
  const solana::rpc::RpcSimulateTransactionResult& value = simulated->value;

  SwapSimulationResult& result = out.swap_simulation_result;
  // An absent or null err means the simulation succeeded.
  if (!value.err || value.err->is_null()) {
    Result<std::optional<std::uint64_t>> change = amount_change(value, native, exact_in, before);
    if (!change) co_return fail(std::move(change).error());
    result.simulated_amount_change = *change;
  } else if (value.logs) {
    // A failed simulation that has logs may still give an amount, taken from the aggregator's
    // "Right:" log line.
    result.simulated_amount_change = right_amount_from_logs(*value.logs);
  }
  // The full RPC simulation result is returned in every case, whether or not an amount was found.
  result.simulate_transaction_result = value;
  co_return out;
}

}  // namespace

// The exact last log line that right_amount_from_logs requires, naming the aggregator program.
std::string aggregator_failure_line() {
  return fmt::format("Program {} failed: custom program error: 0x1771",
                     aggregator::aggregator_program_id());
}

std::optional<std::uint64_t> right_amount_from_logs(std::span<const std::string> logs) {
  // Only logs ending in exactly that line are searched.
  if (logs.empty() || logs.back() != aggregator_failure_line()) return std::nullopt;
  static const std::regex pattern(R"(Right: (\d+))");
  std::optional<std::uint64_t> amount;
  bool matched = false;
  // The search walks back at most RIGHT_AMOUNT_LOG_LINES lines from the end. Each match overwrites
  // amount, so the earliest matching line within that window wins.
  for (std::size_t i = 0; i < RIGHT_AMOUNT_LOG_LINES && i < logs.size(); ++i) {
    const std::string& line = logs[logs.size() - 1 - i];
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) continue;
    matched = true;
    // A number too large for 64 bits gives none, though the line still counts as matched.
    amount = parse_u64(match[1].str());
  }
  if (!matched) return std::nullopt;
  return amount;
}

std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  const auto append = [&out](std::string_view text) {
    for (const unsigned char c : text) {
      // Letters, digits and "*-._" pass unchanged, a space becomes "+", and every other byte
      // becomes uppercase %XX. For example, "a b/c" becomes "a+b%2Fc".
      if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
  };
  for (const auto& [key, value] : pairs) {
    // Pairs are joined by "&" in their given order.
    if (!out.empty()) out.push_back('&');
    append(key);
    out.push_back('=');
    append(value);
  }
  return out;
}

boost::asio::awaitable<HttpAnswer> get_quote_and_simulate(core::Router router, std::uint16_t port,
                                                          const HttpRequest& request) {
  KLOG_INFO(LOG_TARGET, "get_quote_and_simulate");
  // The query as a map: a repeated key keeps its last value.
  std::vector<std::pair<std::string, std::string>> query;
  QueryParams params;
  // params feeds read_settings, while query keeps each key at its first position with its last
  // value and is forwarded to /quote. For example, a=1&b=2&a=3 gives a=3 then b=2.
  for (auto& [key, value] : decode_query(request.query)) {
    params[key] = value;
    auto same = std::find_if(query.begin(), query.end(),
                             [&](const auto& pair) { return pair.first == key; });
    if (same == query.end()) {
      query.emplace_back(std::move(key), std::move(value));
    } else {
      same->second = std::move(value);
    }
  }
  Result<Settings> settings = read_settings(params);
  // Only the error's message is kept, rewrapped as a new Error for the response.
  if (!settings) co_return app_error_into_response(Error(settings.error().message()));
  Result<QuoteAndSimulateResponse> answer =
      co_await quote_and_simulate(router.rpc_client, port, std::move(query), std::move(*settings));
  if (!answer) co_return app_error_into_response(Error(answer.error().message()));
  co_return quote_and_simulate_response_json(std::move(*answer));
}

}  // namespace kestrom::api
