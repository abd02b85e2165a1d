#pragma once
// The settings of the geyser account feed, as the options give them.

#include <optional>
#include <string>

namespace kestrom::core {

enum class CompressionEncoding { Gzip, Zstd };

struct YellowstoneGrpcConfig {
  std::string endpoint;                // "http[s]://host[:port]"
  std::optional<std::string> x_token;  // sent as the "x-token" header; never logged
  bool enable_ping = false;            // answer the server's pings
  // gzip compresses requests and accepts gzip replies. The gRPC library has no zstd codec, so a
  // zstd setting sends requests uncompressed (start-up warns once).
  CompressionEncoding compression_encoding = CompressionEncoding::Gzip;
};

}  // namespace kestrom::core
