#pragma once
// The transport behind every JSON-RPC call of an RpcClient: it sends one method with its
// params and yields the answer's `result`, or the client error. The HTTP sender speaks to a
// node; the stub sender answers in-process; tests script their own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "json/value.h"

namespace kestrom::solana::rpc {

struct RpcTransportStats {
  std::uint64_t request_count = 0;
  std::chrono::nanoseconds elapsed_time{0};
  std::chrono::nanoseconds rate_limited_time{0};
};

// The node's JSON-RPC error object.
struct RpcErrorObject {
  std::int64_t code = 0;
  std::string message;
  std::optional<json::Value> data;
};

// What kind of client error an Error is (its detail).
struct RpcClientError final : ErrorDetail {
  enum class Kind { Transport, HttpStatus, Rpc, Answer, Unsupported };
  Kind kind = Kind::Transport;
  long http_status = 0;               // Kind::HttpStatus
  std::optional<RpcErrorObject> rpc;  // Kind::Rpc
};

Error rpc_client_error(RpcClientError::Kind kind, std::string message, long http_status = 0);
// "RPC response error <code>: <message>", carrying the object.
Error rpc_response_error(RpcErrorObject object);
// The detail of a client error, or null for other errors.
const RpcClientError* rpc_client_error_of(const Error& error);

class RpcSender {
 public:
  virtual ~RpcSender() = default;
  // `params` is the request's params array (or object).
  virtual boost::asio::awaitable<Result<json::Value>> send(std::string_view method,
                                                           json::Value params) = 0;
  virtual RpcTransportStats transport_stats() const = 0;
  // The node's URL as logs may show it (redacted).
  virtual std::string url() const = 0;
};

}  // namespace kestrom::solana::rpc
