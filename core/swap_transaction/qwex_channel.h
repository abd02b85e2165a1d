#pragma once
// The connection to the real-time slippage service, with the settings every caller of the
// service shares: a new channel per call to the configured URL, messages up to 512 MiB each
// way, a deadline per call (sent to the service as its grpc-timeout), and the standard
// descriptions of gRPC status codes for the failure logs. gRPC C++ has no zstd: requests go
// uncompressed and answers are accepted uncompressed or gzip-compressed.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace grpc {
class Channel;
class ClientContext;
class Status;
}  // namespace grpc

namespace kestrom::core {

inline constexpr std::string_view QWEX_CLIENT_LOG_TARGET =
    "kestrom_core::swap_transaction::qwex_client";

// The largest message in each direction.
inline constexpr int QWEX_MAX_MESSAGE_BYTES = 536'870'912;

// How long opening a channel may take; the service's calls have deadlines of their own.
inline constexpr std::chrono::milliseconds QWEX_CONNECT_TIMEOUT{10'000};

// A new channel to the service at `url` ("http://host:port" or "https://host:port"), not yet
// connected: it connects on its first call or state query. Fails on an unparsable URL.
Result<std::shared_ptr<grpc::Channel>> create_qwex_channel(std::string_view url);

// A new channel to the service at `url` ("http://host:port" or "https://host:port"), once it is
// ready. Fails on an unparsable URL or a failed connection; the error texts hold no URL.
Result<std::shared_ptr<grpc::Channel>> connect_qwex(
    std::string_view url, std::chrono::milliseconds connect_timeout = QWEX_CONNECT_TIMEOUT);

// Sets the call's deadline to now + `deadline`.
void set_qwex_deadline(grpc::ClientContext& context, std::chrono::milliseconds deadline);

// The standard description of a gRPC status code ("The service is currently unavailable");
// "Unknown error" for a code outside the standard ones.
std::string_view grpc_code_description(int code);

// The description of the status's code, " : ", then its message.
std::string describe_status(const grpc::Status& status);

}  // namespace kestrom::core
