#include "swap-api/server/status_handlers.h"

#include <vector>

#include "core/router_error.h"
#include "swap-api/server/app_error.h"
#include "swap-api/server/route_table.h"
#include "swap-api/types/query_params.h"

namespace kestrom::api {

HttpAnswer get_version(std::string_view commit_hash) {
  return json_answer([&](json::Writer& out) {
    out.begin_object().member("commitHash", commit_hash).end_object();
  });
}

HttpAnswer get_markets(const core::Router& router) {
  std::vector<solana::Pubkey> markets;
  router.amm_key_to_amm_metadata_map->for_each(
      [&](const solana::Pubkey& key, const core::AmmMetadata&) { markets.push_back(key); });
  return markets_response_json(std::move(markets));
}

HttpAnswer get_program_id_to_label(const core::Router& router) {
  return json_answer([&](json::Writer& out) {
    out.begin_object();
    for (const auto& [program_id, label] : router.program_id_to_label) {
      out.member(program_id, label);
    }
    out.end_object();
  });
}

HttpAnswer get_indexed_route_map(const core::Router& router, std::string_view query) {
  Result<QueryParams> params = query_params_from_query(query);
  if (!params) return query_rejection(params.error());
  Result<std::optional<bool>> only_direct = optional_bool_query_param(*params, "onlyDirectRoutes");
  if (!only_direct) return app_error_into_response(only_direct.error());
  Result<std::optional<bool>> legacy = optional_bool_query_param(*params, "asLegacyTransaction");
  if (!legacy) return app_error_into_response(legacy.error());
  const std::shared_ptr<const core::IndexedRouteMaps> maps = router.indexed_route_maps;
  if (!maps) {
    return app_error_into_response(
        core::RouterError(core::RouterError::NotSupported{"Indexed route maps are disabled"}));
  }
  if (only_direct->value_or(false)) return indexed_route_map_response_json(maps->hop_1);
  if (legacy->value_or(false)) return indexed_route_map_response_json(maps->hop_2);
  return indexed_route_map_response_json(maps->hop_default);
}

}  // namespace kestrom::api
