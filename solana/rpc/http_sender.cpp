/*
 * Turns each RPC call into one HTTP POST and sorts its failures into kinds: transport, non-2xx
 * status, unreadable answer, or the node's own error object. send builds the JSON-RPC envelope,
 * awaits the HttpClient in http_, counts the call under stats_mutex_, then hands a 2xx body to
 * read_json_rpc_answer. Every error made here carries an RpcClientError detail that
 * rpc_client_error_of reads back.
 */
#include "solana/rpc/http_sender.h"

#include <utility>

#include "json/parse.h"
#include "json/read.h"
#include "json/write.h"
#include "solana/rpc/redacted_url.h"

namespace kestrom::solana::rpc {

namespace asio = boost::asio;

// The kind and the status travel as the Error's detail, so callers can branch on them without
// parsing the message.
Error rpc_client_error(RpcClientError::Kind kind, std::string message, long http_status) {
  auto detail = std::make_shared<RpcClientError>();
  detail->kind = kind;
  detail->http_status = http_status;
  return Error(std::move(message), std::move(detail));
}

Error rpc_response_error(RpcErrorObject object) {
  auto detail = std::make_shared<RpcClientError>();
  detail->kind = RpcClientError::Kind::Rpc;
  // Formatted before `object` is moved into the detail, since the move leaves object.message
  // unspecified; code -32602 with "Invalid params" gives "RPC response error -32602: Invalid
  // params".
  std::string message = fmt::format("RPC response error {}: {}", object.code, object.message);
  detail->rpc = std::move(object);
  return Error(std::move(message), std::move(detail));
}

const RpcClientError* rpc_client_error_of(const Error& error) {
  return error.detail<RpcClientError>();
}

Result<json::Value> read_json_rpc_answer(std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed) {
    return std::unexpected(
        rpc_client_error(RpcClientError::Kind::Answer,
                         fmt::format("Unreadable JSON-RPC answer: {}", parsed.error().message())));
  }
  json::Value& answer = *parsed;
  // `error` is checked before `result`, so an answer carrying both fails, and a null `error`
  // counts as none. A code that is absent or not readable as a signed 64-bit integer, or a message
  // that is not a string, leaves that field at its default.
  if (const json::Value* error = answer.find("error"); error != nullptr && !error->is_null()) {
    RpcErrorObject object;
    const json::Value* code = error->find("code");
    const json::Value* message = error->find("message");
    if (code != nullptr) {
      if (auto c = json::as_i64(*code)) object.code = *c;
    }
    if (message != nullptr && message->is_string()) object.message = message->string();
    if (const json::Value* data = error->find("data"); data != nullptr && !data->is_null()) {
      object.data = *data;
    }
    return std::unexpected(rpc_response_error(std::move(object)));
  }
  if (!answer.is_object() || answer.find("result") == nullptr) {
    return std::unexpected(
        rpc_client_error(RpcClientError::Kind::Answer, "JSON-RPC answer without a result"));
  }
  for (json::Member& member : answer.members()) {
    // Moves the result out of the parsed tree instead of copying it.
    if (member.key == "result") return std::move(member.value);
  }
  return json::Value();  // not reached: `result` was found above
}

// redacted_ reads url_, not the moved-from `url`; this works because url_ is declared before
// redacted_.
HttpSender::HttpSender(std::string url, HttpSenderOptions options, std::shared_ptr<HttpClient> http)
    : url_(std::move(url)),
      redacted_(redacted_url(url_)),
      options_(options),
      http_(http ? std::move(http) : std::make_shared<HttpClient>()) {}

asio::awaitable<Result<json::Value>> HttpSender::send(std::string_view method, json::Value params) {
  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  request.url = url_;
  request.headers = {"Content-Type: application/json"};
  request.timeout = options_.timeout;
  request.connect_timeout = options_.connect_timeout;
  request.max_response_bytes = options_.max_response_bytes;
  json::Writer writer(request.body);
  // Relaxed order is enough: the counter only has to give each call a distinct id.
  writer.begin_object()
      .member("jsonrpc", "2.0")
      .member("id", next_id_.fetch_add(1, std::memory_order_relaxed))
      .member("method", method)
      .member("params", params)
      .end_object();

  // Times the HTTP exchange only, not the parse, and counts every call, failed ones included.
  const auto started = std::chrono::steady_clock::now();
  Result<HttpResponse> response = co_await http_->send(std::move(request));
  {
    std::lock_guard lock(stats_mutex_);
    ++stats_.request_count;
    stats_.elapsed_time += std::chrono::steady_clock::now() - started;
  }
  if (!response) {
    co_return std::unexpected(
        rpc_client_error(RpcClientError::Kind::Transport, response.error().message()));
  }
  // A non-2xx answer's body is dropped; only its status and the method name are kept.
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(rpc_client_error(
        RpcClientError::Kind::HttpStatus,
        fmt::format("HTTP status {} from {} for {}", response->status, redacted_, method),
        response->status));
  }
  co_return read_json_rpc_answer(response->body);
}

RpcTransportStats HttpSender::transport_stats() const {
  std::lock_guard lock(stats_mutex_);
  return stats_;
}

}  // namespace kestrom::solana::rpc
