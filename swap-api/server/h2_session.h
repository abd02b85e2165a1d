#pragma once
// HTTP/2 with prior knowledge (h2c): a connection that opens with the client preface is served
// by an nghttp2 session over the same route table. Included by the listener's sources only.
//
// The streams of one connection are answered concurrently, each handler a coroutine of its own,
// up to H2_MAX_CONCURRENT_STREAMS open at once. A stream beyond the limit is refused with
// REFUSED_STREAM while the client may not know the limit yet (it has not acknowledged the
// server's settings); a client that exceeds a limit it has acknowledged loses the connection
// (GOAWAY with PROTOCOL_ERROR). The connection owns its streams: each is freed when it closes,
// and whatever is left (bodies included) when the connection ends, however it ends. A handler
// whose stream closes before its answer, or whose connection ends, is cancelled; it holds its
// slot of H2_MAX_CONCURRENT_STREAMS until it has ended, so complete requests past the limit wait
// for a slot, and more than the limits' waiting bound end the connection (GOAWAY with
// ENHANCE_YOUR_CALM). Complete requests also wait while the answers the connection has built and
// not yet written, with those its running handlers are expected to build, reach the limits'
// answer backlog: a client that leaves its answers untaken cannot keep the server building more.
//
// What a client can make the connection hold is bounded: a stream's decoded header list by
// H2_HEADER_LIST_LIMIT and MAX_HEADER_FIELDS (past either the request is answered 431), the
// decoded header lists of its requests together by the connection's header budget, the request
// bodies still arriving by the connection's body budget (through flow control, the oldest body
// first so that one always finishes; see H2ReceiveFlow), and the memory its requests take until
// complete, past CONNECTION_MEMORY_ALLOWANCE, by the server's request budget; a stream that would
// pass a budget is refused (REFUSED_STREAM, or 503 once part of its body was taken). The time a
// client may take is bounded by the limits' time-outs and minimum rates: an idle connection gets
// GOAWAY and is closed, a request that stalls or arrives below the minimum rate and an answer the
// client stops taking or takes below it are reset (CANCEL), a write the client accepts nothing of
// ends the connection. A stream whose handler runs is never cut. The client is charged only for
// its own delays: the connection reads while it writes, so what the client sends is taken as it
// comes however long an answer takes to send, and a body is not timed while it has no window left
// to send into (the server keeps it back).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "swap-api/server/connection_limits.h"
#include "swap-api/server/h2_receive_flow.h"
#include "swap-api/server/request_budget.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api {

inline constexpr std::string_view H2_CLIENT_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Serves the connection on `socket`, whose first bytes (`received`, the preface at least) were
// already read, until the peer leaves, the protocol fails, a time-out ends it or the awaiting
// coroutine is cancelled. Runs on the connection's strand; handlers run on strands of
// `handler_executor` and are all cancelled when this returns. A fault of the connection ends it
// and is logged; no exception leaves it. `live_streams` counts the stream records
// alive. The memory requests take before they are complete is taken from `budget`, the
// server's; what the connection holds while its client is slow to send or take it is told to
// `holder`, and the connection sets `give_way` (called on its strand) to give way when asked,
// naming `peer` in the log. Every record is freed, and `give_way` cleared, before this returns.
boost::asio::awaitable<void> serve_h2(boost::asio::ip::tcp::socket& socket, std::string received,
                                      std::shared_ptr<const RouteTable> table,
                                      boost::asio::any_io_executor handler_executor,
                                      std::shared_ptr<std::atomic<std::size_t>> live_streams,
                                      std::shared_ptr<RequestBudget> budget,
                                      std::shared_ptr<RequestBudget> handler_budget,
                                      ClientHoldings::Holder& holder, std::string peer,
                                      std::function<void()>& give_way,
                                      const ConnectionLimits& limits);

}  // namespace kestrom::api
