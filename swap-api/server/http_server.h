#pragma once
// The listener that serves a route table: HTTP/1.1 with keep-alive, and HTTP/2 with prior
// knowledge, on one TCP port. A fixed number of threads run the event loop; every connection is
// a coroutine on a strand of it and every handler a coroutine, so a request that waits holds no
// thread. Asio, Beast and nghttp2 stay in the source files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "swap-api/server/client_holdings.h"
#include "swap-api/server/connection_limits.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api {

// After an accept error other than a refused, aborted or reset connection (no file descriptors
// left, say), accepting pauses this long.
inline constexpr std::chrono::seconds ACCEPT_ERROR_PAUSE{1};

class HttpServer {
 public:
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `address`:`port` (port 0 picks a free one) and starts `threads` threads. Every
  // connection is held to `limits`.
  static Result<std::unique_ptr<HttpServer>> start(std::shared_ptr<const RouteTable> table,
                                                   const std::string& address, std::uint16_t port,
                                                   unsigned threads, ConnectionLimits limits = {});
  // Binds and listens without answering yet: connections wait until `serve`. Lets a caller
  // build its routes knowing the bound port.
  static Result<std::unique_ptr<HttpServer>> bind(const std::string& address, std::uint16_t port,
                                                  ConnectionLimits limits = {});
  // Answers with `table` on `threads` threads (at least one). Once, after `bind`.
  void serve(std::shared_ptr<const RouteTable> table, unsigned threads);

  std::uint16_t port() const;
  // Stops accepting, closes every connection, cancels the requests in progress, waits until
  // every coroutine of the server has ended and joins the threads. Called from outside them.
  void stop();

  // For tests and diagnostics: the HTTP/2 stream records alive, the connections being served,
  // how many times accepting has paused after an accept error, and the memory of requests not
  // yet complete held against the budget the server draws on (the process's, shared by every
  // listener, unless its limits give it one of its own).
  std::size_t live_h2_streams() const;
  std::size_t open_connections() const;
  std::size_t accept_pauses() const;
  std::size_t request_bytes_held() const;
  // What the handlers' budget holds: running handlers' room and answers not yet written.
  std::size_t handler_bytes_held() const;
  // The requests queued for room in the handlers' budget.
  std::size_t requests_waiting_for_room() const;
  // What clients slow on their side make the server hold (see ClientHoldings), and what of it is
  // old enough to give way under pressure, by the server's clock.
  ClientHoldings::Tally slow_client_holdings() const;

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrom::api
