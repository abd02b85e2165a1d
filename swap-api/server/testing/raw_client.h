#pragma once
// Test helper: a blocking TCP client on loopback that sends exactly the bytes a test gives it,
// for requests no well-behaved client library would send.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrom::api::testing {

class RawClient {
 public:
  // Connects to 127.0.0.1:`port`. Every receive gives up after `receive_limit`; `receive_buffer`,
  // when set, shrinks the socket's receive buffer before connecting; `max_segment`, when set,
  // holds the connection's TCP segments to that size, as on Ethernet (loopback's own give the
  // server a send buffer of megabytes at once).
  explicit RawClient(std::uint16_t port, timeval receive_limit = {10, 0},
                     std::optional<int> receive_buffer = std::nullopt,
                     std::optional<int> max_segment = std::nullopt)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) return;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &receive_limit, sizeof receive_limit);
    if (receive_buffer) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer);
    }
    if (max_segment) {
      ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &*max_segment, sizeof *max_segment);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int descriptor() const { return fd_; }

  // Sends `bytes`; false when the server stopped taking them (it may have answered and closed).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Receives until the received bytes hold a whole answer head (status line and fields) and
  // returns that head, or what arrived when the connection ended or the receive limit passed.
  std::string read_head() {
    for (;;) {
      const std::size_t end = received_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = received_.substr(0, end + 4);
        received_.erase(0, end + 4);
        return head;
      }
      if (!receive_more()) return std::exchange(received_, {});
    }
  }

  // Receives until `size` bytes beyond the last head have arrived and returns them (fewer when
  // the connection ended or the receive limit passed first).
  std::string read_exactly(std::size_t size) {
    while (received_.size() < size && receive_more()) {
    }
    std::string out = received_.substr(0, size);
    received_.erase(0, out.size());
    return out;
  }

  // The status code of an answer head, 0 when it has none.
  static unsigned status(const std::string& head) {
    unsigned code = 0;
    return std::sscanf(head.c_str(), "HTTP/1.%*1d %3u", &code) == 1 ? code : 0;
  }

  // Receives and drops bytes until the server closes the connection (true), or the receive
  // limit passes with the connection still open (false).
  bool closed_by_server() {
    received_.clear();
    for (;;) {
      char chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

  // Whether the server has closed the connection, without waiting; drops what arrived.
  bool closed_yet() {
    for (;;) {
      char chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }

  // What arrived beyond the last head read.
  const std::string& pending() const { return received_; }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool receive_more() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    received_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

}  // namespace kestrom::api::testing
