/*
 * Keeps a stream's client account list in step with subscription commands and resends the whole
 * subscribe request after each change. manage_account_subscriptions reads commands from the
 * broadcast receiver and hands each one to apply_subscription_command. That function edits
 * AccountFilters under its mutex and sends a request built from the full list through the sink.
 */
#include "core/geyser/subscription_manager.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/geyser/geyser_client.h"
#include "protos/geyser.pb.h"

namespace kestrom::core {

namespace {
constexpr std::string_view TARGET = GEYSER_CLIENT_LOG_TARGET;
}  // namespace

void remove_keys(std::vector<std::string>& accounts,
                 const std::unordered_set<solana::Pubkey>& keys) {
  // Entries that don't parse as base58 never match, so they stay in the list.
  std::erase_if(accounts, [&](const std::string& text) {
    auto key = solana::Pubkey::from_base58(text);
    return key && keys.contains(*key);
  });
}

void apply_subscription_command(const SubscriptionCommand& command, SubscribeRequestSink& sink,
                                AccountFilters& filters) {
  if (const auto* add = std::get_if<AddAccounts>(&command)) {
    // The lock is held through the send, so the request matches the list and another edit can't
    // slip in between building and sending it.
    std::lock_guard lock(filters.mutex);
    for (const auto& key : add->keys) filters.client.push_back(key.to_base58());
    const std::size_t length = filters.client.size();
    if (auto sent = sink.send(build_subscribe_request(filters.client)); sent) {
      KLOG_INFO(TARGET, "subscribed to new accounts, account filter length: {}", length);
    } else {
      KLOG_ERROR(TARGET, "error sending resubscribe request: {}", sent.error().full_message());
    }
    return;
  }
  const auto& remove = std::get<RemoveAccounts>(command);
  KLOG_INFO(TARGET, "Removing accounts from geyser: {}", remove.keys.size());
  // A set gives one lookup per entry; duplicate keys in the command collapse into one.
  const std::unordered_set<solana::Pubkey> keys(remove.keys.begin(), remove.keys.end());
  std::lock_guard lock(filters.mutex);
  const std::size_t before = filters.client.size();
  remove_keys(filters.client, keys);
  // Nothing was removed, for example because no key was present, so no request is sent.
  if (filters.client.size() == before) return;
  KLOG_INFO(TARGET, "removed {} accounts from geyser", before - filters.client.size());
  if (auto sent = sink.send(build_subscribe_request(filters.client)); sent) {
    KLOG_INFO(TARGET, "subscribed to new accounts");
  } else {
    KLOG_ERROR(TARGET, "error sending resubscribe request: {}", sent.error().full_message());
  }
}

void manage_account_subscriptions(SubscribeRequestSink& sink, AccountFilters& filters,
                                  SubscriptionCommandReceiver& receiver, std::stop_token stop) {
  for (;;) {
    auto received = receiver.receive(stop);
    // An empty result ends the manager; this is how the loop exits when `stop` is requested.
    if (!received) return;
    // The lost commands are not replayed, so their edits never reach this stream's list.
    if (!received->value) {
      KLOG_WARN(TARGET, "Subscription manager lagged behind, {} subscription commands lost",
                received->lagged);
      continue;
    }
    apply_subscription_command(*received->value, sink, filters);
  }
}

}  // namespace kestrom::core
