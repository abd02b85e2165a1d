#pragma once
// The subscription manager of one open geyser stream: applies every subscription command to the
// stream's "client" account list and sends the whole subscription request again, which replaces
// the stream's filters on the server.

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/geyser/subscription_command.h"
#include "solana/pubkey.h"

namespace geyser {
class SubscribeRequest;
}  // namespace geyser

namespace kestrom::core {

// Where a stream's requests go. Sends are serialised by the sink itself, so a manager's request
// and the stream's ping answer never interleave on the wire.
class SubscribeRequestSink {
 public:
  virtual ~SubscribeRequestSink() = default;
  virtual Result<void> send(const geyser::SubscribeRequest& request) = 0;
};

// A stream's "client" account list (base58 keys). It outlives the stream's connections, so the
// edits of one connection's manager are part of the next connection's request.
struct AccountFilters {
  std::mutex mutex;
  std::vector<std::string> client;
};

// Removes every entry of `accounts` naming a key of `keys`.
void remove_keys(std::vector<std::string>& accounts,
                 const std::unordered_set<solana::Pubkey>& keys);

// Applies one command: AddAccounts appends its keys (duplicates kept) and sends the request;
// RemoveAccounts removes every entry naming one of its keys and sends the request only when the
// list changed. The filter lock is held across the send. A failed send is logged; the edit stays.
void apply_subscription_command(const SubscriptionCommand& command, SubscribeRequestSink& sink,
                                AccountFilters& filters);

// Applies the commands `receiver` gets until `stop` is requested. A receiver that fell behind
// logs how many commands it lost and goes on with the newest ones.
void manage_account_subscriptions(SubscribeRequestSink& sink, AccountFilters& filters,
                                  SubscriptionCommandReceiver& receiver, std::stop_token stop);

}  // namespace kestrom::core
