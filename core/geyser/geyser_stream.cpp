/*
 * Runs the geyser account streams. geyser_subscribe_accounts_loop splits the keys with
 * geyser_stream_accounts and starts one thread per stream running subscribe_accounts_stream, which
 * calls run_connection again and again, sleeping retry_delay between attempts. Each connection is
 * a SubscribeCall whose reader thread queues the answers. run_connection takes them in batches,
 * passes them to handle_geyser_batch, forwards the updates and answers pings, while a manager
 * thread writes filter changes through the same call. A shared stop source links the streams, so
 * the first one to end on its own stops the rest.
 */
#include "core/geyser/geyser_stream.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include <grpcpp/client_context.h>

#include "base/log.h"
#include "core/geyser/geyser_client.h"
#include "core/geyser/handle_update.h"
#include "core/geyser/subscription_manager.h"
#include "core/market_data/orvane_channel.h"
#include "protos/geyser.grpc.pb.h"

namespace kestrom::core {

namespace {

constexpr std::string_view TARGET = GEYSER_CLIENT_LOG_TARGET;

// What one read of the answer stream yields: the answers ready at once (at most the batch size)
// and, once all are taken, how the call ended.
struct AnswerBatch {
  // None: more answers may follow. Closed: the call finished with an OK status and the queue is
  // empty. Failed: the call finished with the error in `status`.
  enum class End : std::uint8_t { None, Closed, Failed };
  std::vector<geyser::SubscribeUpdate> answers;
  End end = End::None;
  grpc::Status status;
};

// One Subscribe call: its answers are read on a thread of its own into a queue; requests are
// written under the sink's lock. Destroying the call cancels it and joins the reader.
class SubscribeCall final : public SubscribeRequestSink {
 public:
  // prepare must run before Subscribe, since metadata and compression are fixed when the call
  // starts. The reader starts last, after stream_ is set, because read() uses it.
  explicit SubscribeCall(const GeyserClient& client)
      : stub_(geyser::Geyser::NewStub(client.channel)) {
    client.prepare(context_);
    stream_ = stub_->Subscribe(&context_);
    reader_ = std::thread([this] { read(); });
  }
  ~SubscribeCall() override {
    // Cancelling makes the blocked Read in read() return false, so the reader can finish the call
    // and the join can return.
    context_.TryCancel();
    reader_.join();
  }
  SubscribeCall(const SubscribeCall&) = delete;
  SubscribeCall& operator=(const SubscribeCall&) = delete;

  Result<void> send(const geyser::SubscribeRequest& request) override {
    // sink_mutex_ serializes writes from run_connection (pings) and from the subscription manager.
    // Once the reader sets finishing_, every write fails instead of overlapping Finish.
    std::lock_guard lock(sink_mutex_);
    if (finishing_ || !stream_->Write(request)) return fail("the subscribe call is closed");
    return {};
  }

  // Blocks until answers are ready, the call has ended or `stop` is requested.
  AnswerBatch next_batch(std::size_t max, std::stop_token stop) {
    AnswerBatch batch;
    std::unique_lock lock(mutex_);
    // A stop request ends the wait even when nothing is ready. The batch then comes back empty
    // with end None.
    cv_.wait(lock, stop, [&] { return !pending_.empty() || finished_.has_value(); });
    // For example, with max 3 and five answers queued, three are taken and end stays None even if
    // the call has finished, because two remain.
    while (!pending_.empty() && batch.answers.size() < max) {
      batch.answers.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    // A failed status rides along with the last answers that empty the queue. A clean close is
    // reported only in a batch without answers, so the final answers are handled before Closed
    // ends the loop.
    if (pending_.empty() && finished_) {
      if (!finished_->ok()) {
        batch.end = AnswerBatch::End::Failed;
        batch.status = *finished_;
      } else if (batch.answers.empty()) {
        batch.end = AnswerBatch::End::Closed;
      }
    }
    return batch;
  }

  // The call's final status, once it has ended (none when `stop` came first).
  std::optional<grpc::Status> wait_finished(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, stop, [&] { return finished_.has_value(); });
    // This stays empty when the wait ended on `stop` before the reader recorded a status.
    return finished_;
  }

 private:
  void read() {
    geyser::SubscribeUpdate update;
    // The same message object is reused for each read. After it is moved out, Clear gives the next
    // Read a known empty message.
    while (stream_->Read(&update)) {
      {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(update));
      }
      cv_.notify_all();
      update.Clear();
    }
    // Finish runs only after Read has returned false, as the gRPC sync API requires.
    grpc::Status status;
    {
      // No write may overlap the call's finish.
      std::lock_guard lock(sink_mutex_);
      finishing_ = true;
      status = stream_->Finish();
    }
    {
      std::lock_guard lock(mutex_);
      finished_ = std::move(status);
    }
    cv_.notify_all();
  }

  std::unique_ptr<geyser::Geyser::Stub> stub_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientReaderWriter<geyser::SubscribeRequest, geyser::SubscribeUpdate>>
      stream_;
  std::mutex sink_mutex_;
  bool finishing_ = false;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  // pending_ and finished_ are guarded by mutex_. finishing_ and writes to stream_ are guarded by
  // sink_mutex_.
  std::deque<geyser::SubscribeUpdate> pending_;
  std::optional<grpc::Status> finished_;
  std::thread reader_;
};

// How a connection ended: reconnect, stop (requested), or stop the stream for `error`.
struct ConnectionEnd {
  enum class Kind : std::uint8_t { Reconnect, Stop, Failed };
  Kind kind = Kind::Reconnect;
  std::optional<Error> error;
};

// Lasts across every connection of one stream. The filters and the last backpressure warning time
// carry over from one reconnect to the next.
struct StreamContext {
  std::size_t index;
  const YellowstoneGrpcConfig& config;
  std::span<std::atomic<std::uint64_t>> geyser_slots;
  GeyserUpdateSender& geyser_update_sender;
  SubscriptionCommandSender& subscription_sender;
  std::stop_token stop;
  const GeyserStreamOptions& options;
  AccountFilters& filters;
  std::chrono::steady_clock::time_point last_backpressure_warning;
};

// Returns the default Reconnect when the opening write fails, the call closes, the call fails, or
// a ping answer cannot be written. It returns Failed for a protocol violation and Stop when `stop`
// is requested.
ConnectionEnd run_connection(StreamContext& stream, const GeyserClient& client) {
  SubscribeCall call(client);
  geyser::SubscribeRequest request;
  {
    // The filters mutex is held because a manager thread may change the list. Reading it here
    // makes a reconnect subscribe to the current list.
    std::lock_guard lock(stream.filters.mutex);
    request = build_subscribe_request(stream.filters.client);
  }
  if (!call.send(request)) {
    // A synchronous call reports a failed opening on its first write.
    if (auto status = call.wait_finished(stream.stop)) {
      KLOG_ERROR(TARGET, "Geyser grpc client error {}", format_status(*status));
    }
    return {};
  }
  KLOG_INFO(TARGET, "subscribed to new accounts");

  auto receiver = stream.subscription_sender.subscribe();
  // The manager is declared after `call`, so it is destroyed (stop requested and joined) first,
  // and never writes to a destroyed call.
  std::jthread manager([&](std::stop_token manager_stop) {
    manage_account_subscriptions(call, stream.filters, receiver, manager_stop);
  });
  KLOG_INFO(TARGET, "stream opened");
  std::optional<std::chrono::steady_clock::time_point> last_lag_check;
  // Only stream 0 runs the lag check. Its first reference time is when its stream opens.
  if (stream.index == 0) last_lag_check = stream.options.now();

  ConnectionEnd end;
  for (;;) {
    AnswerBatch batch = call.next_batch(GEYSER_BATCH_SIZE, stream.stop);
    // On a stop request the batch is not handled, and the connection ends without the "stream
    // closed" line.
    if (stream.stop.stop_requested()) return {ConnectionEnd::Kind::Stop, std::nullopt};
    if (batch.end == AnswerBatch::End::Closed) break;
    const bool failed = batch.end == AnswerBatch::End::Failed;
    if (failed) {
      KLOG_ERROR(TARGET, "error while getting subscribe update: {}", format_status(batch.status));
    }
    const auto now = stream.options.now();
    if (backpressure_warning_due(batch.answers.size(), now, stream.last_backpressure_warning)) {
      KLOG_WARN(TARGET, "Backpressure building up from geyser account");
    }
    auto handled =
        handle_geyser_batch(stream.index, batch.answers, stream.geyser_slots, last_lag_check, now);
    // Empty lists are not sent to the update loop.
    if (!handled.updates.empty()) stream.geyser_update_sender.send(std::move(handled.updates));
    if (handled.violation) {
      KLOG_ERROR(TARGET, "Geyser stream {} stopped: {}", stream.index,
                 handled.violation->full_message());
      end = {ConnectionEnd::Kind::Failed, std::move(handled.violation)};
      break;
    }
    // A violation takes precedence over a failed status. A failure without a violation leads to a
    // reconnect.
    if (failed) break;
    if (handled.ping && stream.config.enable_ping) {
      if (auto sent = call.send(ping_request()); !sent) {
        KLOG_ERROR(TARGET, "ping error: {}", sent.error().full_message());
        break;
      }
    }
  }
  // Logged on every end except Stop.
  KLOG_ERROR(TARGET, "stream closed");
  return end;
}

}  // namespace

// The chunk is ceil(keys / (stream_count - 1)). With 25,000 keys and 4 streams it is (25000 + 2) /
// 3 = 8334, giving lists of 0, 8334, 8334 and 8332. With 2 keys and 4 streams the chunk is 1, so
// only three lists come back.
std::vector<std::vector<solana::Pubkey>> geyser_stream_accounts(std::vector<solana::Pubkey> keys,
                                                                std::size_t stream_count) {
  std::vector<std::vector<solana::Pubkey>> streams(1);
  // With fewer than 2 streams, or no keys, only stream 0's empty list is returned.
  if (stream_count < 2 || keys.empty()) return streams;
  const std::size_t chunk = (keys.size() + stream_count - 2) / (stream_count - 1);
  for (std::size_t at = 0; at < keys.size(); at += chunk) {
    const std::size_t end = std::min(keys.size(), at + chunk);
    streams.emplace_back(keys.begin() + static_cast<std::ptrdiff_t>(at),
                         keys.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return streams;
}

Result<void> subscribe_accounts_stream(std::size_t index, std::vector<solana::Pubkey> accounts,
                                       const YellowstoneGrpcConfig& config,
                                       std::span<std::atomic<std::uint64_t>> geyser_slots,
                                       GeyserUpdateSender geyser_update_sender,
                                       SubscriptionCommandSender subscription_sender,
                                       std::stop_token stop, const GeyserStreamOptions& options) {
  AccountFilters filters;
  // The filters start as the stream's accounts in base58 and are kept across reconnects. Commands
  // applied while connected therefore carry into the next subscription.
  for (const auto& key : accounts) filters.client.push_back(key.to_base58());
  StreamContext stream{index, config,  geyser_slots, geyser_update_sender, subscription_sender,
                       stop,  options, filters,      options.now()};
  std::mutex sleep_mutex;
  std::condition_variable_any sleeper;
  bool first_attempt = true;
  while (!stop.stop_requested()) {
    if (first_attempt) {
      KLOG_INFO(TARGET, "Connect to subscribe to the geyser server");
      first_attempt = false;
    } else {
      std::unique_lock lock(sleep_mutex);
      // The predicate is always false, so this waits out the retry delay unless stop is requested.
      // The check below catches the stop.
      if (sleeper.wait_for(lock, stop, options.retry_delay, [] { return false; })) return {};
      if (stop.stop_requested()) return {};
      KLOG_INFO(TARGET, "Retry to connect to subscribe to the geyser server");
    }
    // A new client is made on each attempt. Connecting does no network I/O, so a failure here
    // comes from the same settings every time, and the stream ends with that error instead of
    // retrying.
    auto client =
        connect_geyser_client(config.endpoint, config.x_token, config.compression_encoding);
    if (!client) {
      KLOG_ERROR(TARGET, "Geyser stream {} stopped: {}", index, client.error().full_message());
      return std::unexpected(std::move(client).error());
    }
    ConnectionEnd end = run_connection(stream, *client);
    if (end.kind == ConnectionEnd::Kind::Stop) return {};
    if (end.kind == ConnectionEnd::Kind::Failed) return std::unexpected(std::move(*end.error));
  }
  return {};
}

Result<void> geyser_subscribe_accounts_loop(
    std::vector<solana::Pubkey> initial_keys, const YellowstoneGrpcConfig& config,
    std::size_t geyser_stream_count, std::shared_ptr<GeyserStreamSlots> geyser_slots,
    GeyserUpdateSender geyser_update_sender, SubscriptionCommandSender subscription_sender,
    std::stop_token stop, const GeyserStreamOptions& options) {
  // geyser_slots->size() is the largest stream count, since each running stream writes its own
  // slot entry.
  if (geyser_stream_count < 2 || geyser_stream_count > geyser_slots->size()) {
    return failf("the geyser stream count must be from 2 to {}, not {}", geyser_slots->size(),
                 geyser_stream_count);
  }
  KLOG_INFO(TARGET, "geyser_subscribe_accounts_loop start, initial filter with {}",
            initial_keys.size());
  // The same formula as in geyser_stream_accounts, used here only for the log line.
  const std::size_t chunk_size =
      (initial_keys.size() + geyser_stream_count - 2) / (geyser_stream_count - 1);
  KLOG_INFO(TARGET, "Starting geyser client with accounts chunk size: {}", chunk_size);
  auto streams = geyser_stream_accounts(std::move(initial_keys), geyser_stream_count);
  // The lag check looks at the streams that run: a slot without a stream stays 0.
  const std::span<std::atomic<std::uint64_t>> slots(geyser_slots->data(), streams.size());
  // A stream that stops by itself leaves its accounts without updates: the others are stopped
  // too and the loop fails with that stream's error.
  std::stop_source streams_stop;
  // Forwards the outer stop into streams_stop, so a single token stops the streams either on
  // request or when one stream ends by itself.
  std::stop_callback forward_stop(stop, [&] { streams_stop.request_stop(); });
  std::mutex ended_mutex;
  std::optional<Error> ended;
  std::vector<std::thread> threads;
  threads.reserve(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // Each thread moves its own list out of `streams`. Everything else is captured by reference,
    // which holds because every thread is joined before the function returns.
    threads.emplace_back([&, i, accounts = std::move(streams[i])]() mutable {
      auto result =
          subscribe_accounts_stream(i, std::move(accounts), config, slots, geyser_update_sender,
                                    subscription_sender, streams_stop.get_token(), options);
      // An outer stop makes a stream's return normal, so nothing is recorded.
      if (stop.stop_requested()) return;
      {
        std::lock_guard lock(ended_mutex);
        // Only the first stream to end is recorded. A stream that returned success without an
        // outer stop still counts, as "geyser stream <i> ended".
        if (!ended) {
          ended =
              result
                  ? Error(fmt::format("geyser stream {} ended", i))
                  : std::move(result).error().context(fmt::format("geyser stream {} stopped", i));
        }
      }
      // Stops the other streams. Their own results are then not recorded, since `ended` is already
      // set.
      streams_stop.request_stop();
    });
  }
  for (auto& thread : threads) thread.join();
  if (ended) return std::unexpected(std::move(*ended));
  return {};
}

}  // namespace kestrom::core
