#pragma once
// What of the bytes written to a TCP socket its client has taken: those that have left the
// socket's send queue (SIOCOUTQ counts the bytes written and not yet acknowledged). A write
// completes once the kernel holds the bytes, which says little about the reader: for a client
// that reads slowly the kernel grows the send buffer to a megabyte or more, and writes then
// complete every 10-15 s at 20 KB/s while the client takes its bytes all along. So what a slow
// client took is read from the queue, after a write that leaves more to write and again when its
// connection is asked to give way.

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace kestrom::api {

// The bytes written to the TCP socket `descriptor` and not yet acknowledged by its client; 0 when
// the kernel cannot tell.
inline std::size_t unacknowledged_bytes(int descriptor) {
  int queued = 0;
  if (::ioctl(descriptor, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

class SendQueue {
 public:
  // `n` more bytes were written to the socket.
  void wrote(std::size_t n) { written_ += n; }
  // The bytes the client has taken since the last call, on the socket `descriptor`.
  std::size_t taken_since(int descriptor) {
    const std::size_t taken = written_ - std::min(written_, unacknowledged_bytes(descriptor));
    return taken > taken_ ? taken - std::exchange(taken_, taken) : 0;
  }

 private:
  std::size_t written_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace kestrom::api
