#pragma once
// Keeping the router's pool set in step with the market-data service while the server runs.
// Markets with a routing group become pools (built, fetched and updated, then published in
// every map); known markets get their routing group refreshed; markets of group 0 are removed.
// One change runs at a time; quotes and update passes keep reading throughout, each map change
// being a single insert or delete, published metadata first and account data last.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/retry.h"
#include "core/market_data/service_market.h"
#include "core/quoters/dexes_selection.h"
#include "core/router/router.h"

namespace kestrom::core {

// Adds and removes `markets`; returns the markets to offer again later (a missing account, a
// failed build, fetch or update). A failed account fetch, or a failed load of the mints and
// lookup tables, fails the call with nothing changed and no market removed. Needs the router's
// RPC client, account map and lookup-table cache.
// `clock` paces the fetches' retries.
boost::asio::awaitable<Result<std::vector<ServiceMarket>>> add_markets(
    const Router& router, std::vector<ServiceMarket> markets,
    RetryClock& clock = RetryClock::real());

// Keeps, in order, the markets whose owner passes `selection`, and appends the key of each other
// one to `excluded`.
void retain_markets(std::vector<ServiceMarket>& markets, const DexesSelection<Pubkey>& selection,
                    std::vector<Pubkey>& excluded);

// Removes the pools of `markets` from every map, in the order readers depend on: route segments,
// account indexes, metadata, pools. Accounts still read by another pool stay indexed; account
// data, mints and lookup tables stay. Unknown markets are warned about and skipped.
boost::asio::awaitable<void> remove_markets(const Router& router,
                                            const std::vector<ServiceMarket>& markets);

}  // namespace kestrom::core
