#pragma once
// What an h2c connection has taken from its session to write and not written yet. The buffer
// keeps up to IDLE bytes outside the server's budget (part of what a connection costs on its own);
// it grows to a write chunk only while the budget holds the growth, and an idle connection frees a
// buffer grown past that.

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "swap-api/server/request_budget.h"
#include "swap-api/server/request_memory.h"

namespace kestrom::api {

class H2WriteBuffer {
 public:
  // What one gathering takes at most, and what an idle connection keeps.
  static constexpr std::size_t CHUNK = 256 * 1024;
  static constexpr std::size_t IDLE = 64 * 1024;
  // Room past a chunk for the frame that ends it: a DATA frame's payload (16 KiB) and header.
  static constexpr std::size_t FRAME_ROOM = 16 * 1024 + 9;
  static constexpr std::size_t FRAME_HEADER = 9;

  explicit H2WriteBuffer(RequestBudget& budget) : share_(budget) {}

  // Takes what `next` yields, as nghttp2_session_mem_send does (bytes at `*data` and their count,
  // 0 when it has nothing more, less than 0 on failure), into the buffer, in place of what it held:
  // up to CHUNK, or what fits in IDLE while the budget has no room for more. A frame is taken only
  // while one surely fits. False when `next` fails.
  template <class Next>
  bool gather(Next&& next) {
    out_.clear();
    written_ = 0;
    std::size_t room = IDLE;
    for (;;) {
      if (out_.size() + FRAME_ROOM > room) {
        if (room >= CHUNK || !share_.hold(CHUNK + FRAME_ROOM - IDLE)) break;
        room = CHUNK + FRAME_ROOM;
      }
      const std::uint8_t* data = nullptr;
      const ssize_t n = next(&data);
      if (n < 0) return false;
      if (n == 0) break;
      const std::size_t need = out_.size() + static_cast<std::size_t>(n);
      if (need > out_.capacity()) {
        reserve_exactly(out_, std::max(need, grown_capacity(out_.capacity(), need, room)));
      }
      out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    // What the buffer really takes past IDLE (a frame larger than FRAME_ROOM grows it).
    hold_capacity();
    return true;
  }

  // The bytes gathered and not yet written, and the writing of `n` of them.
  std::string_view unwritten() const { return std::string_view(out_).substr(written_); }
  void wrote(std::size_t n) { written_ += n; }

  // The connection has nothing to write for now: a buffer grown past IDLE goes.
  void idle() {
    if (out_.capacity() > IDLE) {
      free_memory(out_);
      written_ = 0;
      share_.hold(0);
    }
  }

  std::size_t capacity() const { return out_.capacity(); }
  // What the buffer holds of the budget.
  std::size_t held() const { return share_.held(); }

  // Drops the frames gathered and not yet begun, keeping the rest of the one being written, so
  // that what the client reads stays whole frames; the buffer's memory goes with them. What is
  // gathered begins with a frame: the session yields whole frames.
  void drop_unwritten_frames() {
    std::size_t end = 0;
    while (end < written_ && end + FRAME_HEADER <= out_.size()) {
      const auto* header = reinterpret_cast<const unsigned char*>(out_.data() + end);
      end += FRAME_HEADER + ((std::size_t{header[0]} << 16) | (std::size_t{header[1]} << 8) |
                             std::size_t{header[2]});
    }
    std::string rest = out_.substr(written_, std::min(end, out_.size()) - written_);
    free_memory(out_);
    out_ = std::move(rest);
    written_ = 0;
    hold_capacity();
  }

 private:
  // Holds in the budget what the buffer takes past IDLE.
  void hold_capacity() {
    share_.hold(out_.capacity() > IDLE ? heap_block(out_.capacity()) - heap_block(IDLE) : 0);
  }

  // Declared before the buffer it counts, so that it is given back after the buffer is freed.
  BudgetShare share_;
  std::string out_;
  std::size_t written_ = 0;
};

}  // namespace kestrom::api
