#pragma once
// Hot addition of one market while the server runs: the checks that it may be added, the pool
// built from its account, the accounts the pool reads fetched, and one update. A market that
// fails for a passing reason comes back to be offered again; a stake-pool market or one of an
// unsupported program is dropped for good.

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/batched_accounts.h"
#include "core/market_data/service_market.h"

namespace kestrom::core {

inline constexpr std::string_view ADD_MARKET_LOG_TARGET = "kestrom_core::add_market";

struct AddMarketOutcome {
  // The market whose pool was built and updated (with `pool` and `accounts`).
  std::optional<ServiceMarket> added;
  // The market to offer again later.
  std::optional<ServiceMarket> retry;
  amm::AmmPtr pool;
  // The accounts fetched for the pool, and the slot they were read at.
  std::optional<amm::AccountMap> accounts;
  std::uint64_t accounts_slot = 0;
};

// Never fails as a whole: every failure is logged and ends in `retry` or, for a stake-pool
// market or an unsupported owner, in neither. `context_slot` is the slot the caller fetched
// `market_account` at (for the log). `rpc` must outlive the returned task.
boost::asio::awaitable<AddMarketOutcome> add_market(ServiceMarket market,
                                                    std::optional<solana::Account> market_account,
                                                    std::uint64_t context_slot,
                                                    BatchedAccountFetcher& rpc,
                                                    amm::AmmContext context);

}  // namespace kestrom::core
