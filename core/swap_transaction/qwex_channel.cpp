/*
 * Opens channels to the slippage service with one set of message-size arguments, sets per-call
 * deadlines, and turns gRPC statuses into log text. Creating a channel and waiting for a
 * connection both go through the market-data channel helpers with the same arguments. The status
 * text comes from a table indexed by status code.
 */
#include "core/swap_transaction/qwex_channel.h"

#include <fmt/format.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "core/market_data/orvane_channel.h"

namespace kestrom::core {
namespace {

// Indexed by gRPC status code, so the order must follow codes 0 to 16: index 14 holds
// UNAVAILABLE's text and index 4 holds DEADLINE_EXCEEDED's.
constexpr std::string_view kCodeDescriptions[] = {
    "The operation completed successfully",
    "The operation was cancelled",
    "Unknown error",
    "Client specified an invalid argument",
    "Deadline expired before operation could complete",
    "Some requested entity was not found",
    "Some entity that we attempted to create already exists",
    "The caller does not have permission to execute the specified operation",
    "Some resource has been exhausted",
    "The system is not in a state required for the operation's execution",
    "The operation was aborted",
    "Operation was attempted past the valid range",
    "Operation is not implemented or not supported",
    "Internal error",
    "The service is currently unavailable",
    "Unrecoverable data loss or corruption",
    "The request does not have valid authentication credentials",
};

}  // namespace

Result<std::shared_ptr<grpc::Channel>> create_qwex_channel(std::string_view url) {
  return create_grpc_channel(
      url, service_channel_arguments(QWEX_MAX_MESSAGE_BYTES, QWEX_MAX_MESSAGE_BYTES));
}

Result<std::shared_ptr<grpc::Channel>> connect_qwex(std::string_view url,
                                                    std::chrono::milliseconds connect_timeout) {
  return connect_grpc_channel(
      url, service_channel_arguments(QWEX_MAX_MESSAGE_BYTES, QWEX_MAX_MESSAGE_BYTES),
      connect_timeout);
}

void set_qwex_deadline(grpc::ClientContext& context, std::chrono::milliseconds deadline) {
  // The context takes its deadline as a system-clock time point, so the relative duration is added
  // to the current wall-clock time.
  context.set_deadline(std::chrono::system_clock::now() + deadline);
}

std::string_view grpc_code_description(int code) {
  // A negative code, or one past the table (17 or more), falls back to UNKNOWN's entry at index 2.
  if (code < 0 || static_cast<std::size_t>(code) >= std::size(kCodeDescriptions)) {
    return kCodeDescriptions[grpc::StatusCode::UNKNOWN];
  }
  return kCodeDescriptions[code];
}

std::string describe_status(const grpc::Status& status) {
  return fmt::format("{} : {}", grpc_code_description(status.error_code()), status.error_message());
}

}  // namespace kestrom::core
