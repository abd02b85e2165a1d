#pragma once
// HTTP/2 with prior knowledge (h2c): a connection that opens with the client preface is served
// by an nghttp2 session over the same route table. Included by the listener's sources only.
//
// The streams of one connection are answered concurrently, each handler a coroutine of its own,
// up to H2_MAX_CONCURRENT_STREAMS open at once. A stream beyond the limit is refused with
// REFUSED_STREAM while the client may not know the limit yet (it has not acknowledged the
// server's settings); a client that exceeds a limit it has acknowledged loses the connection
// (GOAWAY with PROTOCOL_ERROR). The connection owns its streams: each is freed when it closes,
// and whatever is left (bodies included) when the connection ends, however it ends.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "swap-api/server/connection_limits.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api {

inline constexpr std::string_view H2_CLIENT_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The SETTINGS_MAX_CONCURRENT_STREAMS the server announces.
inline constexpr std::uint32_t H2_MAX_CONCURRENT_STREAMS = 128;

// Serves the connection on `socket`, whose first bytes (`received`, the preface at least) were
// already read, until the peer leaves, the protocol fails or the awaiting coroutine is
// cancelled. Runs on the connection's strand; handlers run on strands of `handler_executor`.
// On cancellation the running handlers are cancelled too; otherwise a handler whose stream or
// connection went away runs to its end and its answer is dropped. `live_streams` counts the
// stream records alive; `limits` outlives the call. Every record is freed before this returns.
boost::asio::awaitable<void> serve_h2(boost::asio::ip::tcp::socket& socket, std::string received,
                                      std::shared_ptr<const RouteTable> table,
                                      boost::asio::any_io_executor handler_executor,
                                      std::shared_ptr<std::atomic<std::size_t>> live_streams,
                                      const ConnectionLimits& limits);

}  // namespace kestrom::api
