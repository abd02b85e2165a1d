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

  ssize_t operator()(const std::uint8_t** data) {
    if (taken == frames) return 0;
    ++taken;
    *data = reinterpret_cast<const std::uint8_t*>(frame.data());
    return static_cast<ssize_t>(size);
  }
};

constexpr std::size_t DATA_FRAME = 16 * 1024 + 9;

TEST(H2WriteBuffer, GrowsPastWhatAConnectionKeepsOnlyWhileTheBudgetHoldsIt) {
  struct Case {
    std::string name;
    std::size_t budget;
    std::size_t gathered_at_least;
    std::size_t capacity_at_most;
  };
  for (const Case& c : {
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
  EXPECT_LT(out.capacity(), 1024u);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(H2WriteBuffer, AFailingSessionFailsTheGathering) {
  RequestBudget budget(1024);
  H2WriteBuffer out(budget);
  EXPECT_FALSE(out.gather([](const std::uint8_t**) -> ssize_t { return -1; }));
}

}  // namespace
}  // namespace kestrom::api
