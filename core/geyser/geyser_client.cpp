/*
 * Sets up the geyser gRPC client. check_geyser_client_settings validates the endpoint and token
 * first. connect_geyser_client then builds a channel with the service's receive limit, and prepare
 * puts the token header and compression on each call. The file also builds the two requests a
 * subscription stream writes: the initial filter request and the ping answer.
 */
#include "core/geyser/geyser_client.h"

#include <grpc/compression.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>

#include "core/market_data/orvane_channel.h"
#include "protos/geyser.pb.h"

namespace kestrom::core {
namespace {

// Puts `cause` under the fixed INVALID_GEYSER_CONFIGURATION text, so the top-level message never
// contains the endpoint or the token.
Error configuration_error(Error cause) {
  Error error{std::string(INVALID_GEYSER_CONFIGURATION)};
  error.with_cause(std::move(cause));
  return error;
}

}  // namespace

void GeyserClient::prepare(grpc::ClientContext& context) const {
  if (x_token) context.AddMetadata("x-token", *x_token);
  // Zstd sets no algorithm here, so such calls go out uncompressed.
  if (compression == CompressionEncoding::Gzip) {
    context.set_compression_algorithm(GRPC_COMPRESS_GZIP);
  }
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // Rejects control bytes below 0x20, DEL (0x7f), and every byte from 0x80 up, which includes
    // each byte of a multibyte UTF-8 character. The empty string passes.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

Result<void> check_geyser_client_settings(std::string_view endpoint,
                                          const std::optional<std::string>& x_token) {
  if (!orvane_endpoint_from_url(endpoint)) {
    return fail(configuration_error(
        Error("the endpoint is not an http:// or https:// address with a host")));
  }
  if (x_token && !is_valid_header_value(*x_token)) {
    return fail(configuration_error(Error("the x-token is not a valid header value")));
  }
  return {};
}

Result<GeyserClient> connect_geyser_client(std::string_view endpoint,
                                           const std::optional<std::string>& x_token,
                                           CompressionEncoding compression) {
  // The settings are checked before any channel exists, so bad input never reaches the gRPC
  // library.
  KESTROM_TRY(check_geyser_client_settings(endpoint, x_token));
  auto args = service_channel_arguments(GEYSER_MAX_RECEIVE_MESSAGE_BYTES, -1);
  auto channel = create_grpc_channel(endpoint, args);
  // This failure comes from channel setup, not from the settings, but it gets the same
  // configuration wrapper.
  if (!channel) {
    return fail(configuration_error(std::move(channel).error()));
  }
  return GeyserClient{*std::move(channel), x_token, compression};
}

geyser::SubscribeRequest build_subscribe_request(const std::vector<std::string>& accounts) {
  geyser::SubscribeRequest request;
  if (!accounts.empty()) {
    // operator[] creates the "client" filter entry, so it is only reached when there are accounts
    // to add.
    auto& client = (*request.mutable_accounts())["client"];
    for (const std::string& account : accounts) client.add_account(account);
  }
  (*request.mutable_slots())["client2"];
  return request;
}

geyser::SubscribeRequest ping_request() {
  geyser::SubscribeRequest request;
  request.mutable_ping()->set_id(1);
  return request;
}

}  // namespace kestrom::core
