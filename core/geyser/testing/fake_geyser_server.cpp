/*
 * Implements the loopback gRPC geyser double. Each Subscribe call, handled on a gRPC thread, makes
 * a shared Call and registers it in calls_ under mutex_. It then reads requests until the stream
 * ends, answering pings with pongs and replacing the recorded "client" list on any other request.
 * Test-side methods pick their targets or copy records under mutex_, then write outside it under
 * each call's write_mutex, so a handler's pong and a test's update never go out on one stream at
 * once. cv_ is notified after each change to a record so wait_for can re-check its predicate.
 */
#include "core/geyser/testing/fake_geyser_server.h"

#include <algorithm>

#include <fmt/format.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include "protos/geyser.grpc.pb.h"

namespace kestrom::testing {

// Held by shared_ptr so that a sender which copied it out of calls_ keeps it alive after the
// handler has returned.
struct FakeGeyserServer::Call {
  CallRecord record;
  grpc::ServerContext* context = nullptr;
  // Set to null when the handler ends, under write_mutex; send checks it there, so no write
  // reaches a finished stream.
  grpc::ServerReaderWriter<geyser::SubscribeUpdate, geyser::SubscribeRequest>* stream = nullptr;
  std::mutex write_mutex;  // one writer at a time; none once the handler has returned
  // Set by the first request that is not a ping; send_slot targets only calls where this is true.
  bool subscribed = false;
};

class FakeGeyserServer::Service final : public geyser::Geyser::Service {
 public:
  explicit Service(FakeGeyserServer& owner) : owner_(owner) {}

  grpc::Status Subscribe(grpc::ServerContext* context,
                         grpc::ServerReaderWriter<geyser::SubscribeUpdate,
                                                  geyser::SubscribeRequest>* stream) override {
    auto call = std::make_shared<Call>();
    call->context = context;
    call->stream = stream;
    const auto& metadata = context->client_metadata();
    if (auto it = metadata.find("x-token"); it != metadata.end()) {
      // The header value is copied into an owned string rather than kept as a view into the call's
      // metadata.
      call->record.x_token = std::string(it->second.data(), it->second.size());
    }
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.calls_.push_back(call);
    }
    // Wakes any wait_for so it can see the new call.
    owner_.cv_.notify_all();
    geyser::SubscribeRequest request;
    // Read returns false once the client finishes writing or the call is cancelled.
    while (stream->Read(&request)) {
      if (request.has_ping()) {
        geyser::SubscribeUpdate pong;
        pong.mutable_pong()->set_id(request.ping().id());
        // The pong is written under write_mutex only, not mutex_, so it cannot interleave with a
        // test's send on this stream.
        std::lock_guard write(call->write_mutex);
        stream->Write(pong);
      }
      {
        std::lock_guard lock(owner_.mutex_);
        // Every request is kept, pings included, in arrival order.
        call->record.requests.push_back(request);
        if (!request.has_ping()) {
          call->subscribed = true;
          // Cleared first, so a request without a "client" filter leaves an empty list rather than
          // the old one.
          call->record.client.clear();
          if (auto it = request.accounts().find("client"); it != request.accounts().end()) {
            call->record.client.assign(it->second.account().begin(), it->second.account().end());
          }
        }
      }
      owner_.cv_.notify_all();
    }
    {
      // Locks are taken as write_mutex, then mutex_. send and the send_* methods release mutex_
      // before taking write_mutex, so the two locks are never held in opposite orders.
      std::lock_guard write(call->write_mutex);
      std::lock_guard lock(owner_.mutex_);
      // Marked closed under mutex_, so the destructor and close never cancel through a context
      // whose handler has already returned.
      call->record.open = false;
      call->stream = nullptr;
    }
    owner_.cv_.notify_all();
    return grpc::Status::OK;
  }

 private:
  FakeGeyserServer& owner_;
};

FakeGeyserServer::FakeGeyserServer() : service_(std::make_unique<Service>(*this)) {
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port; BuildAndStart writes the chosen port into port_.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  // Raises the receive limit to 16 MiB.
  builder.SetMaxReceiveMessageSize(16 * 1024 * 1024);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
}

FakeGeyserServer::~FakeGeyserServer() {
  {
    std::lock_guard lock(mutex_);
    for (auto& call : calls_) {
      // Cancelling makes each blocked Read return false, so the handlers end instead of running
      // until the five-second shutdown deadline.
      if (call->record.open) call->context->TryCancel();
    }
  }
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
  server_->Wait();
}

std::string FakeGeyserServer::endpoint() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

// Copies the records under the lock, so the caller gets a snapshot that later requests do not
// change.
std::vector<FakeGeyserServer::CallRecord> FakeGeyserServer::calls() const {
  std::lock_guard lock(mutex_);
  std::vector<CallRecord> out;
  for (const auto& call : calls_) out.push_back(call->record);
  return out;
}

bool FakeGeyserServer::wait_for(const std::function<bool(const std::vector<CallRecord>&)>& ready,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate rebuilds the snapshot on every wake and runs with mutex_ held. Because
  // std::mutex is not recursive, ready must not call calls() or any other method that takes
  // mutex_.
  return cv_.wait_for(lock, timeout, [&] {
    std::vector<CallRecord> records;
    for (const auto& call : calls_) records.push_back(call->record);
    return ready(records);
  });
}

// The index follows the order in which calls arrived. The shared_ptr is copied out and mutex_
// released before writing, so a slow write does not block handlers recording requests. Returns
// false for an index out of range, a finished call, or a failed Write.
bool FakeGeyserServer::send(std::size_t index, const geyser::SubscribeUpdate& update) {
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(mutex_);
    if (index >= calls_.size()) return false;
    call = calls_[index];
  }
  std::lock_guard write(call->write_mutex);
  return call->stream != nullptr && call->stream->Write(update);
}

std::size_t FakeGeyserServer::send_account(const solana::Pubkey& key,
                                           const solana::Account& account, std::uint64_t slot,
                                           std::uint64_t write_version) {
  std::vector<std::size_t> targets;
  {
    std::lock_guard lock(mutex_);
    // Compared as base58 text because the recorded filters hold text.
    const std::string text = key.to_base58();
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      const auto& client = calls_[i]->record.client;
      if (calls_[i]->record.open && std::ranges::find(client, text) != client.end()) {
        targets.push_back(i);
      }
    }
  }
  // The lock is released before sending. A call that ends in between is caught by send's null
  // check and is not counted.
  std::size_t sent = 0;
  for (std::size_t i : targets) sent += send(i, account_update(key, account, slot, write_version));
  return sent;
}

std::size_t FakeGeyserServer::send_slot(std::uint64_t slot, int status) {
  std::vector<std::size_t> targets;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      // Filters are not looked at here: every open call that has sent a request other than a ping
      // gets the slot update.
      if (calls_[i]->record.open && calls_[i]->subscribed) targets.push_back(i);
    }
  }
  std::size_t sent = 0;
  for (std::size_t i : targets) sent += send(i, slot_update(slot, status));
  return sent;
}

void FakeGeyserServer::close(std::size_t index) {
  std::lock_guard lock(mutex_);
  // Cancels from the server side. The handler's Read then fails and the handler marks the call
  // closed.
  if (index < calls_.size() && calls_[index]->record.open) calls_[index]->context->TryCancel();
}

geyser::SubscribeUpdate FakeGeyserServer::account_update(const solana::Pubkey& key,
                                                         const solana::Account& account,
                                                         std::uint64_t slot,
                                                         std::uint64_t write_version) {
  geyser::SubscribeUpdate update;
  // Tagged with the filter name "client", the name the subscription requests use for accounts.
  update.add_filters("client");
  auto* info = update.mutable_account()->mutable_account();
  // The key and owner go out as raw bytes, not base58.
  info->set_pubkey(std::string(key.bytes().begin(), key.bytes().end()));
  info->set_lamports(account.lamports);
  info->set_owner(std::string(account.owner.bytes().begin(), account.owner.bytes().end()));
  info->set_executable(account.executable);
  info->set_rent_epoch(account.rent_epoch);
  info->set_data(std::string(account.data.begin(), account.data.end()));
  info->set_write_version(write_version);
  update.mutable_account()->set_slot(slot);
  return update;
}

geyser::SubscribeUpdate FakeGeyserServer::slot_update(std::uint64_t slot, int status) {
  geyser::SubscribeUpdate update;
  // Tagged "client2", a name distinct from the account filter.
  update.add_filters("client2");
  update.mutable_slot()->set_slot(slot);
  // The int is cast to SlotStatus without a range check.
  update.mutable_slot()->set_status(static_cast<geyser::SlotStatus>(status));
  return update;
}

geyser::SubscribeUpdate FakeGeyserServer::ping_update() {
  geyser::SubscribeUpdate update;
  // An update whose only content is an empty ping.
  update.mutable_ping();
  return update;
}

}  // namespace kestrom::testing
