#pragma once
// Test helper: an HTTP/2 client with prior knowledge over one loopback TCP connection, driven by
// the test's thread (nghttp2 client session, blocking socket calls bounded by poll time-outs).
// It opens streams, answered or left open, with or without bodies, can reset them, say goodbye,
// write raw bytes or drop the socket.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nghttp2/nghttp2.h>

namespace kestrom::api::testing {

class H2Client {
 public:
  struct Stream {
    unsigned status = 0;
    std::string body;
    bool closed = false;
    std::uint32_t error_code = 0;  // of the stream's end (RST_STREAM), 0 when it ended normally
  };

  struct Options {
    // The stream limit the client assumes before the server's settings arrive: above the
    // server's own, it lets a test open more streams than the server allows.
    std::uint32_t assume_peer_streams = 100;
    // Never give received bytes back to the server's windows, as a client that stops reading.
    bool hold_window = false;
    // The receive windows announced (connection and every stream); 0 keeps the protocol's.
    std::int32_t receive_window = 0;
    // Announce `receive_window` for the streams only, leaving the connection's at the protocol's.
    bool streams_only = false;
    // The socket's receive buffer (SO_RCVBUF); 0 leaves it to the kernel, which may grow it to
    // many megabytes on loopback.
    int socket_receive_buffer = 0;
    // The connection's TCP segments held to this size, as on Ethernet; 0 leaves loopback's.
    int max_segment = 0;
  };

  // Connects to 127.0.0.1:`port`.
  explicit H2Client(std::uint16_t port, std::uint32_t assume_peer_streams = 100)
      : H2Client(port, Options{assume_peer_streams}) {}
  H2Client(std::uint16_t port, const Options& options) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ >= 0 && options.socket_receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.socket_receive_buffer,
                   sizeof options.socket_receive_buffer);
    }
    if (fd_ >= 0 && options.max_segment > 0) {
      ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &options.max_segment, sizeof options.max_segment);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close();
      return;
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_peer_max_concurrent_streams(option, options.assume_peer_streams);
    nghttp2_option_set_no_auto_window_update(option, options.hold_window ? 1 : 0);
    // Tests send header lists past the server's limit on purpose.
    nghttp2_option_set_max_send_header_block_length(option, 1 << 26);
    nghttp2_session_client_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (options.receive_window > 0) {
      const nghttp2_settings_entry window{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE,
                                          static_cast<std::uint32_t>(options.receive_window)};
      nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &window, 1);
      if (!options.streams_only) {
        nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                              options.receive_window);
      }
    } else {
      nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
  }
  ~H2Client() { close(); }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  bool connected() const { return fd_ >= 0 && session_ != nullptr; }
  // The port the client's end of the connection is bound to; 0 when it has none.
  std::uint16_t local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return 0;
    }
    return ntohs(address.sin_port);
  }

  // Submits a request; with `end` false the request stays open: its headers, or its `body` when
  // given, go out without END_STREAM. Returns the stream id.
  std::int32_t submit(const std::string& method, const std::string& path, bool end = true,
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      std::optional<std::string> body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", method}, {":scheme", "http"}, {":authority", "127.0.0.1"}, {":path", path}};
    for (auto& header : headers) fields.push_back(std::move(header));
    std::vector<nghttp2_nv> nvs;
    for (auto& [name, value] : fields) {
      nvs.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                               reinterpret_cast<std::uint8_t*>(value.data()), name.size(),
                               value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    std::int32_t id = 0;
    if (body) {
      nghttp2_data_provider provider{};
      provider.read_callback = read_upload;
      id = nghttp2_submit_request(session_, nullptr, nvs.data(), nvs.size(), &provider, nullptr);
      if (id > 0) uploads_[id] = Upload{std::move(*body), 0, end};
    } else {
      id = nghttp2_submit_headers(session_, end ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE, -1,
                                  nullptr, nvs.data(), nvs.size(), nullptr);
    }
    if (id > 0) streams_[id];
    return id;
  }

  // Lets an open upload end once its body is sent.
  void finish(std::int32_t id) {
    uploads_[id].end = true;
    nghttp2_session_resume_data(session_, id);
  }
  // Adds `more` to an open upload's body.
  void append(std::int32_t id, const std::string& more) {
    uploads_[id].body += more;
    nghttp2_session_resume_data(session_, id);
  }
  // With `hold_window`: gives the answer bytes received so far back to the windows, as a client
  // that reads them late (one far away, say) does.
  void give_back_received() {
    for (auto& [id, bytes] : received_unconsumed_) {
      if (bytes > 0) nghttp2_session_consume(session_, id, std::exchange(bytes, 0));
    }
  }
  // With `hold_window`: gives back to the windows (the stream's and the connection's) up to `n`
  // of the answer bytes `stream` received so far; returns what it gave back.
  std::size_t give_back(std::int32_t stream, std::size_t n) {
    std::size_t& received = received_unconsumed_[stream];
    n = std::min(n, received);
    if (n > 0) nghttp2_session_consume(session_, stream, n);
    received -= n;
    return n;
  }
  // Opens the receive window of `stream` (0: the connection's) by `n` bytes.
  void open_window(std::int32_t stream, std::int32_t n) {
    nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, stream, n);
  }
  // True when no upload can send more: the connection's window or every unfinished upload's
  // stream window is used up.
  bool upload_blocked() const {
    if (nghttp2_session_get_remote_window_size(session_) <= 0) return true;
    for (const auto& [id, upload] : uploads_) {
      if (upload.offset < upload.body.size() &&
          nghttp2_session_get_stream_remote_window_size(session_, id) > 0) {
        return false;
      }
    }
    return true;
  }
  // Body bytes sent, over all uploads, and when the last of them went out.
  std::size_t uploaded() const { return uploaded_; }
  std::chrono::steady_clock::time_point last_upload() const { return last_upload_; }

  // Writes `bytes` to the socket as they are, after what the session has queued.
  bool send_raw(const std::string& bytes) {
    if (!send_all()) return false;
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  void reset(std::int32_t id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, 0); }
  void goaway() { nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR); }

  // Sends what is queued and reads until `done` holds, the connection ends or `limit` passes.
  // It looks at the socket at least once, however short the limit, so that a caller that reads
  // in short calls still reads.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (bool polled = false; connected(); polled = true) {
      if (!send_all()) return done();
      if (done()) return true;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 && polled) return false;
      if (read_once(16384, std::chrono::milliseconds(std::clamp<long>(left.count(), 0, 100))) < 0) {
        return done();
      }
    }
    return done();
  }
  // Sends what is queued, then reads what the socket holds, `most` bytes at most, waiting for
  // them no longer than `limit`; the bytes read, 0 when none came or the connection ended.
  std::size_t read_some(std::size_t most, std::chrono::milliseconds limit) {
    if (!connected() || !send_all()) return 0;
    return static_cast<std::size_t>(std::max<ssize_t>(read_once(most, limit), 0));
  }
  // Sends what is queued.
  bool flush() { return send_all(); }

  bool all_closed() const {
    for (const auto& [id, stream] : streams_) {
      if (!stream.closed) return false;
    }
    return true;
  }
  const std::map<std::int32_t, Stream>& streams() const { return streams_; }
  std::optional<std::uint32_t> goaway_error() const { return goaway_error_; }
  std::optional<std::int32_t> goaway_last_stream() const { return goaway_last_stream_; }
  bool peer_closed() const { return peer_closed_; }

  // Drops the connection without a word.
  void close() {
    if (session_ != nullptr) {
      nghttp2_session_del(session_);
      session_ = nullptr;
    }
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  bool send_all() {
    for (;;) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return false;
      if (n == 0) return true;
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w =
            ::send(fd_, data + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) return false;
        sent += w;
      }
    }
  }

  // Waits up to `wait` for the socket, then reads `most` bytes at most into the session: the
  // bytes read, 0 when none came, less than 0 when the connection ended or the session failed.
  ssize_t read_once(std::size_t most, std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
    std::vector<char> buffer(most);
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got <= 0) {
      peer_closed_ = true;
      return -1;
    }
    if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                 static_cast<std::size_t>(got)) < 0) {
      return -1;
    }
    return got;
  }

  struct Upload {
    std::string body;
    std::size_t offset = 0;
    bool end = true;
  };

  static H2Client& of(void* user) { return *static_cast<H2Client*>(user); }
  static ssize_t read_upload(nghttp2_session*, std::int32_t id, std::uint8_t* buf,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                             void* user) {
    H2Client& self = of(user);
    Upload& upload = self.uploads_[id];
    const std::size_t n = std::min(length, upload.body.size() - upload.offset);
    if (n == 0 && !upload.end) return NGHTTP2_ERR_DEFERRED;
    std::memcpy(buf, upload.body.data() + upload.offset, n);
    upload.offset += n;
    self.uploaded_ += n;
    if (n > 0) self.last_upload_ = std::chrono::steady_clock::now();
    if (upload.end && upload.offset == upload.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user) {
    if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status") {
      of(user).streams_[frame->hd.stream_id].status = static_cast<unsigned>(
          std::stoul(std::string(reinterpret_cast<const char*>(value), valuelen)));
    }
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t len, void* user) {
    of(user).streams_[id].body.append(reinterpret_cast<const char*>(data), len);
    of(user).received_unconsumed_[id] += len;
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user) {
    Stream& stream = of(user).streams_[id];
    stream.closed = true;
    stream.error_code = error_code;
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      of(user).goaway_error_ = frame->goaway.error_code;
      of(user).goaway_last_stream_ = frame->goaway.last_stream_id;
    }
    return 0;
  }

  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Stream> streams_;
  std::map<std::int32_t, Upload> uploads_;
  std::map<std::int32_t, std::size_t> received_unconsumed_;
  std::size_t uploaded_ = 0;
  std::chrono::steady_clock::time_point last_upload_ = std::chrono::steady_clock::now();
  std::optional<std::uint32_t> goaway_error_;
  std::optional<std::int32_t> goaway_last_stream_;
  bool peer_closed_ = false;
};

// A client whose streams take one byte of each answer and never open their windows on their own.
inline H2Client::Options shut_windows() {
  return H2Client::Options{.hold_window = true, .receive_window = 1, .streams_only = true};
}

// Opens every stream's window and the connection's wide, and reads until every stream is closed.
inline bool take_everything(H2Client& client) {
  client.open_window(0, 1 << 30);
  for (const auto& [id, stream] : client.streams()) {
    if (!stream.closed) client.open_window(id, 1 << 24);
  }
  return client.run_until([&] { return client.all_closed(); }, std::chrono::seconds(30));
}

}  // namespace kestrom::api::testing
