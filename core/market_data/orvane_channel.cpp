#include "core/market_data/orvane_channel.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <grpc/compression.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <boost/url/parse.hpp>

namespace kestrom::core {
namespace {

constexpr std::string_view kStatusCodeNames[] = {
    "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
    "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
    "DATA_LOSS", "UNAUTHENTICATED"};

// The system's trusted roots: the file that SSL_CERT_FILE names, else Debian's bundle.
Result<std::string> system_root_certificates() {
  const char* env = std::getenv("SSL_CERT_FILE");
  const std::string path = env && *env ? env : "/etc/ssl/certs/ca-certificates.crt";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) {
    return failf("TLS set-up error: cannot read the trusted root certificates at {}", path);
  }
  return text.str();
}

}  // namespace

grpc::ChannelArguments service_channel_arguments(int max_receive_message_bytes,
                                                 int max_send_message_bytes) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(max_receive_message_bytes);
  args.SetMaxSendMessageSize(max_send_message_bytes);
  // Offer gzip and identity for replies; send requests uncompressed.
  args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET,
              (1 << GRPC_COMPRESS_NONE) | (1 << GRPC_COMPRESS_GZIP));
  args.SetCompressionAlgorithm(GRPC_COMPRESS_NONE);
  // Every connection is its own: a rebuilt channel never inherits a failed one's state.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // Connect to the configured address itself, whatever proxy the environment names.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return args;
}

std::string format_status(const grpc::Status& status) {
  const auto code = static_cast<std::size_t>(status.error_code());
  const std::string_view name =
      code < std::size(kStatusCodeNames) ? kStatusCodeNames[code] : std::string_view("UNKNOWN");
  return fmt::format("{}: {}", name, status.error_message());
}

Result<OrvaneEndpoint> orvane_endpoint_from_url(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail("invalid service URL");
  const auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
    return fail("invalid service URL: the scheme must be http or https");
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) {
    return fail("invalid service URL: no host");
  }
  const bool secure = scheme == boost::urls::scheme::https;
  std::string port = parsed->has_port() ? std::string(parsed->port()) : (secure ? "443" : "80");
  if (port.empty()) port = secure ? "443" : "80";
  return OrvaneEndpoint{fmt::format("dns:///{}:{}", std::string_view(parsed->encoded_host()), port),
                        secure};
}

Result<std::shared_ptr<grpc::Channel>> create_grpc_channel(std::string_view url,
                                                           const grpc::ChannelArguments& args) {
  const auto endpoint = KESTROM_TRY(orvane_endpoint_from_url(url));
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (endpoint.secure) {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = KESTROM_TRY(system_root_certificates());
    credentials = grpc::SslCredentials(options);
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }
  return grpc::CreateCustomChannel(endpoint.target, credentials, args);
}

std::optional<Result<void>> connection_outcome(grpc_connectivity_state state) {
  switch (state) {
    case GRPC_CHANNEL_READY:
      return Result<void>{};
    case GRPC_CHANNEL_TRANSIENT_FAILURE:
      return fail("transport error: connection failed");
    case GRPC_CHANNEL_SHUTDOWN:
      return fail("transport error: channel shut down");
    case GRPC_CHANNEL_IDLE:
    case GRPC_CHANNEL_CONNECTING:
      break;
  }
  return std::nullopt;
}

Result<std::shared_ptr<grpc::Channel>> connect_grpc_channel(
    std::string_view url, const grpc::ChannelArguments& args,
    std::chrono::milliseconds connect_timeout) {
  auto channel = KESTROM_TRY(create_grpc_channel(url, args));
  const auto deadline = std::chrono::system_clock::now() + connect_timeout;
  for (auto state = channel->GetState(true);; state = channel->GetState(true)) {
    if (std::optional<Result<void>> outcome = connection_outcome(state)) {
      if (!*outcome) return fail(std::move(*outcome).error());
      return channel;
    }
    if (!channel->WaitForStateChange(state, deadline)) {
      return failf("transport error: not connected within {} ms", connect_timeout.count());
    }
  }
}

Result<std::shared_ptr<grpc::Channel>> connect_orvane(std::string_view url,
                                                      const OrvaneChannelLimits& limits) {
  return connect_grpc_channel(url, service_channel_arguments(ORVANE_MAX_DECODED_MESSAGE_BYTES, -1),
                              limits.connect_timeout);
}

}  // namespace kestrom::core
