#pragma once
// The real-time slippage service's GetSlippage call: the service's estimate for a pair of mints.
// The service is optional; every failure gives no answer and the swap goes on without one.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "solana/pubkey.h"

namespace qwex {
class GetSlippageResponse;
}  // namespace qwex

namespace kestrom::core {

// The time a GetSlippage call may take, the connection included.
inline constexpr std::chrono::milliseconds QWEX_GET_SLIPPAGE_DEADLINE{2'000};

// Asks the service at `qwex_url` for the pair's slippage on a channel of its own, within
// `deadline` for the connection and the call together. The caller's thread is free meanwhile:
// the call completes on a gRPC completion thread and resumes the caller on its executor. No URL
// means no traffic. An unparsable URL and a failed connection give no answer silently; a failed
// call gives none and logs "Cannot fetch slippage from QWEX: " with the status code's
// description and message. When the caller's execution context shuts down before the answer,
// the wait ends with it and the late answer is dropped.
boost::asio::awaitable<std::optional<qwex::GetSlippageResponse>> qwex_get_slippage(
    std::optional<std::string> qwex_url, solana::Pubkey input_mint, solana::Pubkey output_mint,
    std::chrono::milliseconds deadline = QWEX_GET_SLIPPAGE_DEADLINE);

// The GetSlippage calls whose completion has not been handled yet.
std::size_t qwex_get_slippage_calls_in_flight();

}  // namespace kestrom::core
