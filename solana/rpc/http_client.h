#pragma once
// HTTP(S) requests on libcurl: one transfer thread per client drives every request of that
// client, so connections are kept and reused across requests; answers may arrive compressed
// (gzip, deflate) and are decoded. A client opens at most MAX_CONNECTIONS_PER_HOST connections
// to one host at a time; further requests wait for one of them. Every request has a time-out,
// which covers that wait too, and a cap on the answer's size. Requests are awaited from
// coroutines on any Asio executor and can be cancelled through the coroutine's cancellation
// slot.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"

namespace kestrom::solana::rpc {

// Connections one client keeps open to one host (name and port) at most. A node answers RPC
// calls on a pool of worker threads about as large as its cores, so a few dozen calls in flight
// keep it busy; more connections only add descriptors on both ends, and a burst of requests
// would otherwise open one connection per call in flight (hundreds).
inline constexpr long MAX_CONNECTIONS_PER_HOST = 32;

struct HttpRequest {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  // Whole header lines, "Name: value".
  std::vector<std::string> headers;
  std::string body;
  // The whole exchange: any wait for a free connection, the connection and the answer.
  std::chrono::milliseconds timeout{10'000};
  // The connection alone (never longer than `timeout`).
  std::chrono::milliseconds connect_timeout{10'000};
  // Decoded answer bytes beyond this fail the request.
  std::size_t max_response_bytes = 64 * 1024 * 1024;
  bool follow_redirects = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // The Content-Type header's value; empty without one.
  std::string content_type;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Completes with the answer whatever its status, or fails when no answer came: time-out,
  // connection failure, oversized answer, cancellation. Errors name the URL in its redacted form.
  boost::asio::awaitable<Result<HttpResponse>> send(HttpRequest request);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A GET whose answer must have a 2xx status: otherwise it fails with
// "HTTP status <code> from <redacted url>". Redirects are followed.
boost::asio::awaitable<Result<std::string>> http_get(HttpClient& client, std::string url,
                                                     std::chrono::milliseconds timeout,
                                                     std::size_t max_response_bytes);

}  // namespace kestrom::solana::rpc
