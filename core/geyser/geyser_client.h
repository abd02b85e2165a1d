#pragma once
// The client side of the geyser service: the channel with the feed's settings and the requests
// a stream sends.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/geyser/geyser_config.h"

namespace grpc {
class Channel;
class ClientContext;
}  // namespace grpc

namespace geyser {
class SubscribeRequest;
}  // namespace geyser

namespace kestrom::core {

inline constexpr std::string_view GEYSER_CLIENT_LOG_TARGET = "kestrom_core::geyser_client";

// The largest update accepted: a 10 MiB account with room for the message around it.
inline constexpr int GEYSER_MAX_RECEIVE_MESSAGE_BYTES = 16 * 1024 * 1024;

inline constexpr std::string_view INVALID_GEYSER_CONFIGURATION =
    "Invalid configuration to connect to the yellowstone geyser server";

// A channel and the per-call settings. The network connection is made by the first call.
struct GeyserClient {
  std::shared_ptr<grpc::Channel> channel;
  std::optional<std::string> x_token;
  CompressionEncoding compression = CompressionEncoding::Gzip;

  // Sets the token header and the compression of a call.
  void prepare(grpc::ClientContext& context) const;
};

// Whether gRPC takes `value` as a header value: printable ASCII (0x20 to 0x7e) only. The library
// aborts the process on any other value, so it is checked before use.
bool is_valid_header_value(std::string_view value);

// Fails with INVALID_GEYSER_CONFIGURATION for an endpoint that is not an http or https URI with
// a host, or a token that cannot be a header value (the reason says which, never the token or
// the endpoint, which may carry a key). Start-up checks the options with it.
Result<void> check_geyser_client_settings(std::string_view endpoint,
                                          const std::optional<std::string>& x_token);

// Fails as check_geyser_client_settings does, or with INVALID_GEYSER_CONFIGURATION when the
// channel cannot be set up (such as unreadable trusted root certificates for https).
Result<GeyserClient> connect_geyser_client(std::string_view endpoint,
                                           const std::optional<std::string>& x_token,
                                           CompressionEncoding compression);

// The subscription request: the "client" account filter over `accounts` (base58, in order; left
// out when empty, since an empty filter matches every account) and the empty "client2" slot
// filter; nothing else.
geyser::SubscribeRequest build_subscribe_request(const std::vector<std::string>& accounts);

// The answer to server pings: only the ping, id 1.
geyser::SubscribeRequest ping_request();

}  // namespace kestrom::core
