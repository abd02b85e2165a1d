/*
 * Only the log keeps the client's message; the returned error carries just the fixed text and no
 * cause.
 */
#include "solana/rpc/convert_rpc_error.h"

#include "base/log.h"

namespace kestrom::solana::rpc {

Error convert_rpc_error(const Error& error) {
  KLOG_ERROR(CLIENT_EXTENSION_LOG_TARGET, "{}", error.full_message());
  return Error("RPC client error");
}

}  // namespace kestrom::solana::rpc
