#include "swap-api/server/http_server.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <nghttp2/nghttp2.h>

#include "base/log.h"
#include "swap-api/server/h2_session.h"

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

// One HTTP/2 stream's request as it arrives, and its answer while it is sent.
struct H2Stream {
  HttpRequest request;
  std::size_t limit = DEFAULT_BODY_LIMIT;
  std::string answer_body;
  std::size_t sent = 0;
};

struct H2Connection {
  std::shared_ptr<const RouteTable> table;
};

int h2_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void*) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto* stream = new H2Stream;
  stream->request.version = "HTTP/2.0";
  nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, stream);
  return 0;
}

int h2_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
              std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
              void*) {
  auto* stream =
      static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
  if (stream == nullptr) return 0;
  const std::string_view n(reinterpret_cast<const char*>(name), namelen);
  const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":method") {
    stream->request.method = std::string(v);
  } else if (n == ":path") {
    auto [path, query] = split_target(v);
    stream->request.path = std::string(path);
    stream->request.query = std::string(query);
  } else if (!n.starts_with(':')) {
    stream->request.headers.emplace_back(std::string(n), std::string(v));
  }
  return 0;
}

int h2_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                  const std::uint8_t* data, std::size_t len, void* user) {
  auto* stream = static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, stream_id));
  if (stream == nullptr) return 0;
  if (stream->request.body.empty() && stream->limit == DEFAULT_BODY_LIMIT) {
    stream->limit = static_cast<H2Connection*>(user)->table->body_limit(stream->request.method,
                                                                        stream->request.path);
  }
  if (stream->request.body.size() + len > stream->limit) {
    stream->request.body_too_large = true;
  } else if (!stream->request.body_too_large) {
    stream->request.body.append(reinterpret_cast<const char*>(data), len);
  }
  return 0;
}

ssize_t h2_read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                     std::uint32_t* flags, nghttp2_data_source* source, void*) {
  auto* stream = static_cast<H2Stream*>(source->ptr);
  const std::size_t n = std::min(length, stream->answer_body.size() - stream->sent);
  std::memcpy(buf, stream->answer_body.data() + stream->sent, n);
  stream->sent += n;
  if (stream->sent == stream->answer_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

void h2_answer(nghttp2_session* session, std::int32_t stream_id, H2Stream& stream,
               const RouteTable& table) {
  if (stream.request.body_too_large) stream.request.body.clear();
  HttpAnswer answer = table.handle(stream.request);
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back(":status", std::to_string(answer.status));
  if (!answer.content_type.empty()) fields.emplace_back("content-type", answer.content_type);
  fields.emplace_back("content-length", std::to_string(answer.body.size()));
  for (auto& [name, value] : answer.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fields.emplace_back(std::move(lower), std::move(value));
  }
  std::vector<nghttp2_nv> nvs;
  for (auto& [name, value] : fields) {
    nvs.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                             reinterpret_cast<std::uint8_t*>(value.data()), name.size(),
                             value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  const bool head = stream.request.method == "HEAD";
  if (!head) stream.answer_body = std::move(answer.body);
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = h2_read_body;
  nghttp2_submit_response(session, stream_id, nvs.data(), nvs.size(),
                          head || stream.answer_body.empty() ? nullptr : &provider);
}

int h2_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
    return 0;
  }
  auto* stream =
      static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
  if (stream == nullptr) return 0;
  h2_answer(session, frame->hd.stream_id, *stream, *static_cast<H2Connection*>(user)->table);
  return 0;
}

int h2_stream_close(nghttp2_session* session, std::int32_t stream_id, std::uint32_t, void*) {
  delete static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, stream_id));
  nghttp2_session_set_stream_user_data(session, stream_id, nullptr);
  return 0;
}

asio::awaitable<void> serve_h2(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                               std::shared_ptr<const RouteTable> table) {
  H2Connection connection{std::move(table)};
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, h2_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, h2_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, h2_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, h2_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, h2_stream_close);
  nghttp2_session* session = nullptr;
  nghttp2_session_server_new(&session, callbacks, &connection);
  nghttp2_session_callbacks_del(callbacks);
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1);

  beast::error_code ec;
  std::string out;
  std::vector<std::uint8_t> in(16384);
  const auto* pending = static_cast<const std::uint8_t*>(buffer.data().data());
  bool ok = nghttp2_session_mem_recv(session, pending, buffer.size()) >= 0;
  buffer.consume(buffer.size());
  while (ok) {
    const std::uint8_t* data = nullptr;
    ssize_t n;
    while ((n = nghttp2_session_mem_send(session, &data)) > 0) {
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (n < 0) break;
    if (!out.empty()) {
      co_await asio::async_write(stream.socket(), asio::buffer(out),
                                 asio::redirect_error(asio::use_awaitable, ec));
      out.clear();
      if (ec) break;
    }
    if (nghttp2_session_want_read(session) == 0 && nghttp2_session_want_write(session) == 0) {
      break;
    }
    const std::size_t got = co_await stream.socket().async_read_some(
        asio::buffer(in), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    ok = nghttp2_session_mem_recv(session, in.data(), got) >= 0;
  }
  nghttp2_session_del(session);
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

asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const RouteTable> table) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  beast::error_code ec;
  if (co_await starts_with_h2_preface(stream, buffer)) {
    co_await serve_h2(stream, buffer, table);
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    co_return;
  }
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
  auto server = KESTROM_TRY(bind(address, port));
  server->serve(std::move(table), threads);
  return server;
}

Result<std::unique_ptr<HttpServer>> HttpServer::bind(const std::string& address,
                                                     std::uint16_t port) {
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
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void HttpServer::serve(std::shared_ptr<const RouteTable> table, unsigned threads) {
  asio::co_spawn(impl_->io, accept_loop(impl_->acceptor, std::move(table)), asio::detached);
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
  }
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
