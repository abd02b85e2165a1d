#pragma once
// Changes to the set of accounts the geyser feed covers, broadcast to every stream's
// subscription manager and to the new-account fetch.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "base/channels.h"
#include "solana/pubkey.h"

namespace kestrom::core {

struct AddAccounts {
  std::vector<solana::Pubkey> keys;
};
struct RemoveAccounts {
  std::vector<solana::Pubkey> keys;
};
using SubscriptionCommand = std::variant<AddAccounts, RemoveAccounts>;

inline constexpr std::size_t SUBSCRIPTION_CHANNEL_CAPACITY = 100;

using SubscriptionCommandSender = BroadcastChannel<SubscriptionCommand>::Sender;
using SubscriptionCommandReceiver = BroadcastChannel<SubscriptionCommand>::Receiver;

// "AddAccounts([k1, k2])", "RemoveAccounts([])": the keys in base58.
std::string debug_text(const SubscriptionCommand& command);

}  // namespace kestrom::core
