#include "core/market_data/orvane_client.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <grpcpp/client_context.h>

#include "base/log.h"
#include "core/market_data/conversions.h"
#include "core/market_data/orvane_channel.h"
#include "protos/orvane.grpc.pb.h"

namespace kestrom::core {
namespace {

constexpr std::string_view TARGET = ORVANE_CLIENT_LOG_TARGET;

// "[a, b]": addresses in base58.
std::string address_list(const std::vector<solana::Pubkey>& keys) {
  return fmt::format("[{}]", fmt::join(keys, ", "));
}

// What one read of the update stream yields: the messages already received (at most the batch
// size) and, once they are all taken, how the stream ended.
struct StreamBatch {
  enum class End : std::uint8_t { None, Closed, Failed };
  std::vector<orvane::SubscribeUpdate> messages;
  End end = End::None;
  grpc::Status status;
};

// The SubscribeUpdates reply stream, read on a thread of its own into a queue that the client's
// loop takes in batches. The loop's mutex guards the queue; its condition variable announces
// every arrival. Destroying the stream cancels the call and joins the thread.
class UpdateStream {
 public:
  UpdateStream(orvane::MarketService::Stub& stub, std::mutex& mutex, std::condition_variable& cv)
      : mutex_(mutex), cv_(cv) {
    reader_ = stub.SubscribeUpdates(&context_, orvane::SubscribeUpdatesRequest());
    thread_ = std::thread([this] { read(); });
  }
  ~UpdateStream() {
    context_.TryCancel();
    thread_.join();
  }
  UpdateStream(const UpdateStream&) = delete;
  UpdateStream& operator=(const UpdateStream&) = delete;

  // The rest under the loop's mutex.
  bool answered() const { return headers_ || finished_.has_value(); }
  bool ready() const { return !pending_.empty() || finished_.has_value(); }
  // Whether any message arrived before the stream ended.
  bool received_any() const { return received_any_; }

  StreamBatch take(std::size_t max) {
    StreamBatch batch;
    while (!pending_.empty() && batch.messages.size() < max) {
      batch.messages.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    if (pending_.empty() && finished_) {
      if (!finished_->ok()) {
        batch.end = StreamBatch::End::Failed;
        batch.status = *finished_;
      } else if (batch.messages.empty()) {
        batch.end = StreamBatch::End::Closed;
      }
    }
    return batch;
  }

 private:
  void read() {
    reader_->WaitForInitialMetadata();
    notify([&] { headers_ = true; });
    orvane::SubscribeUpdate update;
    while (reader_->Read(&update)) {
      notify([&] {
        pending_.push_back(std::move(update));
        received_any_ = true;
      });
      update.Clear();
    }
    grpc::Status status = reader_->Finish();
    notify([&] { finished_ = std::move(status); });
  }

  template <class F>
  void notify(F&& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    cv_.notify_all();
  }

  std::mutex& mutex_;
  std::condition_variable& cv_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientReader<orvane::SubscribeUpdate>> reader_;
  std::deque<orvane::SubscribeUpdate> pending_;
  std::optional<grpc::Status> finished_;
  bool headers_ = false;
  bool received_any_ = false;
  std::thread thread_;
};

// Converts the polled markets in order, skipping (and logging) those that fail.
std::vector<ServiceMarket> convert_orvane_markets(orvane::GetMarketsResponse&& reply) {
  std::vector<ServiceMarket> markets;
  markets.reserve(reply.markets_size());
  for (auto& message : *reply.mutable_markets()) {
    auto market = market_from_proto(std::move(message));
    if (!market) {
      KLOG_WARN(TARGET, "Could not convert market: {}", market.error().full_message());
      continue;
    }
    markets.push_back(*std::move(market));
  }
  return markets;
}

// Converts and buffers the markets of one stream batch; true when any was buffered.
bool handle_subscribe_updates(std::vector<orvane::SubscribeUpdate>& batch,
                              std::vector<ServiceMarket>& buffer) {
  std::vector<solana::Pubkey> received;
  for (auto& update : batch) {
    switch (update.update_oneof_case()) {
      case orvane::SubscribeUpdate::kMarket: {
        if (!update.market().has_market()) break;
        auto market = market_from_proto(std::move(*update.mutable_market()->mutable_market()));
        if (!market) {
          KLOG_ERROR(TARGET, "Cannot convert protobuf market into market: {}",
                     market.error().full_message());
          break;
        }
        received.push_back(market->pubkey);
        buffer.push_back(*std::move(market));
        break;
      }
      case orvane::SubscribeUpdate::kPing:
        KLOG_INFO(TARGET, "Received ping from orvane server");
        break;
      case orvane::SubscribeUpdate::UPDATE_ONEOF_NOT_SET:
        break;
    }
  }
  KLOG_INFO(TARGET, "Received {} markets from subscribe updates: {}", received.size(),
            address_list(received));
  return !received.empty();
}

class OrvaneClient {
 public:
  OrvaneClient(OrvaneClientSettings settings, AddMarkets add_markets, ClientClock& clock,
               std::stop_token stop)
      : settings_(std::move(settings)),
        since_(settings_.routing_updated_after),
        add_markets_(std::move(add_markets)),
        clock_(clock),
        stop_(std::move(stop)),
        random_(std::random_device{}()) {}

  void run() {
    // A stop wakes the loop and cancels the call under way.
    std::stop_callback on_stop(stop_, [this] {
      {
        std::lock_guard lock(mutex_);
        if (active_call_) active_call_->TryCancel();
      }
      cv_.notify_all();
    });
    ClientClock::Duration delay = ORVANE_FIRST_RECONNECT_DELAY;
    while (!stop_.stop_requested()) {
      auto channel = connect_orvane(settings_.url, settings_.limits);
      if (!channel) {
        KLOG_WARN(TARGET, "Failed to connect to orvane: {}", channel.error().full_message());
        delay = std::min<ClientClock::Duration>(delay * 2, ORVANE_MAX_RECONNECT_DELAY);
        clock_.sleep_for(delay, stop_);
        continue;
      }
      delay = ORVANE_FIRST_RECONNECT_DELAY;
      KLOG_INFO(TARGET, "Connected to orvane server");
      auto stub = orvane::MarketService::NewStub(*channel);
      serve_connection(*stub);
    }
  }

 private:
  enum Event { Poll = 0, Stream = 1, Flush = 2 };

  // Subscribes and serves the connection until it fails or a stop is requested.
  void serve_connection(orvane::MarketService::Stub& stub) {
    UpdateStream stream(stub, mutex_, cv_);
    {
      std::unique_lock lock(mutex_);
      const bool answered =
          cv_.wait_until(lock, std::chrono::steady_clock::now() + settings_.limits.request_timeout,
                         [&] { return stream.answered() || stop_.stop_requested(); });
      if (stop_.stop_requested()) return;
      if (!answered) {
        KLOG_ERROR(
            TARGET, "Subscribe markets error: {}",
            format_status(grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded")));
        return;
      }
    }

    // Both timers tick at once first; ticks missed while busy come one after another.
    ClientClock::TimePoint next_poll = clock_.now();
    ClientClock::TimePoint next_flush = clock_.now();
    for (;;) {
      Event event;
      StreamBatch batch;
      {
        std::unique_lock lock(mutex_);
        for (;;) {
          if (stop_.stop_requested()) return;
          const auto now = clock_.now();
          const bool ready[3] = {now >= next_poll, stream.ready(),
                                 !buffer_.empty() && now >= next_flush};
          // Several ready events: the first found from a random start wins.
          const unsigned start = random_() % 3;
          std::optional<Event> found;
          for (unsigned i = 0; i < 3 && !found; ++i) {
            const unsigned e = (start + i) % 3;
            if (ready[e]) found = static_cast<Event>(e);
          }
          if (found) {
            event = *found;
            break;
          }
          clock_.wait_until(lock, cv_,
                            buffer_.empty() ? next_poll : std::min(next_poll, next_flush));
        }
        if (event == Stream) batch = stream.take(ORVANE_MAX_STREAM_BATCH);
      }

      switch (event) {
        case Poll:
          next_poll += ORVANE_POLL_INTERVAL;
          if (!poll(stub, next_flush)) return;
          break;
        case Flush:
          next_flush += ORVANE_FLUSH_INTERVAL;
          add_buffered_markets();
          break;
        case Stream: {
          if (batch.end == StreamBatch::End::Closed) {
            KLOG_WARN(TARGET, "Subscribe markets stream closed");
            return;
          }
          const bool failed = batch.end == StreamBatch::End::Failed;
          if (failed) {
            bool received_any;
            {
              std::lock_guard lock(mutex_);
              received_any = stream.received_any();
            }
            // Refused before any message: the subscription itself failed.
            if (!received_any) {
              KLOG_ERROR(TARGET, "Subscribe markets error: {}", format_status(batch.status));
              return;
            }
            KLOG_WARN(TARGET, "Subscribe markets stream error: {}", format_status(batch.status));
          }
          if (handle_subscribe_updates(batch.messages, buffer_)) {
            next_flush = clock_.now() + ORVANE_FLUSH_INTERVAL;
            add_buffered_markets();
          }
          if (failed) return;
          break;
        }
      }
    }
  }

  // Asks for the markets changed since the since-time; false when the call failed.
  bool poll(orvane::MarketService::Stub& stub, ClientClock::TimePoint& next_flush) {
    orvane::GetMarketsRequest request;
    if (since_) {
      request.mutable_routing_updated_after()->set_seconds(since_->seconds);
      request.mutable_routing_updated_after()->set_nanos(since_->nanos);
    }
    orvane::GetMarketsResponse reply;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + settings_.limits.request_timeout);
    {
      std::lock_guard lock(mutex_);
      if (stop_.stop_requested()) return false;
      active_call_ = &context;
    }
    const grpc::Status status = stub.GetMarkets(&context, request, &reply);
    {
      std::lock_guard lock(mutex_);
      active_call_ = nullptr;
    }
    if (!status.ok()) {
      KLOG_WARN(TARGET, "Failed to get markets: {}", format_status(status));
      return false;
    }
    // The newest time of this reply replaces the since-time, even when it is older.
    if (auto latest = latest_routing_update(reply)) since_ = latest;
    auto markets = convert_orvane_markets(std::move(reply));
    KLOG_INFO(TARGET, "Orvane get markets poll returned {} markets at {}", markets.size(),
              to_debug_string(since_));
    if (!markets.empty()) {
      drop_ghost_markets(std::move(markets), buffer_, clock_.wall_now());
      next_flush = clock_.now();
    }
    return true;
  }

  // Offers the buffer to the router; keeps what it did not add, or everything on an error.
  void add_buffered_markets() {
    auto not_added = add_markets_(buffer_);
    if (!not_added) {
      KLOG_WARN(TARGET, "Failed to add markets: {}", not_added.error().full_message());
      return;
    }
    buffer_ = *std::move(not_added);
  }

  OrvaneClientSettings settings_;
  std::optional<ServiceTimestamp> since_;
  std::vector<ServiceMarket> buffer_;
  AddMarkets add_markets_;
  ClientClock& clock_;
  std::stop_token stop_;
  std::minstd_rand random_;

  std::mutex mutex_;
  std::condition_variable cv_;
  grpc::ClientContext* active_call_ = nullptr;  // under mutex_
};

}  // namespace

void run_orvane_client(std::optional<OrvaneClientSettings> settings, AddMarkets add_markets,
                       ClientClock& clock, std::stop_token stop) {
  // No service address configured: nothing to connect to.
  if (!settings || settings->url.empty()) return;
  OrvaneClient(*std::move(settings), std::move(add_markets), clock, std::move(stop)).run();
}

void drop_ghost_markets(std::vector<ServiceMarket> new_markets, std::vector<ServiceMarket>& buffer,
                        std::chrono::system_clock::time_point now) {
  buffer.insert(buffer.end(), std::make_move_iterator(new_markets.begin()),
                std::make_move_iterator(new_markets.end()));
  const auto cutoff = now - ORVANE_GHOST_MARKET_AGE;
  std::vector<solana::Pubkey> dropped;
  std::erase_if(buffer, [&](const ServiceMarket& market) {
    return !is_recent_market(cutoff, market, dropped);
  });
  if (!dropped.empty()) KLOG_INFO(TARGET, "Dropped {} ghost markets", address_list(dropped));
}

bool is_recent_market(std::chrono::system_clock::time_point cutoff, const ServiceMarket& market,
                      std::vector<solana::Pubkey>& dropped) {
  const auto& time = market.routing_updated_at;
  if (!time) {
    KLOG_WARN(TARGET, "Market {} does not have routing_updated_at", market.pubkey);
    dropped.push_back(market.pubkey);
    return false;
  }
  // Nanoseconds since the epoch; outside the clock's 64-bit range the time cannot be compared.
  const __int128 nanos = static_cast<__int128>(time->seconds) * 1'000'000'000 + time->nanos;
  using SystemNanos = std::chrono::duration<std::int64_t, std::nano>;
  if (nanos < std::numeric_limits<std::int64_t>::min() ||
      nanos > std::numeric_limits<std::int64_t>::max()) {
    KLOG_WARN(TARGET, "Could not convert system time for {}: OutOfSystemRange({})", market.pubkey,
              to_debug_string(*time));
    dropped.push_back(market.pubkey);
    return false;
  }
  const std::chrono::time_point<std::chrono::system_clock, SystemNanos> updated{
      SystemNanos(static_cast<std::int64_t>(nanos))};
  if (updated < cutoff) {
    dropped.push_back(market.pubkey);
    return false;
  }
  return true;
}

}  // namespace kestrom::core
