#pragma once
// A sender for unit tests: it answers each method from a script of results (the last one
// repeats once the script runs out) and records every call.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "json/parse.h"
#include "solana/rpc/rpc_sender.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::solana::rpc::testing {

class ScriptedSender final : public RpcSender {
 public:
  explicit ScriptedSender(std::string url = "scripted") : url_(std::move(url)) {}

  // Appends a result (the JSON text of the method's `result`) or an error to the method's script.
  void answer(const std::string& method, std::string_view result_json) {
    std::lock_guard lock(mutex_);
    scripts_[method].push_back(json::parse(result_json));
  }
  void answer_error(const std::string& method, Error error) {
    std::lock_guard lock(mutex_);
    scripts_[method].push_back(std::unexpected(std::move(error)));
  }

  std::vector<NodeRequest> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  boost::asio::awaitable<Result<json::Value>> send(std::string_view method,
                                                   json::Value params) override {
    Result<json::Value> result = fail("unreachable");
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({std::string(method), params});
      auto it = scripts_.find(std::string(method));
      if (it == scripts_.end() || it->second.empty()) {
        result = std::unexpected(rpc_client_error(
            RpcClientError::Kind::Unsupported, fmt::format("No scripted answer for {}", method)));
      } else {
        result = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
      }
    }
    co_return result;
  }
  RpcTransportStats transport_stats() const override { return {}; }
  std::string url() const override { return url_; }

 private:
  mutable std::mutex mutex_;
  std::string url_;
  std::map<std::string, std::deque<Result<json::Value>>> scripts_;
  std::vector<NodeRequest> calls_;
};

}  // namespace kestrom::solana::rpc::testing
