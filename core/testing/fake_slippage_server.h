#pragma once
// The real-time slippage service on 127.0.0.1 with scripted answers, for the tests of its
// clients. Header-only; used by tests only.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include "protos/qwex.grpc.pb.h"

namespace kestrom::testing {

// What the service saw of one call.
struct SlippageCallSeen {
  // The time the client left for the call (its grpc-timeout); none without a deadline.
  std::optional<std::chrono::milliseconds> time_left;
};

class FakeSlippageServer final : public qwex::RealtimeSlippageEstimatorService::Service {
 public:
  // Answer only once the client has given up (its deadline passed or it cancelled).
  struct Hang {};
  using PoolInfoAnswer = std::variant<qwex::GetPoolInfoResponse, grpc::Status, Hang>;
  using SlippageAnswer = std::variant<qwex::GetSlippageResponse, grpc::Status, Hang>;

  ~FakeSlippageServer() override { stop(); }

  // The port, or 0 when the server did not start.
  int start() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
    return server_ ? port_ : 0;
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  void stop() {
    if (!server_) return;
    stopping_ = true;
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    server_->Wait();
    server_.reset();
  }

  // Answers of GetPoolInfo in order; once they run out, an empty answer.
  void script_pool_info(PoolInfoAnswer answer) {
    std::lock_guard lock(mutex_);
    pool_info_script_.push_back(std::move(answer));
  }
  std::vector<SlippageCallSeen> pool_info_calls() const {
    std::lock_guard lock(mutex_);
    return pool_info_calls_;
  }

  // Answers of GetSlippage in order; once they run out, an empty answer.
  void script_slippage(SlippageAnswer answer) {
    std::lock_guard lock(mutex_);
    slippage_script_.push_back(std::move(answer));
  }
  // The requests of GetSlippage, in order.
  std::vector<qwex::GetSlippageRequest> slippage_requests() const {
    std::lock_guard lock(mutex_);
    return slippage_requests_;
  }
  std::vector<SlippageCallSeen> slippage_calls() const {
    std::lock_guard lock(mutex_);
    return slippage_calls_;
  }

  grpc::Status GetSlippage(grpc::ServerContext* context, const qwex::GetSlippageRequest* request,
                           qwex::GetSlippageResponse* response) override {
    {
      std::lock_guard lock(mutex_);
      slippage_requests_.push_back(*request);
    }
    return play(*context, slippage_script_, slippage_calls_, *response);
  }

  grpc::Status GetPoolInfo(grpc::ServerContext* context, const qwex::GetPoolInfoRequest*,
                           qwex::GetPoolInfoResponse* response) override {
    return play(*context, pool_info_script_, pool_info_calls_, *response);
  }

 private:
  // Records the call and gives the next scripted answer (an empty one once the script ends).
  template <class Response>
  grpc::Status play(grpc::ServerContext& context,
                    std::deque<std::variant<Response, grpc::Status, Hang>>& script,
                    std::vector<SlippageCallSeen>& calls, Response& response) {
    std::variant<Response, grpc::Status, Hang> answer = Response();
    {
      std::lock_guard lock(mutex_);
      calls.push_back(seen(context));
      if (!script.empty()) {
        answer = std::move(script.front());
        script.pop_front();
      }
    }
    if (std::holds_alternative<Hang>(answer)) {
      while (!context.IsCancelled() && !stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "gave up");
    }
    if (auto* failure = std::get_if<grpc::Status>(&answer)) return *failure;
    response = std::get<Response>(std::move(answer));
    return grpc::Status::OK;
  }

  static SlippageCallSeen seen(const grpc::ServerContext& context) {
    SlippageCallSeen call;
    const auto deadline = context.deadline();
    if (deadline != std::chrono::system_clock::time_point::max()) {
      call.time_left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::system_clock::now());
    }
    return call;
  }

  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::deque<PoolInfoAnswer> pool_info_script_;
  std::vector<SlippageCallSeen> pool_info_calls_;
  std::deque<SlippageAnswer> slippage_script_;
  std::vector<qwex::GetSlippageRequest> slippage_requests_;
  std::vector<SlippageCallSeen> slippage_calls_;
};

}  // namespace kestrom::testing
