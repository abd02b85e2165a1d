#pragma once
// The RPC access that background tasks of the engine need: fetching many accounts in batches.
// The RPC client implements it; tests fake it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::core {

struct BatchedAccounts {
  // Only the keys that have an account.
  std::unordered_map<solana::Pubkey, solana::Account> accounts;
  // The highest context slot among the responses.
  std::uint64_t context_slot = 0;
};

class BatchedAccountFetcher {
 public:
  // The pause after each batch when none is given.
  static constexpr std::chrono::milliseconds DEFAULT_BATCH_PAUSE{500};

  virtual ~BatchedAccountFetcher() = default;

  // Fetches `keys` batch after batch of `batch_size` keys, pausing after each batch; the first
  // failing batch fails the whole call.
  virtual boost::asio::awaitable<Result<BatchedAccounts>> get_multiple_accounts_batched(
      std::vector<solana::Pubkey> keys, std::size_t batch_size,
      std::optional<std::chrono::milliseconds> pause) = 0;
};

}  // namespace kestrom::core
