#pragma once
// The listener that serves a route table: HTTP/1.1 with keep-alive on a TCP port, answered by
// a fixed number of threads. Asio and Beast stay in the source file.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api {

class HttpServer {
 public:
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `address`:`port` (port 0 picks a free one) and starts `threads` threads.
  static Result<std::unique_ptr<HttpServer>> start(std::shared_ptr<const RouteTable> table,
                                                   const std::string& address, std::uint16_t port,
                                                   unsigned threads);
  // Binds and listens without answering yet: connections wait until `serve`. Lets a caller
  // build its routes knowing the bound port.
  static Result<std::unique_ptr<HttpServer>> bind(const std::string& address, std::uint16_t port);
  // Answers with `table` on `threads` threads (at least one). Once, after `bind`.
  void serve(std::shared_ptr<const RouteTable> table, unsigned threads);

  std::uint16_t port() const;
  // Stops accepting, closes the connections and joins the threads.
  void stop();

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrom::api
