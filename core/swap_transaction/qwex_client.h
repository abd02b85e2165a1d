#pragma once
// The real-time slippage service's GetSlippage call: the service's estimate for a pair of mints.
// The service is optional; every failure gives no answer and the swap goes on without one.

#include <chrono>
#include <optional>
#include <string>

#include "solana/pubkey.h"

namespace qwex {
class GetSlippageResponse;
}  // namespace qwex

namespace kestrom::core {

// The time a GetSlippage call may take, the connection included.
inline constexpr std::chrono::milliseconds QWEX_GET_SLIPPAGE_DEADLINE{2'000};

// Asks the service at `qwex_url` for the pair's slippage on a channel of its own, blocking for at
// most `deadline`. No URL means no traffic. An unparsable URL and a failed connection give no
// answer silently; a failed call gives none and logs "Cannot fetch slippage from QWEX: " with
// the status code's description and message.
std::optional<qwex::GetSlippageResponse> qwex_get_slippage(
    const std::optional<std::string>& qwex_url, const solana::Pubkey& input_mint,
    const solana::Pubkey& output_mint,
    std::chrono::milliseconds deadline = QWEX_GET_SLIPPAGE_DEADLINE);

}  // namespace kestrom::core
