#pragma once
// An account fetcher whose n-th call fails with "RPC client error" and whose other calls go to
// another fetcher. Header-only; used by tests only.

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/batched_accounts.h"

namespace kestrom::testing {

class FailingFetcher final : public core::BatchedAccountFetcher {
 public:
  FailingFetcher(core::BatchedAccountFetcher& inner, int failing_call)
      : inner_(inner), failing_call_(failing_call) {}

  boost::asio::awaitable<Result<core::BatchedAccounts>> get_multiple_accounts_batched(
      std::vector<solana::Pubkey> keys, std::size_t batch_size,
      std::optional<std::chrono::milliseconds> pause) override {
    if (++calls_ == failing_call_) co_return fail("RPC client error");
    co_return co_await inner_.get_multiple_accounts_batched(std::move(keys), batch_size, pause);
  }

 private:
  core::BatchedAccountFetcher& inner_;
  int failing_call_;
  int calls_ = 0;
};

}  // namespace kestrom::testing
