/*
 * Feeds H2WriteBuffer fake session output and checks how it grows, what it holds of the budget and
 * what it keeps when frames are dropped. A callable stands in for nghttp2_session_mem_send, and
 * each test reads the buffer's capacity and the RequestBudget's held count after a gather, write,
 * idle or drop.
 */
#include "swap-api/server/h2_write_buffer.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

// A session's output as nghttp2_session_mem_send yields it: `frames` frames of `size` bytes.
struct Frames {
  std::size_t frames;
  std::size_t size;
  std::string frame = std::string(size, 'f');
  std::size_t taken = 0;

  // Yields the same frame's bytes on each call until `frames` have been taken, then 0, which ends
  // the gathering.
  ssize_t operator()(const std::uint8_t** data) {
    if (taken == frames) return 0;
    ++taken;
    *data = reinterpret_cast<const std::uint8_t*>(frame.data());
    return static_cast<ssize_t>(size);
  }
};

// As large as FRAME_ROOM, so each frame fills the room the buffer keeps for one more frame.
constexpr std::size_t DATA_FRAME = 16 * 1024 + 9;

TEST(H2WriteBuffer, GrowsPastWhatAConnectionKeepsOnlyWhileTheBudgetHoldsIt) {
  struct Case {
    std::string name;
    std::size_t budget;
    std::size_t gathered_at_least;
    std::size_t capacity_at_most;
  };
  for (const Case& c : {
           // With room, the buffer grows to CHUNK + FRAME_ROOM = 278,537 and takes frames while
           // size + 16,393 fits: 16 frames, 262,288 bytes. With a spent budget, hold fails and
           // room stays IDLE: 3 frames, 49,179 bytes, since a fourth would need 65,572.
           Case{"a budget with room", 64 * 1024 * 1024, H2WriteBuffer::CHUNK,
                H2WriteBuffer::CHUNK + H2WriteBuffer::FRAME_ROOM},
           // A budget whose room is all held: the buffer stays within what it keeps uncounted.
           Case{"a spent budget", 0, H2WriteBuffer::IDLE - H2WriteBuffer::FRAME_ROOM,
                H2WriteBuffer::IDLE},
       }) {
    SCOPED_TRACE(c.name);
    RequestBudget budget(c.budget);
    H2WriteBuffer out(budget);
    Frames frames{100, DATA_FRAME};
    ASSERT_TRUE(out.gather(frames));
    EXPECT_GE(out.unwritten().size(), c.gathered_at_least);
    EXPECT_LE(out.capacity(), c.capacity_at_most);
    // What it takes past the uncounted part is held in the budget, and goes back when idle.
    const std::size_t past = out.capacity() > H2WriteBuffer::IDLE
                                 ? heap_block(out.capacity()) - heap_block(H2WriteBuffer::IDLE)
                                 : 0;
    EXPECT_EQ(budget.held(), past);
    out.wrote(out.unwritten().size());
    // A second gathering refills the buffer before idle, so idle has a grown buffer to free.
    ASSERT_TRUE(out.gather(frames));
    out.idle();
    EXPECT_LE(out.capacity(), H2WriteBuffer::IDLE);
    EXPECT_EQ(budget.held(), 0u);
  }
}

TEST(H2WriteBuffer, SmallOutputTakesLittle) {
  RequestBudget budget(64 * 1024 * 1024);
  H2WriteBuffer out(budget);
  Frames frames{3, 100};
  ASSERT_TRUE(out.gather(frames));
  EXPECT_EQ(out.unwritten().size(), 300u);
  // 300 bytes stay under IDLE, so nothing is held.
  EXPECT_LT(out.capacity(), 1024u);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(H2WriteBuffer, AFailingSessionFailsTheGathering) {
  RequestBudget budget(1024);
  H2WriteBuffer out(budget);
  EXPECT_FALSE(out.gather([](const std::uint8_t**) -> ssize_t { return -1; }));
}

// A frame of `payload` bytes, its header saying so, its bytes all `fill`.
std::string frame_of(std::size_t payload, char fill) {
  // The first three bytes carry the payload length big-endian, as drop_unwritten_frames reads it.
  std::string frame(9 + payload, fill);
  frame[0] = static_cast<char>(payload >> 16);
  frame[1] = static_cast<char>(payload >> 8);
  frame[2] = static_cast<char>(payload);
  return frame;
}

TEST(H2WriteBuffer, DroppingWhatIsUnwrittenKeepsTheRestOfTheFrameBeingWritten) {
  // Three frames gathered: 100, 16,384 and 50 payload bytes.
  const std::string a = frame_of(100, 'a'), b = frame_of(16'384, 'b'), c = frame_of(50, 'c');
  struct Case {
    std::string name;
    std::size_t written;
    std::string kept;
  };
  for (const Case& k : {
           Case{"nothing written", 0, ""},
           Case{"the first frame written whole", a.size(), ""},
           Case{"inside the second frame", a.size() + 1'000, b.substr(1'000)},
           Case{"one byte short of the second's end", a.size() + b.size() - 1, b.substr(b.size() - 1)},
           Case{"inside the last frame", a.size() + b.size() + 3, c.substr(3)},
       }) {
    SCOPED_TRACE(k.name);
    RequestBudget budget(64 * 1024 * 1024);
    H2WriteBuffer out(budget);
    // The four 16 KiB frames push the gathering past IDLE (82,133 bytes), so the budget holds
    // something for the drop to give back.
    const std::string frames[] = {a, b, c, frame_of(16'384, 'd'), frame_of(16'384, 'e'),
                                  frame_of(16'384, 'f'), frame_of(16'384, 'g')};
    std::size_t next = 0;
    ASSERT_TRUE(out.gather([&](const std::uint8_t** data) -> ssize_t {
      if (next == std::size(frames)) return 0;
      const std::string& f = frames[next++];
      *data = reinterpret_cast<const std::uint8_t*>(f.data());
      return static_cast<ssize_t>(f.size());
    }));
    ASSERT_GT(budget.held(), 0u);
    out.wrote(k.written);
    out.drop_unwritten_frames();
    EXPECT_EQ(out.unwritten(), k.kept);
    // Even the largest kept tail, 15,393 bytes, fits within IDLE, so nothing stays held.
    EXPECT_EQ(budget.held(), 0u);
  }
}

}  // namespace
}  // namespace kestrom::api
