#include "swap-api/startup/option_interpretation.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/geyser/geyser_client.h"
#include "json/error.h"

namespace kestrom::api {

namespace {
constexpr std::string_view TARGET = "kestrom_swap_api";
}  // namespace

std::string url_without_path(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t host_start = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto end = url.find_first_of("/?#", host_start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(host_start, end - host_start);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return fmt::format("{}{}", url.substr(0, host_start), authority);
}

std::string debug_text(const core::MarketCacheKind& kind) {
  return std::visit(
      [](const auto& source) -> std::string {
        using T = std::decay_t<decltype(source)>;
        if constexpr (std::is_same_v<T, core::MarketCacheKind::File>) {
          return fmt::format("File {{ path: {} }}", json::debug_quoted(source.path.string()));
        } else if constexpr (std::is_same_v<T, core::MarketCacheKind::Remote>) {
          return fmt::format("Remote {{ url: {} }}",
                             json::debug_quoted(url_without_path(source.url)));
        } else {
          return fmt::format("Orvane {{ url: {} }}",
                             json::debug_quoted(url_without_path(source.url)));
        }
      },
      kind.source);
}

Result<core::MarketCacheKind> resolve_market_cache_kind(std::optional<std::string> market_cache,
                                                        MarketMode mode) {
  core::MarketCacheKind kind;
  switch (mode) {
    case MarketMode::File:
      if (!market_cache) return fail("Market mode file but no market cache path specified");
      kind.source = core::MarketCacheKind::File{*market_cache};
      break;
    case MarketMode::Remote:
      if (!market_cache) return fail("Market mode remote but no market cache address specified");
      kind.source = core::MarketCacheKind::Remote{*market_cache};
      break;
    case MarketMode::Orvane:
      if (!market_cache) return fail("Market mode orvane but no market cache address specified");
      kind.source = core::MarketCacheKind::Orvane{*market_cache};
      break;
  }
  KLOG_INFO(TARGET, "Using market cache kind: {}", debug_text(kind));
  return kind;
}

Result<std::optional<YellowstoneGrpcConfig>> yellowstone_grpc_config(const Config& config) {
  if (!config.yellowstone_grpc_endpoint) return std::optional<YellowstoneGrpcConfig>{};
  YellowstoneGrpcConfig out;
  const std::string& encoding = config.yellowstone_grpc_compression_encoding;
  if (encoding == "gzip") {
    out.compression_encoding = CompressionEncoding::Gzip;
  } else if (encoding == "zstd") {
    out.compression_encoding = CompressionEncoding::Zstd;
  } else {
    return failf("Invalid Yellowstone Grpc compression encoding: {}", encoding);
  }
  // The streams would otherwise find out one by one, and never retry.
  KESTROM_TRY(core::check_geyser_client_settings(*config.yellowstone_grpc_endpoint,
                                                 config.yellowstone_grpc_x_token));
  out.endpoint = *config.yellowstone_grpc_endpoint;
  out.x_token = config.yellowstone_grpc_x_token;
  out.enable_ping = config.yellowstone_grpc_enable_ping;
  return std::optional<YellowstoneGrpcConfig>(std::move(out));
}

Result<std::optional<core::ProgramIdSet>> program_id_set(
    std::string_view option, const std::optional<std::vector<std::string>>& texts) {
  if (!texts) return std::optional<core::ProgramIdSet>{};
  core::ProgramIdSet set;
  set.reserve(texts->size());
  for (const auto& text : *texts) {
    auto key = solana::Pubkey::parse(text);
    if (!key)
      return fail(key.error().context(fmt::format("Invalid {} entry \"{}\"", option, text)));
    set.insert(*key);
  }
  return std::optional<core::ProgramIdSet>(std::move(set));
}

}  // namespace kestrom::api
