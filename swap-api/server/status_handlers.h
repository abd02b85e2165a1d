#pragma once
// Handlers that read only the router record: the build's commit and the router's listings.

#include <string_view>

#include "core/router/router.h"
#include "swap-api/types/answers.h"

namespace kestrom::api {

// GET /version: {"commitHash": <commit>}.
HttpAnswer get_version(std::string_view commit_hash);

// GET /markets: the address of every pool with metadata, in the map's order.
HttpAnswer get_markets(const core::Router& router);

// GET /program-id-to-label: {"<program id>": "<label>", ...}, in the map's order.
HttpAnswer get_program_id_to_label(const core::Router& router);

// GET /indexed-route-map?onlyDirectRoutes&asLegacyTransaction: the only-direct-routes map, else
// the legacy-transaction map, else the default one, with cache-control max-age=300. The flags
// are read before the maps are looked at; without maps the answer is NotSupported.
HttpAnswer get_indexed_route_map(const core::Router& router, std::string_view query);

}  // namespace kestrom::api
