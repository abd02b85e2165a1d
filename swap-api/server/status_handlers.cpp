#include "swap-api/server/status_handlers.h"

#include <vector>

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

}  // namespace kestrom::api
