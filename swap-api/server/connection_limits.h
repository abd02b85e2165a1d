#pragma once
// The bounds every connection of the listener is held to: how long a client may take to send a
// request, how long it may stay idle, and how much it may make the server hold. One place for
// the values; tests shorten the time-outs through `ConnectionLimits`. A request being answered
// (waiting on the quote pool or the node) is never cut by these.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestrom::api {

// HTTP/1.1 header section (request line and fields) and trailer section, each.
inline constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;
// A chunk extension (RFC 9112 §7.1.1): the server reads none, so a short one is enough.
inline constexpr std::size_t CHUNK_EXTENSION_LIMIT = 4 * 1024;
// HTTP/2: the decoded header list of one stream, announced as SETTINGS_MAX_HEADER_LIST_SIZE.
inline constexpr std::uint32_t H2_HEADER_LIST_LIMIT = HEADER_LIMIT;
// HTTP/2: request body bytes one connection may hold before their requests are complete. At
// least the largest route body limit (12 MiB), so one stream's largest body always fits.
inline constexpr std::size_t H2_CONNECTION_BODY_BUDGET = 16 * 1024 * 1024;

// Reading a request head (header or trailer section), from its first byte, or from the
// connection's start for the first request.
inline constexpr std::chrono::seconds REQUEST_HEAD_TIMEOUT{30};
// A request body (or an HTTP/2 request) from which no byte arrives for this long.
inline constexpr std::chrono::seconds REQUEST_BODY_TIMEOUT{30};
// A keep-alive HTTP/1.1 connection between requests.
inline constexpr std::chrono::seconds KEEP_ALIVE_TIMEOUT{60};
// An h2c connection with no open stream.
inline constexpr std::chrono::seconds H2_IDLE_TIMEOUT{60};
// An answer that the client stops reading: no byte of it accepted for this long.
inline constexpr std::chrono::seconds SEND_TIMEOUT{30};
// Minimum data rates, as Kestrel's MinRequestBodyDataRate and MinResponseDataRate: once the grace
// period has passed since a request body began to arrive (or an answer began to be sent), its
// bytes must have come (or been taken by the client) at least at this average rate since then;
// bytes ahead of that pace excuse at most the body (or send) time-out of silence (MinRate). A
// client below it has its HTTP/2 stream reset or its HTTP/1.1 connection closed. Bytes per second.
inline constexpr std::size_t MIN_REQUEST_BODY_RATE = 240;
inline constexpr std::size_t MIN_RESPONSE_RATE = 240;
inline constexpr std::chrono::seconds MIN_RATE_GRACE{5};

// HTTP/2: the decoded header bytes that the requests of one connection's streams hold together;
// past it new streams are refused.
inline constexpr std::size_t H2_CONNECTION_HEADER_BUDGET = 512 * 1024;
// HTTP/2: complete requests of one connection that wait for a handler slot (its running handlers
// count against H2_MAX_CONCURRENT_STREAMS until they have ended); more end the connection.
inline constexpr std::size_t H2_MAX_WAITING_HANDLERS = 4 * 128;
// The memory the server holds for its clients in the whole process, every listener and connection
// together: requests as they arrive (heads as parsed and stored, bodies as buffered), complete
// requests until their handlers end, answers until they are written, and HTTP/2 write buffers;
// when it is spent, requests and answers that would add to it are refused. Counted as the memory
// it takes, not as bytes on the wire, and a body as it arrives, not as declared.
inline constexpr std::size_t REQUEST_BUFFER_BUDGET = 256 * 1024 * 1024;
// A request that holds at most this much of the budget is small: it may use all of the budget,
// while larger ones, and HTTP/2 bodies that the server keeps without window, leave it the last
// 1/REQUEST_BUDGET_RESERVE_PART (32 MiB), so that uploads held open cannot refuse every swap.
inline constexpr std::size_t SMALL_REQUEST_MEMORY = 64 * 1024;
inline constexpr std::size_t REQUEST_BUDGET_RESERVE_PART = 8;
// Pressure: once a budget holds more than all but its last 1/BUDGET_PRESSURE_SPARE_PART (192 of
// the request budget's 256 MiB), clients that are slow on their side give way, when what they hold
// can bring it back under that mark (see ClientHoldings): the connections whose client has sent
// or taken what the server holds for it slower than GIVE_WAY_PACE, for GIVE_WAY_MIN_AGE or more,
// most bytes times age first, until what they hold covers the excess, as Envoy's overload manager
// resets the streams that buffer the most. A client that keeps the pace holds young bytes however
// much it holds; newcomers are never the ones to give way.
inline constexpr std::size_t BUDGET_PRESSURE_SPARE_PART = 4;
inline constexpr std::chrono::seconds GIVE_WAY_MIN_AGE{1};
inline constexpr std::size_t GIVE_WAY_PACE = 8 * 1024;
// The pace is judged on average over bursts of up to GIVE_WAY_BURST bytes: a client's progress is
// credited up to the time such a burst takes at GIVE_WAY_PACE (4 s) ahead of now. HTTP/2 clients
// give window back once half of their 64 KiB window is consumed, and a reader with a small socket
// buffer drains the server's send queue in lumps; either keeps the pace while moving nothing for
// seconds between bursts. A client that stalls banks no more than that.
inline constexpr std::size_t GIVE_WAY_BURST = 32 * 1024;
// What running handlers may build (the parsed body, lists, keys, quotes) and then their answers
// until written, the whole process together, beside the budget above: a request takes its room
// before its handler runs, HANDLER_BODY_FACTOR times its body (POST /quote-multiple-output-mints
// with a 12 MiB list of 268,000 mints peaks at about 15 times its body: the parsed list, the keys,
// the quotes and the answer), or without a body the size of the answers its route gave lately.
// Requests that cannot have their room wait for it in the order they came, counted as they
// arrived, at most HANDLER_MEMORY_WAIT, and are then answered 503 without running. Small ones
// (SMALL_REQUEST_MEMORY of room at most, as the swaps' bodies of 4 KiB or less) may use all of the
// budget and pass the others; larger ones leave the last eighth, so that one body at the largest
// route limit runs at a time beside small ones.
inline constexpr std::size_t HANDLER_MEMORY_BUDGET = 224 * 1024 * 1024;
inline constexpr std::size_t HANDLER_BODY_FACTOR = 16;
// A JSON body is parsed into a tree before its route reads it (three times the body for a list of
// mints, 36 times for a list of single digits): a body whose tree takes more than usual takes that
// tree, counted exactly before parsing, and HANDLER_BUILD_FACTOR times the body for what the route
// builds beside it (POST /quote-multiple-output-mints: about 9 times its body for the keys, the
// quotes and the answer).
inline constexpr std::size_t HANDLER_BUILD_FACTOR = 10;
inline constexpr std::chrono::seconds HANDLER_MEMORY_WAIT{30};
// Waiters for room take their turn at when they came plus their room at this rate (bytes a
// second): the largest room a large request may take, 196 MiB, comes 6 s after a request of no
// room that came at the same time. So a request of a few MiB is not held behind a queue of the
// largest ones, and those still have their turn well within HANDLER_MEMORY_WAIT.
inline constexpr std::size_t WAITER_ROOM_RATE = 196 * 1024 * 1024 / 6;
// HTTP/2: the answer bytes a connection has built and not yet written to its socket (whether the
// client's windows or the socket hold them), with those its running handlers are expected to
// build, at which it starts no further handler until they drain: H2_ANSWER_BACKLOG, or room for
// H2_BACKLOG_ANSWERS of the longest answers the GET routes gave lately when that is more. So a
// client that does not take its answers cannot keep the server building them, and one that does
// is never held back.
inline constexpr std::size_t H2_ANSWER_BACKLOG = 4 * 1024 * 1024;
inline constexpr std::size_t H2_BACKLOG_ANSWERS = 4;
// HTTP/2: how long a client may take to acknowledge the server's SETTINGS (RFC 9113 §6.5.3);
// after it the connection ends with GOAWAY(SETTINGS_TIMEOUT).
inline constexpr std::chrono::seconds H2_SETTINGS_TIMEOUT{10};
// What each connection may hold of its requests outside that budget (HTTP/2: all its streams
// together), beside its read buffer, so that a small request (GET /health, a swap) is served even
// while the budget is spent.
inline constexpr std::size_t CONNECTION_MEMORY_ALLOWANCE = 16 * 1024;
// Header fields in one request, its trailer section's included (Kestrel's MaxRequestHeaderCount);
// a request with more is answered 431. Each field takes far more memory than its bytes on the
// wire.
inline constexpr std::size_t MAX_HEADER_FIELDS = 100;
// Descriptors the listener leaves to the server's own connections and files: connections past
// the process's descriptor limit less this reserve (a quarter of a limit under 4096) are refused.
inline constexpr std::size_t DESCRIPTOR_RESERVE = 1024;

// After an answer that closes the connection with request bytes unread (a refused request), how
// long the server goes on dropping what the client sends so that the client can read the answer.
inline constexpr std::chrono::seconds LINGER_TIMEOUT{2};

struct ConnectionLimits {
  std::chrono::milliseconds request_head_timeout = REQUEST_HEAD_TIMEOUT;
  std::chrono::milliseconds request_body_timeout = REQUEST_BODY_TIMEOUT;
  std::chrono::milliseconds keep_alive_timeout = KEEP_ALIVE_TIMEOUT;
  std::chrono::milliseconds h2_idle_timeout = H2_IDLE_TIMEOUT;
  std::chrono::milliseconds send_timeout = SEND_TIMEOUT;
  std::chrono::milliseconds linger_timeout = LINGER_TIMEOUT;
  std::size_t h2_connection_body_budget = H2_CONNECTION_BODY_BUDGET;
  std::size_t min_request_body_rate = MIN_REQUEST_BODY_RATE;
  std::size_t min_response_rate = MIN_RESPONSE_RATE;
  std::chrono::milliseconds min_rate_grace = MIN_RATE_GRACE;
  std::size_t h2_connection_header_budget = H2_CONNECTION_HEADER_BUDGET;
  std::size_t h2_max_waiting_handlers = H2_MAX_WAITING_HANDLERS;
  // 0: the process's budget of REQUEST_BUFFER_BUDGET, which every listener shares; else a budget
  // of this size for this listener alone.
  std::size_t request_buffer_budget = 0;
  // 0: the process's HANDLER_MEMORY_BUDGET; else a budget of this size for this listener alone.
  std::size_t handler_memory_budget = 0;
  std::chrono::milliseconds handler_memory_wait = HANDLER_MEMORY_WAIT;
  std::size_t h2_answer_backlog = H2_ANSWER_BACKLOG;
  std::chrono::milliseconds h2_settings_timeout = H2_SETTINGS_TIMEOUT;
  // Accepted connections at once; 0: from the process's descriptor limit less the reserve.
  std::size_t max_connections = 0;
};

}  // namespace kestrom::api
