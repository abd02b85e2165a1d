#pragma once
// The conversion of a failed single RPC request (an account fetch or fee estimate of swap
// building, an account read) into the error callers report: the client's error goes to the log,
// the caller gets a plain "RPC client error". Client errors name a node only by its redacted
// URL, so the log line carries no credentials.

#include <string_view>

#include "base/error.h"

namespace kestrom::solana::rpc {

inline constexpr std::string_view CLIENT_EXTENSION_LOG_TARGET = "kestrom_common::client_extension";

// Logs `error` at error level and yields the plain "RPC client error".
Error convert_rpc_error(const Error& error);

}  // namespace kestrom::solana::rpc
