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

}  // namespace kestrom::api
