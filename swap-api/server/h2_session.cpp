#include "swap-api/server/h2_session.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nghttp2/nghttp2.h>

#include "swap-api/server/app_error.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Bytes read from the socket at a time, and gathered from the session before one write.
constexpr std::size_t READ_CHUNK = 16 * 1024;
constexpr std::size_t WRITE_CHUNK = 256 * 1024;

// A handler launched for a stream: the strand it runs on and the signal that cancels it.
struct HandlerControl {
  explicit HandlerControl(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal cancel;
};

// One stream's request as it arrives, and its answer while it is sent.
class H2Stream {
 public:
  explicit H2Stream(std::shared_ptr<std::atomic<std::size_t>> live) : live_(std::move(live)) {
    live_->fetch_add(1);
    request.version = "HTTP/2.0";
  }
  ~H2Stream() { live_->fetch_sub(1); }
  H2Stream(const H2Stream&) = delete;
  H2Stream& operator=(const H2Stream&) = delete;

  HttpRequest request;
  // The route's body limit, known from the first body bytes on.
  std::optional<std::size_t> limit;
  bool head = false;
  // Set once the request is complete and its handler runs.
  std::shared_ptr<HandlerControl> handler;
  std::string answer_body;
  std::size_t sent = 0;

 private:
  std::shared_ptr<std::atomic<std::size_t>> live_;
};

asio::awaitable<HttpAnswer> answer_request(std::shared_ptr<const RouteTable> table,
                                           HttpRequest request) {
  co_return co_await table->handle(request);
}

// The connection: the nghttp2 session and every stream record, touched only on the
// connection's strand. Handler completions hold it shared and find it closed when the
// connection has ended.
class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(tcp::socket& socket, std::shared_ptr<const RouteTable> table,
               asio::any_io_executor handler_executor,
               std::shared_ptr<std::atomic<std::size_t>> live_streams)
      : socket_(socket),
        table_(std::move(table)),
        handler_executor_(std::move(handler_executor)),
        live_streams_(std::move(live_streams)) {}

  ~H2Connection() { close(false); }
  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;

  asio::awaitable<void> run(std::string received) {
    strand_ = co_await asio::this_coro::executor;
    if (!open_session()) co_return;
    try {
      co_await serve(std::move(received));
    } catch (...) {
      // Cancellation (the server stopping) or a failed write: the connection ends.
    }
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    close(state.cancelled() != asio::cancellation_type::none);
  }

 private:
  bool open_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    const int created = nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) {
      session_ = nullptr;
      return false;
    }
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, H2_MAX_CONCURRENT_STREAMS}};
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1) == 0;
  }

  asio::awaitable<void> serve(std::string received) {
    bool ok = receive(received.data(), received.size());
    received = {};
    std::vector<char> in(READ_CHUNK);
    while (ok) {
      if (!co_await flush()) break;
      if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
        break;
      }
      // An answer submitted while the loop was away is sent before the next read.
      if (std::exchange(woken_, false)) continue;
      boost::system::error_code ec;
      reading_ = true;
      const std::size_t got = co_await socket_.async_read_some(
          asio::buffer(in), asio::redirect_error(asio::use_awaitable, ec));
      reading_ = false;
      if (ec == asio::error::operation_aborted && std::exchange(woken_, false)) continue;
      if (ec) break;
      ok = receive(in.data(), got);
    }
  }

  bool receive(const char* data, std::size_t size) {
    if (size == 0) return true;
    return nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(data), size) >=
           0;
  }

  // Writes what the session has to send, until it has nothing more.
  asio::awaitable<bool> flush() {
    for (;;) {
      out_.clear();
      while (out_.size() < WRITE_CHUNK) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) co_return false;
        if (n == 0) break;
        out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (out_.empty()) co_return true;
      boost::system::error_code ec;
      co_await asio::async_write(socket_, asio::buffer(out_),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
    }
  }

  // A response was submitted: the serving loop sends it, interrupting a read in progress.
  void wake() {
    woken_ = true;
    if (reading_) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
    }
  }

  // Ends the session and frees every stream. Running handlers are cancelled when the server
  // stops; otherwise they run to their end and their answers are dropped.
  void close(bool cancel_handlers) {
    if (session_ != nullptr) {
      nghttp2_session_del(session_);
      session_ = nullptr;
    }
    streams_.clear();
    if (cancel_handlers) {
      for (const std::shared_ptr<HandlerControl>& control : running_) {
        asio::post(control->strand,
                   [control] { control->cancel.emit(asio::cancellation_type::terminal); });
      }
    }
    running_.clear();
  }

  H2Stream* stream(std::int32_t id) {
    const auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  void launch(std::int32_t id, H2Stream& stream) {
    if (stream.request.body_too_large) stream.request.body.clear();
    stream.head = stream.request.method == "HEAD";
    auto control = std::make_shared<HandlerControl>(handler_executor_);
    stream.handler = control;
    running_.insert(control);
    asio::co_spawn(
        control->strand, answer_request(table_, std::move(stream.request)),
        asio::bind_cancellation_slot(
            control->cancel.slot(), [self = shared_from_this(), id, control](
                                        std::exception_ptr failure, HttpAnswer answer) mutable {
              if (failure) answer = app_error_into_response(Error("Internal error"));
              const asio::any_io_executor strand = self->strand_;
              asio::post(strand, [self = std::move(self), id, control = std::move(control),
                                  answer = std::move(answer)]() mutable {
                self->answered(id, control, std::move(answer));
              });
            }));
  }

  void answered(std::int32_t id, const std::shared_ptr<HandlerControl>& control,
                HttpAnswer answer) {
    running_.erase(control);
    if (session_ == nullptr) return;
    H2Stream* s = stream(id);
    // The stream was reset or closed meanwhile: nobody waits for the answer.
    if (s == nullptr || s->handler != control) return;
    submit(id, *s, std::move(answer));
    wake();
  }

  static ssize_t read_answer(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* stream = static_cast<H2Stream*>(source->ptr);
    const std::size_t n = std::min(length, stream->answer_body.size() - stream->sent);
    std::memcpy(buf, stream->answer_body.data() + stream->sent, n);
    stream->sent += n;
    if (stream->sent == stream->answer_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  void submit(std::int32_t id, H2Stream& stream, HttpAnswer answer) {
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
    nvs.reserve(fields.size());
    for (auto& [name, value] : fields) {
      nvs.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                               reinterpret_cast<std::uint8_t*>(value.data()), name.size(),
                               value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    if (!stream.head) stream.answer_body = std::move(answer.body);
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = read_answer;
    // The header values are copied by the session; the body is read from the stream record,
    // which lives until the stream closes.
    nghttp2_submit_response(session_, id, nvs.data(), nvs.size(),
                            stream.head || stream.answer_body.empty() ? nullptr : &provider);
  }

  static H2Connection& of(void* user) { return *static_cast<H2Connection*>(user); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    H2Connection& self = of(user);
    self.streams_[frame->hd.stream_id] = std::make_unique<H2Stream>(self.live_streams_);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user) {
    H2Stream* stream = of(user).stream(frame->hd.stream_id);
    if (stream == nullptr || stream->handler) return 0;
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

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t len, void* user) {
    H2Connection& self = of(user);
    H2Stream* stream = self.stream(stream_id);
    if (stream == nullptr || stream->handler) return 0;
    if (!stream->limit) {
      stream->limit = self.table_->body_limit(stream->request.method, stream->request.path);
    }
    if (stream->request.body_too_large || stream->request.body.size() + len > *stream->limit) {
      // Past the limit the body is dropped as it arrives; the handler answers 413.
      stream->request.body_too_large = true;
      stream->request.body.clear();
    } else {
      stream->request.body.append(reinterpret_cast<const char*>(data), len);
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
      return 0;
    }
    H2Connection& self = of(user);
    H2Stream* stream = self.stream(frame->hd.stream_id);
    if (stream != nullptr && !stream->handler) self.launch(frame->hd.stream_id, *stream);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
    of(user).streams_.erase(stream_id);
    return 0;
  }

  tcp::socket& socket_;
  std::shared_ptr<const RouteTable> table_;
  asio::any_io_executor handler_executor_;
  std::shared_ptr<std::atomic<std::size_t>> live_streams_;
  asio::any_io_executor strand_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::unique_ptr<H2Stream>> streams_;
  std::unordered_set<std::shared_ptr<HandlerControl>> running_;
  std::string out_;
  bool reading_ = false;
  bool woken_ = false;
};

}  // namespace

asio::awaitable<void> serve_h2(tcp::socket& socket, std::string received,
                               std::shared_ptr<const RouteTable> table,
                               asio::any_io_executor handler_executor,
                               std::shared_ptr<std::atomic<std::size_t>> live_streams,
                               [[maybe_unused]] const ConnectionLimits& limits) {
  auto connection = std::make_shared<H2Connection>(
      socket, std::move(table), std::move(handler_executor), std::move(live_streams));
  co_await connection->run(std::move(received));
}

}  // namespace kestrom::api
