/*
 * Answers a handful of JSON-RPC methods in-process with canned results, so an RpcClient can run
 * without reaching a node. send hands the method and params straight to answer, which matches the
 * method name and either builds the result or returns an Unsupported client error. stub_rpc_client
 * shares one client built on this sender.
 */
#include "solana/rpc/stub_rpc_sender.h"

#include "json/error.h"

namespace kestrom::solana::rpc {

namespace asio = boost::asio;

namespace {

using json::Value;

// Wraps a value in the context/value shape of a node's contextual answers, with the context slot
// fixed at 0.
Value response(Value value) {
  Value context = Value::object();
  context.insert("slot", Value(json::Number::from_u64(0)));
  Value out = Value::object();
  out.insert("context", std::move(context));
  out.insert("value", std::move(value));
  return out;
}

Result<Value> answer(std::string_view method, const Value& params) {
  // The params are not inspected, so every key gets a null value.
  if (method == "getAccountInfo") return response(Value());
  if (method == "getMultipleAccounts") {
    // The first param must be the list of keys. Failures here are Unsupported client errors, not
    // Rpc errors carrying a node error object.
    if (!params.is_array() || params.elements().empty()) {
      return std::unexpected(
          rpc_client_error(RpcClientError::Kind::Unsupported, "Invalid request"));
    }
    const Value& keys = params.elements().front();
    if (!keys.is_array()) {
      return std::unexpected(rpc_client_error(
          RpcClientError::Kind::Unsupported,
          json::without_position(json::invalid_type(keys, "a sequence")).message()));
    }
    for (const Value& key : keys.elements()) {
      if (!key.is_string()) {
        return std::unexpected(rpc_client_error(
            RpcClientError::Kind::Unsupported,
            json::without_position(json::invalid_type(key, "a string")).message()));
      }
    }
    // Holds one default Value per requested key, so 3 keys give a 3-element value.
    return response(Value(Value::Array(keys.elements().size())));
  }
  if (method == "getVersion") {
    // This result is returned bare, without the context wrapper the other methods get.
    Value version = Value::object();
    version.insert("solana-core", Value("1.16.16"));
    return version;
  }
  if (method == "sendTransaction") {
    Value signature = Value::array();
    // The transaction in params is ignored, so every call yields the same 64 zeros.
    for (int i = 0; i < 64; ++i) signature.push_back(Value(json::Number::from_u64(0)));
    return response(std::move(signature));
  }
  return std::unexpected(
      rpc_client_error(RpcClientError::Kind::Unsupported,
                       fmt::format("Method `{}` not supported by the stub rpc sender", method)));
}

}  // namespace

asio::awaitable<Result<json::Value>> StubRpcSender::send(std::string_view method,
                                                         json::Value params) {
  co_return answer(method, params);
}

// The function-local static is built once, on the first call even under concurrent callers, and
// every caller shares that client and its sender.
std::shared_ptr<RpcClient> stub_rpc_client() {
  static const std::shared_ptr<RpcClient> client =
      std::make_shared<RpcClient>(std::make_shared<StubRpcSender>(), Commitment::Finalized);
  return client;
}

}  // namespace kestrom::solana::rpc
