/*
 * Runs an in-process gRPC market service on loopback whose answers come from queues the test fills
 * beforehand. start() builds and registers the server; gRPC's threads then call GetMarkets and
 * SubscribeUpdates, which each pop the next scripted entry under mutex_ and record what was asked.
 * The counters and recorded poll timestamps can be read while calls are running. stop(), which the
 * destructor also runs, sets stopping_ so that hanging and open-stream loops end within the
 * shutdown deadline.
 */
#pragma once
// A market-data service on 127.0.0.1 with scripted answers, for the tests of its clients.
// Header-only; used by tests only.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include "core/market_data/service_market.h"
#include "protos/orvane.grpc.pb.h"

namespace kestrom::testing {

using core::ServiceTimestamp;
using namespace std::chrono_literals;

// The market-data service, scripted. Polls and subscriptions take their answers in order; once
// a script runs out, polls answer no markets and streams stay open without a message.
class FakeMarketServer final : public orvane::MarketService::Service {
 public:
  struct Hang {};  // never answer: the caller's deadline ends the call
  using PollAnswer = std::variant<orvane::GetMarketsResponse, grpc::Status, Hang>;
  struct StreamScript {
    std::vector<orvane::SubscribeUpdate> messages;
    enum class End { KeepOpen, Close, Fail } end = End::KeepOpen;
    grpc::Status status = grpc::Status::OK;
    std::function<bool()> send_when;  // when set, nothing is sent (or ended) before it holds

    // Returns the script itself, so a condition can be chained onto stream(...).
    StreamScript& when(std::function<bool()> condition) {
      send_when = std::move(condition);
      return *this;
    }
  };
  using End = StreamScript::End;
  static StreamScript stream(std::vector<orvane::SubscribeUpdate> messages, End end = End::KeepOpen,
                             grpc::Status status = grpc::Status::OK) {
    StreamScript script;
    script.messages = std::move(messages);
    script.end = end;
    script.status = std::move(status);
    return script;
  }

  ~FakeMarketServer() override { stop(); }

  // With port 0, AddListeningPort writes the chosen port into port_. stopping_ is cleared so the
  // server can be started again after stop(). The return value is 0 when the build fails.
  int start(int port = 0) {
    stopping_ = false;
    grpc::ServerBuilder builder;
    builder.AddListeningPort(fmt::format("127.0.0.1:{}", port), grpc::InsecureServerCredentials(),
                             &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
    return server_ ? port_ : 0;
  }
  void stop() {
    if (!server_) return;
    stopping_ = true;
    // Shutdown waits up to 2 s for running handlers. The handler loops check stopping_ every 2 ms,
    // so they return well inside that time.
    server_->Shutdown(std::chrono::system_clock::now() + 2s);
    server_->Wait();
    server_.reset();
  }

  void script_poll(PollAnswer answer) {
    std::lock_guard lock(mutex_);
    polls_script_.push_back(std::move(answer));
  }
  void script_stream(StreamScript script) {
    std::lock_guard lock(mutex_);
    streams_script_.push_back(std::move(script));
  }
  std::vector<std::optional<ServiceTimestamp>> poll_requests() {
    std::lock_guard lock(mutex_);
    return poll_requests_;
  }
  std::size_t polls_answered() {
    std::lock_guard lock(mutex_);
    return polls_answered_;
  }
  std::size_t subscriptions() {
    std::lock_guard lock(mutex_);
    return subscriptions_;
  }

  grpc::Status GetMarkets(grpc::ServerContext* context, const orvane::GetMarketsRequest* request,
                          orvane::GetMarketsResponse* response) override {
    // This empty response is the answer once the poll script has run out.
    PollAnswer answer = orvane::GetMarketsResponse();
    {
      std::lock_guard lock(mutex_);
      // Records routing_updated_after as a ServiceTimestamp, or nullopt when the request leaves it
      // out, so tests can check where each poll resumed.
      poll_requests_.push_back(
          request->has_routing_updated_after()
              ? std::optional(ServiceTimestamp{request->routing_updated_after().seconds(),
                                               request->routing_updated_after().nanos()})
              : std::nullopt);
      if (!polls_script_.empty()) {
        answer = std::move(polls_script_.front());
        polls_script_.pop_front();
      }
    }
    grpc::Status status = grpc::Status::OK;
    // A Hang holds the handler until the client cancels, its deadline passes, or the server stops.
    // The client has already given up by then, so the UNAVAILABLE status mainly ends the handler.
    if (std::holds_alternative<Hang>(answer)) {
      while (!context->IsCancelled() && !stopping_) std::this_thread::sleep_for(2ms);
      status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "gave up");
    } else if (auto* failure = std::get_if<grpc::Status>(&answer)) {
      status = *failure;
    } else {
      *response = std::get<orvane::GetMarketsResponse>(answer);
    }
    std::lock_guard lock(mutex_);
    // The count rises only after the answer is settled, so while a Hang is pending it trails
    // poll_requests_.
    ++polls_answered_;
    return status;
  }

  grpc::Status SubscribeUpdates(grpc::ServerContext* context,
                                const orvane::SubscribeUpdatesRequest*,
                                grpc::ServerWriter<orvane::SubscribeUpdate>* writer) override {
    // A default script, used once the queue is empty, keeps the stream open without sending
    // anything.
    StreamScript script;
    {
      std::lock_guard lock(mutex_);
      ++subscriptions_;
      if (!streams_script_.empty()) {
        script = std::move(streams_script_.front());
        streams_script_.pop_front();
      }
    }
    // A Fail with no messages and no condition ends the call before any metadata is sent. The
    // client then sees the error when the call starts, not in the middle of a stream.
    if (script.end == StreamScript::End::Fail && script.messages.empty() && !script.send_when) {
      return script.status;  // refused outright
    }
    // Sending the initial metadata first lets the client treat the stream as established even when
    // no message follows.
    writer->SendInitialMetadata();
    auto open = [&] { return !context->IsCancelled() && !stopping_; };
    while (open() && script.send_when && !script.send_when()) std::this_thread::sleep_for(2ms);
    for (const auto& message : script.messages) writer->Write(message);
    switch (script.end) {
      case StreamScript::End::Close:
        return grpc::Status::OK;
      case StreamScript::End::Fail:
        return script.status;
      case StreamScript::End::KeepOpen:
        while (open()) std::this_thread::sleep_for(2ms);
        // Reached only after the client has gone or the server is stopping.
        return grpc::Status::CANCELLED;
    }
    return grpc::Status::OK;
  }

 private:
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::deque<PollAnswer> polls_script_;
  std::deque<StreamScript> streams_script_;
  std::vector<std::optional<ServiceTimestamp>> poll_requests_;
  std::size_t polls_answered_ = 0;
  std::size_t subscriptions_ = 0;
};

}  // namespace kestrom::testing
