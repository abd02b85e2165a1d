#include "swap-api/server/http_server.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/log.h"
#include "swap-api/server/h2_session.h"

namespace kestrom::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view LOG_TARGET = "kestrom_swap_api::server";

HttpRequest to_request(const http::request<http::string_body>& req) {
  HttpRequest out;
  out.method = std::string(req.method_string());
  auto [path, query] = split_target(std::string_view(req.target().data(), req.target().size()));
  out.path = std::string(path);
  out.query = std::string(query);
  out.version = req.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : req) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return out;
}

http::response<http::string_body> to_response(HttpAnswer answer, bool head, unsigned version,
                                              bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
  if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
  for (auto& [name, value] : answer.headers) res.insert(name, value);
  res.keep_alive(keep_alive);
  // HEAD answers carry the GET answer's length and no body.
  res.content_length(answer.body.size());
  if (!head) res.body() = std::move(answer.body);
  return res;
}

// Reads until the buffer either holds the HTTP/2 client preface or differs from it.
asio::awaitable<bool> starts_with_h2_preface(beast::tcp_stream& stream,
                                             beast::flat_buffer& buffer) {
  beast::error_code ec;
  for (;;) {
    const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::size_t n = std::min(seen.size(), H2_CLIENT_PREFACE.size());
    if (seen.substr(0, n) != H2_CLIENT_PREFACE.substr(0, n)) co_return false;
    if (n == H2_CLIENT_PREFACE.size()) co_return true;
    const std::size_t got = co_await stream.async_read_some(
        buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    buffer.commit(got);
  }
}

// A served connection as the server's stop sees it.
struct Connection {
  explicit Connection(asio::strand<asio::io_context::executor_type> executor)
      : strand(std::move(executor)) {}
  asio::strand<asio::io_context::executor_type> strand;
  // Cancels the connection's coroutine and the request it is answering.
  asio::cancellation_signal cancel;
  // The socket while the connection's coroutine runs; touched on the strand only.
  tcp::socket* socket = nullptr;
};

// What the listener, its connections and the server's owner share.
struct ServerShared {
  std::mutex mutex;
  bool stopping = false;
  std::unordered_set<std::shared_ptr<Connection>> connections;
  std::shared_ptr<std::atomic<std::size_t>> live_h2_streams =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<std::size_t> accept_pauses{0};
  ConnectionLimits limits;  // set before the first connection, read-only after
};

asio::awaitable<void> serve_http1(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  const RouteTable& table) {
  beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(HEADER_LIMIT);
    // The parser checks a declared length against its limit while it reads the header; the
    // route's limit is only known after it, so it is applied below.
    parser.body_limit(boost::none);
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    const auto& header = parser.get();
    const auto [path, query] =
        split_target(std::string_view(header.target().data(), header.target().size()));
    const std::size_t limit = table.body_limit(
        std::string_view(header.method_string().data(), header.method_string().size()), path);
    parser.body_limit(limit);

    bool too_large = false;
    if (parser.content_length() && *parser.content_length() > limit) {
      too_large = true;
    } else {
      if (beast::iequals(header[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, header.version()};
        co_await http::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::body_limit) {
        too_large = true;
      } else if (ec) {
        break;
      }
    }

    HttpRequest request = to_request(parser.get());
    request.body_too_large = too_large;
    if (!too_large) request.body = std::move(parser.get().body());
    // A body left unread cannot be skipped safely: answer, then close.
    const bool keep_alive = parser.get().keep_alive() && !too_large;
    const bool head = request.method == "HEAD";
    auto res =
        to_response(co_await table.handle(request), head, parser.get().version(), keep_alive);
    if (head) {
      http::response_serializer<http::string_body> sr{res};
      sr.split(true);
      co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec || !keep_alive) break;
  }
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const RouteTable> table,
                                       std::shared_ptr<Connection> connection,
                                       std::shared_ptr<ServerShared> shared) {
  beast::tcp_stream stream(std::move(socket));
  // The stop closes the socket through the record while this coroutine runs, and only then.
  struct Registered {
    Connection& connection;
    ~Registered() { connection.socket = nullptr; }
  } registered{*connection};
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopping) co_return;
    connection->socket = &stream.socket();
  }
  beast::flat_buffer buffer;
  beast::error_code ec;
  if (co_await starts_with_h2_preface(stream, buffer)) {
    std::string received(static_cast<const char*>(buffer.data().data()), buffer.size());
    buffer.consume(buffer.size());
    co_await serve_h2(stream.socket(), std::move(received), std::move(table),
                      connection->strand.get_inner_executor(), shared->live_h2_streams,
                      shared->limits);
  } else {
    co_await serve_http1(stream, buffer, *table);
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

bool is_ignored_accept_error(const beast::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

// Runs on the acceptor's strand until the acceptor is closed.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::steady_timer& pause,
                                  std::shared_ptr<const RouteTable> table,
                                  std::shared_ptr<ServerShared> shared,
                                  asio::io_context::executor_type io) {
  for (;;) {
    beast::error_code ec;
    auto strand = asio::make_strand(io);
    tcp::socket socket =
        co_await acceptor.async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (!acceptor.is_open()) co_return;
    if (is_ignored_accept_error(ec)) continue;
    if (ec) {
      // Out of descriptors, say: retrying at once would only spin.
      KLOG_ERROR(LOG_TARGET, "accept error: {}", ec.message());
      shared->accept_pauses.fetch_add(1);
      pause.expires_after(ACCEPT_ERROR_PAUSE);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>(strand);
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopping) continue;
      shared->connections.insert(connection);
    }
    // Spawned from the connection's strand, where a stop's cancellation runs too: the slot is
    // bound before or after that cancellation, never while it is emitted.
    asio::post(strand, [socket = std::move(socket), table, connection, shared]() mutable {
      asio::co_spawn(connection->strand,
                     serve_connection(std::move(socket), table, connection, shared),
                     asio::bind_cancellation_slot(connection->cancel.slot(),
                                                  [shared, connection](std::exception_ptr failure) {
                                                    std::lock_guard lock(shared->mutex);
                                                    shared->connections.erase(connection);
                                                    if (failure && !shared->stopping)
                                                      KLOG_ERROR(LOG_TARGET, "connection failed");
                                                  }));
    });
  }
}

}  // namespace

struct HttpServer::Impl {
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> accept_strand = asio::make_strand(io);
  tcp::acceptor acceptor{accept_strand};
  asio::steady_timer pause{accept_strand};
  std::shared_ptr<ServerShared> shared = std::make_shared<ServerShared>();
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  stop();
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(std::shared_ptr<const RouteTable> table,
                                                      const std::string& address,
                                                      std::uint16_t port, unsigned threads,
                                                      ConnectionLimits limits) {
  auto server = KESTROM_TRY(bind(address, port, limits));
  server->serve(std::move(table), threads);
  return server;
}

Result<std::unique_ptr<HttpServer>> HttpServer::bind(const std::string& address,
                                                     std::uint16_t port, ConnectionLimits limits) {
  // A peer that closes early must end its connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->shared->limits = limits;
  beast::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return failf("Invalid listen address {}: {}", address, ec.message());
  const tcp::endpoint endpoint{ip, port};
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failf("Failed to listen on {}:{}: {}", address, port, ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void HttpServer::serve(std::shared_ptr<const RouteTable> table, unsigned threads) {
  asio::co_spawn(impl_->accept_strand,
                 accept_loop(impl_->acceptor, impl_->pause, std::move(table), impl_->shared,
                             impl_->io.get_executor()),
                 asio::detached);
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
  }
}

std::uint16_t HttpServer::port() const {
  return impl_->port;
}

std::size_t HttpServer::live_h2_streams() const {
  return impl_->shared->live_h2_streams->load();
}

std::size_t HttpServer::accept_pauses() const {
  return impl_->shared->accept_pauses.load();
}

void HttpServer::stop() {
  if (!impl_) return;
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->stopping = true;
    connections.assign(impl_->shared->connections.begin(), impl_->shared->connections.end());
  }
  if (impl_->threads.empty()) {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return;
  }
  // In order: no new connection, then every connection and its request cancelled and closed.
  // The threads run until the last coroutine has ended (the event loop runs out of work), so
  // nothing bound to the loop outlives it.
  asio::post(impl_->accept_strand, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->pause.cancel();
  });
  for (const std::shared_ptr<Connection>& connection : connections) {
    asio::post(connection->strand, [connection] {
      connection->cancel.emit(asio::cancellation_type::terminal);
      if (connection->socket != nullptr) {
        beast::error_code ignored;
        connection->socket->close(ignored);
      }
    });
  }
  for (std::thread& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
}

}  // namespace kestrom::api
