#pragma once
// The option values turned into the router's construction settings: the market source, the
// geyser subscription settings and the program-id and mint sets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/amms/loader.h"
#include "core/geyser/geyser_config.h"
#include "core/quoters/dexes_selection.h"
#include "swap-api/startup/config.h"

namespace kestrom::api {

// The market source of the mode, at `market_cache`. This build knows no default address, so
// every mode needs `market_cache` ("Market mode file but no market cache path specified", and
// likewise for orvane and remote). The text is taken unchanged. Logs "Using market cache kind: "
// with the source's debug text on success.
Result<core::MarketCacheKind> resolve_market_cache_kind(std::optional<std::string> market_cache,
                                                        MarketMode mode);

// `Remote { url: "https://host" }`, `File { path: "markets.json" }`, `Orvane { url: ... }`; an
// address is shown without credentials, path or query, which may carry keys.
std::string debug_text(const core::MarketCacheKind& kind);

// An address reduced to its scheme, host and port.
std::string url_without_path(std::string_view url);

using core::CompressionEncoding;
using core::YellowstoneGrpcConfig;

// None without an endpoint (nothing else is looked at then); with one, the compression must be
// exactly "gzip" or "zstd" ("Invalid Yellowstone Grpc compression encoding: " and the text), the
// endpoint an http or https address and the x-token a valid header value ("Invalid configuration
// to connect to the yellowstone geyser server: " and which of them is not).
Result<std::optional<YellowstoneGrpcConfig>> yellowstone_grpc_config(const Config& config);

// None when the option was not given; otherwise every text as a base58 public key, the first
// that fails ending it with `Invalid <option> entry "<text>"` and the key's parse error
// (`Invalid --dex-program-ids entry "x": Parse error: WrongSize`). Duplicates collapse.
Result<std::optional<core::ProgramIdSet>> program_id_set(
    std::string_view option, const std::optional<std::vector<std::string>>& texts);

}  // namespace kestrom::api
