#pragma once
// A sender that never leaves the process: it answers "getAccountInfo" (no account),
// "getMultipleAccounts" (no account for every key), "getVersion" and "sendTransaction" (an
// all-zero signature) itself and refuses every other method. Swap building hands a client on it
// to the user-account fetch when the caller asks to skip those RPC calls.

#include <memory>

#include "solana/rpc/rpc_client.h"
#include "solana/rpc/rpc_sender.h"

namespace kestrom::solana::rpc {

class StubRpcSender final : public RpcSender {
 public:
  boost::asio::awaitable<Result<json::Value>> send(std::string_view method,
                                                   json::Value params) override;
  RpcTransportStats transport_stats() const override { return {}; }
  std::string url() const override { return "bla"; }
};

// The process-wide client on the stub sender (commitment finalized), made on first use.
std::shared_ptr<RpcClient> stub_rpc_client();

}  // namespace kestrom::solana::rpc
