#pragma once
// The market-data client: a long-running task that keeps the router's market set current. It
// holds one connection to the market-data service, reads its stream of new markets, polls the
// market list every 10 s for markets changed since the newest routing-update time it has seen,
// and offers the markets it has collected to the router's add-markets operation until the
// router takes them. Failed connection attempts are retried after 2 s, 4 s, 8 s and then 10 s;
// any failure once connected rebuilds the connection at once. Buffered markets, the since-time
// and the back-off outlive connections.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/market_data/client_clock.h"
#include "core/market_data/orvane_settings.h"
#include "core/market_data/service_market.h"
#include "solana/pubkey.h"

namespace kestrom::core {

inline constexpr std::string_view ORVANE_CLIENT_LOG_TARGET = "kestrom_core::orvane_client";

inline constexpr std::chrono::seconds ORVANE_POLL_INTERVAL{10};
inline constexpr std::chrono::milliseconds ORVANE_FLUSH_INTERVAL{500};
inline constexpr std::size_t ORVANE_MAX_STREAM_BATCH = 10'000;
// Buffered markets last updated longer ago than this are dropped when a poll brings markets.
inline constexpr std::chrono::seconds ORVANE_GHOST_MARKET_AGE{600};
inline constexpr std::chrono::seconds ORVANE_FIRST_RECONNECT_DELAY{1};
inline constexpr std::chrono::seconds ORVANE_MAX_RECONNECT_DELAY{10};

// The router's add-markets operation: takes the markets offered and returns those it did not
// add this time (kept and offered again), or an error (the whole offer is kept).
using AddMarkets = std::function<Result<std::vector<ServiceMarket>>(std::vector<ServiceMarket>)>;

// Runs until `stop` is requested. Without settings or without a service URL it returns at once,
// before connecting.
void run_orvane_client(std::optional<OrvaneClientSettings> settings, AddMarkets add_markets,
                       ClientClock& clock, std::stop_token stop);

// Appends `new_markets` to `buffer`, then keeps only the buffered markets updated at or after
// `now` minus the ghost age, logging the addresses of those dropped.
void drop_ghost_markets(std::vector<ServiceMarket> new_markets, std::vector<ServiceMarket>& buffer,
                        std::chrono::system_clock::time_point now);

// Whether `market` was updated at or after `cutoff`. A market without an update time, or with one
// outside the clock's range, is logged; every rejected market's address goes to `dropped`.
bool is_recent_market(std::chrono::system_clock::time_point cutoff, const ServiceMarket& market,
                      std::vector<solana::Pubkey>& dropped);

}  // namespace kestrom::core
