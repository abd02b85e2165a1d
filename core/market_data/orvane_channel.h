#pragma once
// The connection to the market-data service, with the settings every caller of the service
// shares: a plain or TLS channel from the service URL, a connect time limit, a time limit per
// call, the largest decoded reply gRPC accepts, and replies compressed with gzip or not at all.
// Requests go uncompressed: they are a few bytes, and every server accepts them so.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/channel_arguments.h>

#include "base/error.h"
#include "core/market_data/orvane_settings.h"

namespace kestrom::core {

// The largest decoded reply: the largest limit gRPC C++ can express (2^31 - 1 bytes).
inline constexpr int ORVANE_MAX_DECODED_MESSAGE_BYTES = 2'147'483'647;

struct OrvaneEndpoint {
  std::string target;  // "dns:///host:port"
  bool secure = false;
};

// "http://host[:port]" or "https://host[:port]" (ports default to 80 and 443); the path is not
// used. Anything else fails with "invalid service URL".
Result<OrvaneEndpoint> orvane_endpoint_from_url(std::string_view url);

// The arguments of every service channel: the message limits given (-1: none), replies offered
// compressed with gzip or not at all, requests sent uncompressed, a connection of the channel's
// own, and no proxy.
grpc::ChannelArguments service_channel_arguments(int max_receive_message_bytes,
                                                 int max_send_message_bytes);

// A new channel to `url` (as orvane_endpoint_from_url reads it; TLS with the system's roots for
// https) with `args`; it connects on its first call. Fails on an unparsable URL or a TLS set-up
// error; the error texts never contain the URL.
Result<std::shared_ptr<grpc::Channel>> create_grpc_channel(std::string_view url,
                                                           const grpc::ChannelArguments& args);

// What a channel's state tells of its connection: none while it may still connect (idle or
// connecting), else ready or failed with the reason.
std::optional<Result<void>> connection_outcome(grpc_connectivity_state state);

// A new channel to `url` (as orvane_endpoint_from_url reads it; TLS with the system's roots for
// https) with `args`, once it is ready, waiting at most `connect_timeout`. Fails on an
// unparsable URL, a TLS set-up error, a refused or failed connection, or the time limit; the
// error texts never contain the URL.
Result<std::shared_ptr<grpc::Channel>> connect_grpc_channel(
    std::string_view url, const grpc::ChannelArguments& args,
    std::chrono::milliseconds connect_timeout);

// Builds the channel and waits until it is ready, at most the connect time limit. Fails on an
// unparsable URL, a TLS set-up error, a refused or failed connection, or the time limit. The
// error texts never contain the URL.
Result<std::shared_ptr<grpc::Channel>> connect_orvane(std::string_view url,
                                                      const OrvaneChannelLimits& limits);

// "CODE: message", the code in gRPC's upper-case names ("DEADLINE_EXCEEDED: Deadline Exceeded").
std::string format_status(const grpc::Status& status);

}  // namespace kestrom::core
