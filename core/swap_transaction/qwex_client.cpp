#include "core/swap_transaction/qwex_client.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "core/market_data/orvane_channel.h"
#include "core/swap_transaction/qwex_channel.h"
#include "protos/qwex.grpc.pb.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutines with by-value parameters.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::core {

namespace {

namespace asio = boost::asio;
using SlippageAnswer = std::optional<qwex::GetSlippageResponse>;
using SlippageHandler = asio::any_completion_handler<void(SlippageAnswer)>;

std::atomic<std::size_t> calls_in_flight{0};

// The callers of one execution context waiting for answers that the completion thread
// delivers. An answer is posted to its caller's executor only while the context runs; when the
// context shuts down, its waiting callers are dropped with it (their coroutines destroyed, as
// Asio destroys every other pending operation), so a late answer finds nobody and touches
// nothing of the gone context.
class Waits {
 public:
  // 0 when the context is already shutting down (the handler is then dropped).
  std::uint64_t add(SlippageHandler handler, asio::any_io_executor work) {
    std::unique_lock lock(mutex_);
    if (closed_) {
      lock.unlock();
      return 0;
    }
    const std::uint64_t id = ++last_id_;
    waits_.emplace(id, Wait{std::move(handler), std::move(work)});
    return id;
  }

  void complete(std::uint64_t id, SlippageAnswer answer) {
    std::lock_guard lock(mutex_);
    auto it = waits_.find(id);
    if (it == waits_.end()) return;
    Wait wait = std::move(it->second);
    waits_.erase(it);
    // Posted under the lock: a shutdown that follows finds the answer in the context's queue
    // and destroys it with the rest.
    asio::post(wait.work,
               [handler = std::move(wait.handler), answer = std::move(answer)]() mutable {
                 std::move(handler)(std::move(answer));
               });
  }

  void close() {
    std::unordered_map<std::uint64_t, Wait> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(waits_);
    }
  }

 private:
  struct Wait {
    SlippageHandler handler;
    // The caller's executor, counted as outstanding work so that its context keeps running
    // until the answer is back.
    asio::any_io_executor work;
  };
  std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t last_id_ = 0;
  std::unordered_map<std::uint64_t, Wait> waits_;
};

// One Waits per execution context, closed when the context shuts down.
class SlippageWaitService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit SlippageWaitService(asio::execution_context& context)
      : asio::execution_context::service(context), waits_(std::make_shared<Waits>()) {}
  const std::shared_ptr<Waits>& waits() const { return waits_; }

 private:
  void shutdown() override { waits_->close(); }
  std::shared_ptr<Waits> waits_;
};

grpc::CompletionQueue& completion_queue();

// One GetSlippage call: the wait for the connection, then the call, each step started on the
// calling thread or the completion thread and finished on the completion thread. It owns every
// object gRPC writes into until its last event, then delivers the answer and deletes itself.
// Each step runs under the call's mutex, so that a completion, which may arrive on the
// completion thread before the step that started it has returned, sees all that step wrote.
class SlippageCall {
 public:
  SlippageCall(std::shared_ptr<grpc::Channel> channel, qwex::GetSlippageRequest request,
               std::chrono::system_clock::time_point end, std::shared_ptr<Waits> waits,
               std::uint64_t wait_id)
      : channel_(std::move(channel)),
        stub_(qwex::RealtimeSlippageEstimatorService::NewStub(channel_)),
        request_(std::move(request)),
        end_(end),
        waits_(std::move(waits)),
        wait_id_(wait_id) {
    ++calls_in_flight;
  }

  void start() {
    std::unique_lock lock(mutex_);
    await_connection(lock);
  }

  void proceed(bool ok) {
    std::unique_lock lock(mutex_);
    switch (stage_) {
      case Stage::Connecting:
        // Not ok: the deadline passed before the channel changed state.
        if (ok) {
          await_connection(lock);
        } else {
          finish(lock, std::nullopt);
        }
        return;
      case Stage::Calling:
        if (!status_.ok()) {
          KLOG_ERROR(QWEX_CLIENT_LOG_TARGET, "Cannot fetch slippage from QWEX: {}",
                     describe_status(status_));
          finish(lock, std::nullopt);
        } else {
          finish(lock, std::move(answer_));
        }
        return;
    }
  }

 private:
  enum class Stage { Connecting, Calling };
  using Lock = std::unique_lock<std::mutex>;

  void await_connection(Lock& lock) {
    const grpc_connectivity_state state = channel_->GetState(true);
    if (std::optional<Result<void>> outcome = connection_outcome(state)) {
      if (*outcome) {
        send();
      } else {
        finish(lock, std::nullopt);
      }
      return;
    }
    stage_ = Stage::Connecting;
    channel_->NotifyOnStateChange(state, end_, &completion_queue(), this);
  }

  void send() {
    stage_ = Stage::Calling;
    context_.set_deadline(end_);
    reader_ = stub_->AsyncGetSlippage(&context_, request_, &completion_queue());
    reader_->Finish(&answer_, &status_, this);
  }

  // The last step: releases the lock, delivers the answer and deletes the call.
  void finish(Lock& lock, SlippageAnswer answer) {
    lock.unlock();
    waits_->complete(wait_id_, std::move(answer));
    delete this;
    --calls_in_flight;
  }

  std::mutex mutex_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<qwex::RealtimeSlippageEstimatorService::Stub> stub_;
  qwex::GetSlippageRequest request_;
  std::chrono::system_clock::time_point end_;
  std::shared_ptr<Waits> waits_;
  std::uint64_t wait_id_;
  Stage stage_ = Stage::Connecting;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientAsyncResponseReader<qwex::GetSlippageResponse>> reader_;
  qwex::GetSlippageResponse answer_;
  grpc::Status status_;
};

// The queue of every GetSlippage call and the thread that completes them. Both live until the
// process ends: a call may still complete while it exits.
grpc::CompletionQueue& completion_queue() {
  static grpc::CompletionQueue* const queue = [] {
    auto* created = new grpc::CompletionQueue;
    std::thread([created] {
      void* tag = nullptr;
      bool ok = false;
      while (created->Next(&tag, &ok)) static_cast<SlippageCall*>(tag)->proceed(ok);
    }).detach();
    return created;
  }();
  return *queue;
}

template <class Token>
auto async_get_slippage(std::shared_ptr<grpc::Channel> channel, qwex::GetSlippageRequest request,
                        std::chrono::system_clock::time_point end, Token&& token) {
  return asio::async_initiate<Token, void(SlippageAnswer)>(
      [](auto handler, std::shared_ptr<grpc::Channel> channel, qwex::GetSlippageRequest request,
         std::chrono::system_clock::time_point end) {
        const asio::any_io_executor executor = asio::get_associated_executor(handler);
        asio::execution_context& context = asio::query(executor, asio::execution::context);
        std::shared_ptr<Waits> waits = asio::use_service<SlippageWaitService>(context).waits();
        const std::uint64_t wait_id =
            waits->add(SlippageHandler(std::move(handler)),
                       asio::prefer(executor, asio::execution::outstanding_work.tracked));
        if (wait_id == 0) return;
        (new SlippageCall(std::move(channel), std::move(request), end, std::move(waits), wait_id))
            ->start();
      },
      token, std::move(channel), std::move(request), end);
}

}  // namespace

asio::awaitable<SlippageAnswer> qwex_get_slippage(std::optional<std::string> qwex_url,
                                                  solana::Pubkey input_mint,
                                                  solana::Pubkey output_mint,
                                                  std::chrono::milliseconds deadline) {
  if (!qwex_url) co_return std::nullopt;
  // The connection wait and the call share one deadline.
  const auto end = std::chrono::system_clock::now() + deadline;
  auto channel = create_qwex_channel(*qwex_url);
  if (!channel) co_return std::nullopt;
  qwex::GetSlippageRequest request;
  request.set_input_mint(input_mint.to_base58());
  request.set_output_mint(output_mint.to_base58());
  co_return co_await async_get_slippage(std::move(*channel), std::move(request), end,
                                        asio::use_awaitable);
}

std::size_t qwex_get_slippage_calls_in_flight() {
  return calls_in_flight.load();
}

}  // namespace kestrom::core
