#pragma once
// The JSON-RPC sender over HTTP: a POST of {"jsonrpc":"2.0","id":n,"method":...,"params":...}
// per call; the answer's `error` object becomes an RPC error, its `result` the value.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "solana/rpc/http_client.h"
#include "solana/rpc/rpc_sender.h"

namespace kestrom::solana::rpc {

struct HttpSenderOptions {
  // Every call fails once this has passed without a whole answer.
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // Large enough for 100 accounts of the largest size in base64 with zstd.
  std::size_t max_response_bytes = 512 * 1024 * 1024;
};

class HttpSender final : public RpcSender {
 public:
  // Shares `http` when given (so that senders of one process share its thread and connections).
  HttpSender(std::string url, HttpSenderOptions options = {},
             std::shared_ptr<HttpClient> http = nullptr);

  boost::asio::awaitable<Result<json::Value>> send(std::string_view method,
                                                   json::Value params) override;
  RpcTransportStats transport_stats() const override;
  std::string url() const override { return redacted_; }

 private:
  std::string url_;
  std::string redacted_;
  HttpSenderOptions options_;
  std::shared_ptr<HttpClient> http_;
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex stats_mutex_;
  RpcTransportStats stats_;
};

// Reads a JSON-RPC answer: the `result`, or the `error` object as an RPC error.
Result<json::Value> read_json_rpc_answer(std::string_view body);

}  // namespace kestrom::solana::rpc
