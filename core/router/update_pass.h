#pragma once
// Keeping the pools in step with the chain. A pass fetches every account any pool reads (and the
// Clock sysvar), stores the accounts that changed in the router's account map and updates exactly
// the pools that read a changed account, each once. The streamed-update path runs the same pool
// step for the accounts its stream changed.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/batched_accounts.h"
#include "core/router/router.h"
#include "solana/pubkey.h"

namespace kestrom::core {

// Accounts are fetched in batches of this many keys, with this pause after each batch.
inline constexpr std::size_t UPDATE_PASS_BATCH_SIZE = 5'000;
inline constexpr std::chrono::milliseconds UPDATE_PASS_BATCH_PAUSE{250};

// What one pool step did.
struct AmmUpdateStats {
  // Pool keys found for the changed accounts (a pool removed meanwhile is counted, not updated).
  std::size_t mutated_amms = 0;
  std::size_t update_error_count = 0;
};

// The pool step: applies the Clock sysvar when it is among `changed_keys` (before any pool), then
// updates once each pool that reads a changed account, against the account map under its read
// lock. A failing update is counted and logged at warn; the pool keeps the state its update left.
// Accounts that pools with changing accounts start to read are linked in both account indexes and
// returned, each the first time its pool lists it. Finally `slot` is recorded as context slot.
// Needs `router.key_to_account_map`.
boost::asio::awaitable<std::vector<solana::Pubkey>> update_amms_from_account_keys(
    const Router& router, std::span<const solana::Pubkey> changed_keys, std::uint64_t slot,
    AmmUpdateStats* stats = nullptr);

// One update pass through `fetcher`. With `only_missing` only the accounts the account map does
// not hold yet are fetched; the Clock sysvar is fetched on every pass. A failed fetch fails the
// pass with nothing written. Accounts the fetch does not return keep their old entries.
boost::asio::awaitable<Result<void>> router_update_amms(const Router& router, bool only_missing,
                                                        BatchedAccountFetcher& fetcher,
                                                        AmmUpdateStats* stats = nullptr);

// One update pass through the router's RPC client.
boost::asio::awaitable<Result<void>> router_update_amms(const Router& router, bool only_missing);

// The pause between poll passes when the router sets none.
inline constexpr std::uint64_t DEFAULT_SNAPSHOT_POLL_INTERVAL_MS = 200;

// Polls for ever: a full pass, then the router's pause (from the end of one pass to the start of
// the next). A failed pass logs "Error updating router: <error>" and ends the process at once with
// status 1, since the pools would otherwise quote on ever older state. Cancelling the loop (the
// background work stopping) ends it without ending the process.
boost::asio::awaitable<void> run_poll_loop(const Router& router, BatchedAccountFetcher& fetcher);
boost::asio::awaitable<void> run_poll_loop(const Router& router);

}  // namespace kestrom::core
