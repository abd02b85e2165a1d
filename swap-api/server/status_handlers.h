#pragma once
// The status, listing and market inspection handlers: they read the router record (its maps,
// counters and caches) and never quote. The handlers that read a cache behind an asynchronous
// lock are coroutines: they wait for the lock without holding a thread.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/router/router.h"
#include "swap-api/types/answers.h"

namespace kestrom::api {

// GET /version: {"commitHash": <commit>}.
HttpAnswer get_version(std::string_view commit_hash);

// GET /health: 500 "Thread pool is fully occupied" when the router's health check fails (no
// blockhash lookup then); else the newest cached blockhash (500 "Missing latest blockhash" when
// there is none) in its text form, the geyser streams' slots and the context slot.
boost::asio::awaitable<HttpAnswer> get_health(core::Router router);

// GET /blockhash?slotsToExpiry=n: the cached blockhash that fits n (0 to 118), the newest without
// n. An unreadable query answers plain-text 400; n above 118 answers 500 "Slots to expiry is too
// large".
boost::asio::awaitable<HttpAnswer> get_blockhash(core::Router router, std::string query);

// GET /markets: the address of every pool with metadata, in the map's order.
HttpAnswer get_markets(const core::Router& router);

// GET /program-id-to-label: {"<program id>": "<label>", ...}, in the map's order.
HttpAnswer get_program_id_to_label(const core::Router& router);

// GET /tokens: the base58 text of every tradable mint, each once.
HttpAnswer get_tokens(const core::Router& router);

// GET /token?address=<mint>: {"tradable": whether the mint has a pool to trade through}.
HttpAnswer get_token(const core::Router& router, std::string_view query);

// GET /market?address=<pool>: the pool's label, program id, reserve mints, routing group, lookup
// table address and accounts length; MarketNotFound (400) for an address the router does not hold.
boost::asio::awaitable<HttpAnswer> get_market(core::Router router, std::string query);

// GET /indexed-route-map?onlyDirectRoutes&asLegacyTransaction: the only-direct-routes map, else
// the legacy-transaction map, else the default one, with cache-control max-age=300. The flags
// are read before the maps are looked at; without maps the answer is NotSupported.
HttpAnswer get_indexed_route_map(const core::Router& router, std::string_view query);

}  // namespace kestrom::api
