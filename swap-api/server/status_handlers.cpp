/*
 * Implements the status and listing HTTP handlers over a core::Router record passed in by value or
 * reference for each request. Each handler that takes a query parses it first: an unreadable query
 * goes to query_rejection, and a bad typed value goes to app_error_into_response, before any
 * router map is touched. The blockhash handlers share cached_blockhash, which reads the provider's
 * map behind an asynchronous read lock. get_market likewise awaits the lookup-table cache lock, so
 * these coroutines suspend, rather than block a thread, while a writer holds either lock.
 */
#include "swap-api/server/status_handlers.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async_rw_lock.h"
#include "core/router/address_lookup_table_cache.h"
#include "core/router/health.h"
#include "core/router_error.h"
#include "core/swap_transaction/blockhash_provider.h"
#include "swap-api/server/app_error.h"
#include "swap-api/server/route_table.h"
#include "swap-api/types/blockhash_request.h"
#include "swap-api/types/query_params.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

namespace {

// Finds the cached blockhash that fits slots_to_expiry. With no provider, or a provider without a
// map, it searches an empty map so find_blockhash answers exactly as for an empty cache, which the
// test sees as "Missing latest blockhash".
boost::asio::awaitable<Result<core::BlockhashWithMetadata>> cached_blockhash(
    const core::Router& router, std::optional<std::uint8_t> slots_to_expiry) {
  if (!router.blockhash_provider || !router.blockhash_provider->map) {
    co_return core::find_blockhash({}, slots_to_expiry);
  }
  // The read guard lives until the coroutine returns, so find_blockhash scans the map while
  // writers are kept out.
  const auto map = co_await router.blockhash_provider->map->read();
  co_return core::find_blockhash(*map, slots_to_expiry);
}

}  // namespace

boost::asio::awaitable<HttpAnswer> get_health(core::Router router) {
  // The health check runs before any lock is awaited, so a failed check answers at once without
  // touching the blockhash cache.
  if (!core::is_router_healthy(router)) {
    co_return app_error_into_response(Error("Thread pool is fully occupied"));
  }
  // std::nullopt imposes no expiry limit, which selects the newest cached blockhash.
  Result<core::BlockhashWithMetadata> blockhash = co_await cached_blockhash(router, std::nullopt);
  if (!blockhash) co_return app_error_into_response(blockhash.error());
  HealthResponse response;
  response.latest_blockhash_with_metadata = core::timestamped_text(*blockhash);
  // Reports only streams that are both counted and backed by a slot entry; for example, a count of
  // 4 with 3 slot entries reports 3.
  const std::size_t streams =
      std::min<std::size_t>(router.geyser_stream_count, router.geyser_stream_slots->size());
  for (std::size_t i = 0; i < streams; ++i) {
    // Each slot is loaded on its own, so the reported slots are not one consistent snapshot across
    // streams.
    response.geyser_slots.push_back((*router.geyser_stream_slots)[i].load());
  }
  response.context_slot = router.amm_key_to_amm_map->context_slot();
  co_return health_response_json(std::move(response));
}

boost::asio::awaitable<HttpAnswer> get_blockhash(core::Router router, std::string query) {
  // Parsing happens before any lock is awaited, so a malformed query never waits on a writer.
  Result<BlockhashRequest> request = blockhash_request_from_query(query);
  if (!request) co_return query_rejection(request.error());
  Result<core::BlockhashWithMetadata> blockhash =
      co_await cached_blockhash(router, request->slots_to_expiry);
  if (!blockhash) co_return app_error_into_response(blockhash.error());
  co_return blockhash_response_json(*blockhash);
}

// Echoes the commit text unchanged as the only member of a JSON object.
HttpAnswer get_version(std::string_view commit_hash) {
  return json_answer([&](json::Writer& out) {
    out.begin_object().member("commitHash", commit_hash).end_object();
  });
}

HttpAnswer get_markets(const core::Router& router) {
  std::vector<solana::Pubkey> markets;
  // Walks the metadata map, not the AMM map, so a pool that has no metadata entry is left out of
  // the list.
  router.amm_key_to_amm_metadata_map->for_each(
      [&](const solana::Pubkey& key, const core::AmmMetadata&) { markets.push_back(key); });
  return markets_response_json(std::move(markets));
}

HttpAnswer get_program_id_to_label(const core::Router& router) {
  return json_answer([&](json::Writer& out) {
    out.begin_object();
    // Writes one member per entry, in the container's iteration order.
    for (const auto& [program_id, label] : router.program_id_to_label) {
      out.member(program_id, label);
    }
    out.end_object();
  });
}

HttpAnswer get_tokens(const core::Router& router) {
  // tokens_helper returns a hash set, so every mint appears once and the array order is
  // unspecified.
  const std::unordered_set<std::string> tokens = core::tokens_helper(router);
  return json_answer([&](json::Writer& out) {
    out.begin_array();
    for (const std::string& token : tokens) out.value(token);
    out.end_array();
  });
}

HttpAnswer get_token(const core::Router& router, std::string_view query) {
  Result<QueryParams> params = query_params_from_query(query);
  if (!params) return query_rejection(params.error());
  Result<Pubkey> mint = required_pubkey_query_param(*params, "address");
  if (!mint) return app_error_into_response(mint.error());
  // Tradable as the quote path sees it: the mint reaches at least one other mint.
  const core::TokenRouteSegments::Neighbours neighbours =
      router.token_route_segments->neighbours(*mint);
  // A null neighbours result and an empty neighbour list both give false.
  const bool tradable = neighbours && !neighbours->empty();
  return json_answer(
      [&](json::Writer& out) { out.begin_object().member("tradable", tradable).end_object(); });
}

boost::asio::awaitable<HttpAnswer> get_market(core::Router router, std::string query) {
  Result<QueryParams> params = query_params_from_query(query);
  if (!params) co_return query_rejection(params.error());
  Result<Pubkey> address = required_pubkey_query_param(*params, "address");
  if (!address) co_return app_error_into_response(address.error());
  MarketResponse response;
  // The callback copies label, program id and reserve mints into the response; the returned flag
  // says whether the address was present.
  const bool found = router.amm_key_to_amm_map->map.read(*address, [&](const amm::SharedAmm& pool) {
    response.label = std::string(pool->label());
    response.program_id = pool->program_id();
    response.mints = pool->get_reserve_mints();
  });
  // An unknown address answers before the lookup-table lock or the metadata are consulted.
  if (!found) {
    co_return app_error_into_response(
        core::RouterError(core::RouterError::MarketNotFound{*address}));
  }
  // With no cache, or a cache that lacks this market, the lookup-table address stays unset, and
  // the test sees null for it.
  if (router.address_lookup_table_cache) {
    const auto cache = co_await router.address_lookup_table_cache->read();
    const auto it = cache->market_to_lookup_table.find(*address);
    if (it != cache->market_to_lookup_table.end())
      response.address_lookup_table_address = it->second;
  }
  // A pool held in the AMM map may have no metadata, and then routing group and accounts length
  // stay unset.
  if (std::optional<core::AmmMetadata> metadata =
          router.amm_key_to_amm_metadata_map->get(*address)) {
    response.routing_group = metadata->routing_group;
    response.accounts_len = metadata->swap_accounts_len;
  }
  co_return market_response_json(std::move(response));
}

HttpAnswer get_indexed_route_map(const core::Router& router, std::string_view query) {
  Result<QueryParams> params = query_params_from_query(query);
  if (!params) return query_rejection(params.error());
  // Both flags are parsed before the maps are checked, so a bad flag answers 500 even when the
  // maps are disabled.
  Result<std::optional<bool>> only_direct = optional_bool_query_param(*params, "onlyDirectRoutes");
  if (!only_direct) return app_error_into_response(only_direct.error());
  Result<std::optional<bool>> legacy = optional_bool_query_param(*params, "asLegacyTransaction");
  if (!legacy) return app_error_into_response(legacy.error());
  // The local copy of the shared pointer keeps the maps alive for the whole answer, even if the
  // router's pointer is replaced meanwhile.
  const std::shared_ptr<const core::IndexedRouteMaps> maps = router.indexed_route_maps;
  if (!maps) {
    return app_error_into_response(
        core::RouterError(core::RouterError::NotSupported{"Indexed route maps are disabled"}));
  }
  // onlyDirectRoutes takes priority: both flags true gives hop_1, legacy alone gives hop_2, and
  // absent or false flags give hop_default.
  if (only_direct->value_or(false)) return indexed_route_map_response_json(maps->hop_1);
  if (legacy->value_or(false)) return indexed_route_map_response_json(maps->hop_2);
  return indexed_route_map_response_json(maps->hop_default);
}

}  // namespace kestrom::api
