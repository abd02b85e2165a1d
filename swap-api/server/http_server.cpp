#include "swap-api/server/http_server.h"

#include <csignal>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/log.h"

namespace kestrom::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view LOG_TARGET = "kestrom_swap_api::server";
constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;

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

asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const RouteTable> table) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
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
    const std::size_t limit = table->body_limit(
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
    auto res = to_response(table->handle(request), head, parser.get().version(), keep_alive);
    if (head) {
      http::response_serializer<http::string_body> sr{res};
      sr.split(true);
      co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor,
                                  std::shared_ptr<const RouteTable> table) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(
        asio::make_strand(acceptor.get_executor()), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      KLOG_WARN(LOG_TARGET, "accept failed", log::kv("error", ec.message()));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(std::move(socket), table), [](std::exception_ptr e) {
      if (e) KLOG_ERROR(LOG_TARGET, "connection failed");
    });
  }
}

}  // namespace

struct HttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  stop();
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(std::shared_ptr<const RouteTable> table,
                                                      const std::string& address,
                                                      std::uint16_t port, unsigned threads) {
  // A peer that closes early must end its connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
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
  asio::co_spawn(impl->io, accept_loop(impl->acceptor, std::move(table)), asio::detached);
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    impl->threads.emplace_back([io = &impl->io] { io->run(); });
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::uint16_t HttpServer::port() const {
  return impl_->port;
}

void HttpServer::stop() {
  if (!impl_) return;
  impl_->io.stop();
  for (std::thread& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
}

}  // namespace kestrom::api
