#pragma once
// A geyser server on loopback for tests. It records every Subscribe call (its x-token header
// and its requests), keeps each call's "client" account list as the reference server does (a
// request without a ping replaces it; a ping request is answered with a pong and changes
// nothing), and sends the updates a test asks for. Waits are bounded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protos/geyser.pb.h"
#include "solana/account.h"
#include "solana/pubkey.h"

namespace grpc {
class Server;
}  // namespace grpc

namespace kestrom::testing {

class FakeGeyserServer {
 public:
  struct CallRecord {
    std::optional<std::string> x_token;
    std::vector<geyser::SubscribeRequest> requests;
    std::vector<std::string> client;  // the current account filter
    bool open = true;
  };

  FakeGeyserServer();
  ~FakeGeyserServer();
  FakeGeyserServer(const FakeGeyserServer&) = delete;
  FakeGeyserServer& operator=(const FakeGeyserServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string endpoint() const;

  std::vector<CallRecord> calls() const;
  // Waits (at most `timeout`) until `ready` holds for the calls; false on time-out.
  bool wait_for(const std::function<bool(const std::vector<CallRecord>&)>& ready,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Sends `update` on call `call`; false when the call is not open.
  bool send(std::size_t call, const geyser::SubscribeUpdate& update);
  // Sends an account write to every open call whose account list names `key`; returns how many.
  std::size_t send_account(const solana::Pubkey& key, const solana::Account& account,
                           std::uint64_t slot, std::uint64_t write_version = 1);
  // Sends a slot status to every open call that has subscribed; returns how many.
  std::size_t send_slot(std::uint64_t slot, int status);
  // Ends call `call` from the server side.
  void close(std::size_t call);

  static geyser::SubscribeUpdate account_update(const solana::Pubkey& key,
                                                const solana::Account& account, std::uint64_t slot,
                                                std::uint64_t write_version);
  static geyser::SubscribeUpdate slot_update(std::uint64_t slot, int status);
  static geyser::SubscribeUpdate ping_update();

 private:
  class Service;
  struct Call;
  friend class Service;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::shared_ptr<Call>> calls_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace kestrom::testing
