#pragma once
// GET /quote-and-simulate, a diagnostic route: it asks this same server for a quote (GET /quote)
// and for that quote's transaction (POST /swap) over HTTP on the loopback interface, as an
// outside client would, simulates the transaction on the node and compares the amount the quote
// promised with the amount the simulation moved.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/quoters/quote_response.h"
#include "core/router/router.h"
#include "swap-api/server/route_table.h"
#include "swap-api/types/answers.h"

namespace kestrom::api {

// How long each of the two requests to the server's own routes may take.
inline constexpr std::chrono::seconds SELF_REQUEST_TIMEOUT{60};

// Log lines searched backwards for the amount the aggregator's slippage check compared.
inline constexpr std::size_t RIGHT_AMOUNT_LOG_LINES = 5;

// "Program <aggregator id> failed: custom program error: 0x1771".
std::string aggregator_failure_line();

// The amount of a failed simulation: when the last log line is the aggregator failure line,
// the digits of "Right: <digits>" in the oldest matching line among the last five; none
// otherwise, and none for digits beyond 64 bits.
std::optional<std::uint64_t> right_amount_from_logs(std::span<const std::string> logs);

// The pairs in form encoding (application/x-www-form-urlencoded), joined by "&".
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs);

// A coroutine on the serving executor: the server answers its two requests to itself while it
// waits. `request` outlives the coroutine.
boost::asio::awaitable<HttpAnswer> get_quote_and_simulate(core::Router router, std::uint16_t port,
                                                          const HttpRequest& request);

}  // namespace kestrom::api
