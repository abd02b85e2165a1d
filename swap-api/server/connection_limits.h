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
};

}  // namespace kestrom::api
