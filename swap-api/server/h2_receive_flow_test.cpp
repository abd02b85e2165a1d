#include "swap-api/server/h2_receive_flow.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

using namespace std::chrono_literals;
using Clock = H2ReceiveFlow::Clock;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t FRAME = 16 * KiB;
// The protocol's windows before any SETTINGS or WINDOW_UPDATE.
constexpr std::int64_t PROTOCOL_WINDOW = 65535;

// The session's receive windows as nghttp2 keeps them with automatic window updates off, except
// that bytes given back are queued as an update at once (nghttp2 waits for half a window; the flow
// notes what each call queued, so either serves).
class FakeSession : public H2ReceiveFlow::Session {
 public:
  struct Window {
    std::int64_t announced = 0;
    std::int64_t available = 0;
  };

  std::int64_t window(std::int32_t id) const override {
    const auto it = windows.find(id);
    return it == windows.end() ? -1 : it->second.available;
  }
  std::int64_t announced_window(std::int32_t id) const override {
    const auto it = windows.find(id);
    return it == windows.end() ? -1 : it->second.announced;
  }
  void consume_connection(std::size_t n) override {
    given_to_connection += n;
    give(0, static_cast<std::int64_t>(n));
  }
  void consume_stream(std::int32_t id, std::size_t n) override {
    if (windows.contains(id)) give(id, static_cast<std::int64_t>(n));
  }
  bool set_window(std::int32_t id, std::size_t size) override {
    Window& w = windows.at(id);
    const auto raised = static_cast<std::int64_t>(size) - w.announced;
    if (raised > 0) {
      w.announced += raised;
      give(id, raised);
    }
    return true;
  }

  // `n` bytes of the stream `id` arrive.
  void receive(std::int32_t id, std::size_t n) {
    windows.at(0).available -= static_cast<std::int64_t>(n);
    windows.at(id).available -= static_cast<std::int64_t>(n);
  }

  std::map<std::int32_t, Window> windows{{0, {PROTOCOL_WINDOW, PROTOCOL_WINDOW}}};
  // WINDOW_UPDATE frames queued and not yet taken for writing.
  std::vector<std::pair<std::int32_t, std::size_t>> queued;
  std::size_t given_to_connection = 0;

 private:
  void give(std::int32_t id, std::int64_t n) {
    windows.at(id).available += n;
    queued.emplace_back(id, static_cast<std::size_t>(n));
  }
};

// A connection's receive side and a client that knows its windows only from the updates written
// to it.
struct Connection {
  Connection(const H2ReceiveWindows& w, const H2ReceiveFlow::Clocks& clocks = {0, 1s, 1h})
      : windows(w), flow(session, w, clocks) {
    client[0] = PROTOCOL_WINDOW;
    EXPECT_TRUE(flow.open());
    write();
  }

  // A request's header section: the stream opens with the initial window, and a body of `need`
  // bytes follows.
  void begin(std::int32_t id, std::size_t need, Clock::time_point now = Clock::now()) {
    const auto initial = static_cast<std::int64_t>(windows.initial);
    session.windows[id] = {initial, initial};
    client[id] = initial;
    left[id] = need;
    flow.begin(id, need, now);
  }

  // The client sends `n` bytes of the stream's body, which the server buffers.
  void send(std::int32_t id, std::size_t n, Clock::time_point now = Clock::now()) {
    ASSERT_LE(static_cast<std::int64_t>(n), std::min(client[0], client[id]))
        << "the client sends past a window it knows";
    client[0] -= static_cast<std::int64_t>(n);
    client[id] -= static_cast<std::int64_t>(n);
    left[id] -= n;
    session.receive(id, n);
    flow.arrived(id, n, now);
    flow.keep(id, n);
  }

  // What the client may send on the stream now.
  std::size_t may_send(std::int32_t id) {
    return static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(client[0], client[id])));
  }

  // The updates queued are gathered into the write buffer and written: the client has them.
  void write() {
    for (const auto& [id, increment] : session.queued) {
      flow.update_gathered(id, increment);
      client[id] += static_cast<std::int64_t>(increment);
    }
    session.queued.clear();
    flow.updates_written();
  }

  // The body has arrived whole; its handler takes it (`taken`) or it waits for one, buffered.
  void complete(std::int32_t id, bool taken, Clock::time_point now = Clock::now()) {
    flow.complete(id, now);
    if (taken) {
      flow.release(id, true, now);
    } else {
      flow.give_back();
    }
  }

  const H2ReceiveWindows windows;
  FakeSession session;
  H2ReceiveFlow flow;
  std::map<std::int32_t, std::int64_t> client;
  std::map<std::int32_t, std::size_t> left;
};

TEST(H2ReceiveFlow, TheOldestBodyGrowsAtOnceAndAYoungerOneOnlyWhileTheOlderKeepRoomForTheirNeed) {
  // A 4 MiB budget beside a 1 MiB route limit: the streams' windows are 256 KiB once grown, 20 KiB
  // before; the room is 3.5 MiB, of which the 126 streams yet to open besides two bodies may take
  // 126 x 20 KiB unasked. The oldest body can reach its need beside a younger one grown to
  // min(its need, 256 KiB) only while the two fit in the 1,064 KiB left.
  const H2ReceiveWindows w = h2_receive_windows(4 * MiB, 1 * MiB);
  ASSERT_EQ(w.stream, 256 * KiB);
  ASSERT_EQ(w.initial, 20 * KiB);
  ASSERT_EQ(w.room - 126 * w.initial, 1064 * KiB);
  struct Case {
    std::string name;
    std::size_t oldest_need;
    std::size_t younger_need;
    bool younger_grows;
  };
  for (const Case& c : {
           Case{"both fit", 512 * KiB, 256 * KiB, true},
           Case{"exactly fit", 808 * KiB, 256 * KiB, true},
           Case{"a byte too many", 808 * KiB + 1, 256 * KiB, false},
           Case{"the oldest needs the route's limit", 1 * MiB, 256 * KiB, false},
           // What the younger body could hold grown is its need, when smaller than the window.
           Case{"a younger body needing little", 1 * MiB, 40 * KiB, true},
           Case{"a younger body needing a little more", 1 * MiB, 40 * KiB + 1, false},
       }) {
    SCOPED_TRACE(c.name);
    Connection conn(w);
    conn.begin(1, c.oldest_need);
    EXPECT_EQ(conn.session.announced_window(1), static_cast<std::int64_t>(w.stream));
    conn.begin(3, c.younger_need);
    EXPECT_EQ(conn.session.announced_window(3),
              static_cast<std::int64_t>(c.younger_grows ? w.stream : w.initial));
    EXPECT_EQ(conn.flow.younger(3), true);
    EXPECT_EQ(conn.flow.younger(1), false);
    // Once the oldest body is complete and taken by its handler, the younger is the oldest: it
    // grows.
    conn.send(1, std::min(c.oldest_need, conn.may_send(1)));
    conn.complete(1, true);
    EXPECT_EQ(conn.session.announced_window(3), static_cast<std::int64_t>(w.stream));
    EXPECT_EQ(conn.flow.younger(3), false);
  }
}

TEST(H2ReceiveFlow, AYoungerBodyGrowsOnlyWhileEveryOlderOneKeepsRoom) {
  // Three bodies, the first two grown: the third grown beside them would leave the oldest its need
  // (256 KiB, beside 2 x 256 KiB and 125 unopened streams of 20 KiB), and the second its own
  // only while it needs at most 808 KiB.
  const H2ReceiveWindows w = h2_receive_windows(4 * MiB, 1 * MiB);
  struct Case {
    std::string name;
    std::size_t second_need;
    bool third_grows;
  };
  for (const Case& c : {
           Case{"the second keeps room", 808 * KiB, true},
           Case{"the second would be left short", 808 * KiB + 1, false},
       }) {
    SCOPED_TRACE(c.name);
    Connection conn(w);
    conn.begin(1, 256 * KiB);
    conn.begin(3, c.second_need);
    ASSERT_EQ(conn.session.announced_window(3), static_cast<std::int64_t>(w.stream));
    conn.begin(5, 256 * KiB);
    EXPECT_EQ(conn.session.announced_window(5),
              static_cast<std::int64_t>(c.third_grows ? w.stream : w.initial));
  }
}

TEST(H2ReceiveFlow, ABodyIsHeldWhileItsWindowAsTheClientKnowsItIsSpent) {
  // Deadlines alone (no minimum rate): a body late by its time-out unless held.
  const H2ReceiveFlow::Clocks clocks{0, 1s, 10s};
  const Clock::time_point t0 = Clock::now();
  struct Case {
    std::string name;
    // Whether the younger body's window is given back (the oldest taken by its handler) and
    // whether the updates are written before the holds are looked at again.
    bool given_back;
    bool written;
    bool held_after;
  };
  for (const Case& c : {
           Case{"kept without window", false, false, true},
           Case{"given back, the update not yet written", true, false, true},
           Case{"given back and written", true, true, false},
       }) {
    SCOPED_TRACE(c.name);
    const H2ReceiveWindows w = h2_receive_windows(4 * MiB, 1 * MiB);
    Connection conn(w, clocks);
    conn.begin(1, 1 * MiB, t0);
    conn.begin(3, 256 * KiB, t0);
    ASSERT_EQ(conn.session.announced_window(3), static_cast<std::int64_t>(w.initial));
    conn.send(3, w.initial, t0);
    conn.write();
    conn.flow.update_holds(t0 + 1s);
    EXPECT_TRUE(conn.flow.held(3));
    EXPECT_FALSE(conn.flow.held(1));
    // Held, it is not late past its time-out; the oldest, which could send, is.
    std::vector<std::int32_t> late;
    conn.flow.deadlines(t0 + 60s, late);
    EXPECT_EQ(late, std::vector<std::int32_t>{1});

    if (c.given_back) conn.complete(1, true, t0 + 2s);
    if (c.written) conn.write();
    conn.flow.update_holds(t0 + 5s);
    EXPECT_EQ(conn.flow.held(3), c.held_after);
    if (!c.held_after) {
      // Its time-out ran from the last byte for 1 s before the hold, and runs on from the end of
      // the 4 s hold.
      late.clear();
      EXPECT_EQ(conn.flow.deadlines(t0 + 14s - 1ms, late), t0 + 14s);
      EXPECT_TRUE(late.empty());
      conn.flow.deadlines(t0 + 14s, late);
      EXPECT_EQ(late, std::vector<std::int32_t>{3});
    }
  }
}

TEST(H2ReceiveFlow, ABodyIsHeldWhileTheConnectionsWindowAsTheClientKnowsItIsSpent) {
  // A small budget: complete requests waiting for their handlers hold it, and the connection's
  // window is not given back while they do.
  const H2ReceiveWindows w = h2_receive_windows(256 * KiB, 64 * KiB);
  Connection conn(w);
  const Clock::time_point t0 = Clock::now();
  std::vector<std::int32_t> waiting;
  for (std::int32_t id = 1; id <= 15; id += 2) {
    conn.begin(id, 64 * KiB, t0);
    while (conn.left[id] > 0 && conn.may_send(id) > 0) {
      conn.send(id, std::min({FRAME, conn.left[id], conn.may_send(id)}), t0);
      conn.write();
    }
    if (conn.left[id] > 0) break;
    conn.complete(id, false, t0);
    waiting.push_back(id);
  }
  const std::int32_t body = waiting.back() + 2;
  ASSERT_GT(conn.left[body], 0u);
  ASSERT_LE(conn.client[0], 0) << "the connection's window is spent";
  ASSERT_GT(conn.client[body], 0) << "the stream's own is not";
  conn.flow.update_holds(t0 + 1s);
  EXPECT_TRUE(conn.flow.held(body));

  // A waiting request's handler takes its body: the connection's window is given back, which the
  // client learns once the update is written.
  conn.flow.release(waiting.front(), true, t0 + 2s);
  conn.flow.update_holds(t0 + 3s);
  EXPECT_TRUE(conn.flow.held(body));
  conn.write();
  EXPECT_GT(conn.client[0], 0);
  conn.flow.update_holds(t0 + 4s);
  EXPECT_FALSE(conn.flow.held(body));
}

TEST(H2ReceiveFlow, TheConnectionsBodiesRateStandsStillOnlyWhileTheOldestIsHeld) {
  // 256 KiB/s after a 1 s grace, for each body and for the connection's together. A 2 MiB budget
  // beside a 1.5 MiB route limit: the connection's window is 512 KiB, a stream's 256 KiB grown and
  // 16 KiB before; a body needing the limit keeps a younger one from growing.
  const H2ReceiveFlow::Clocks clocks{256 * KiB, 1s, 1h};
  const H2ReceiveWindows w = h2_receive_windows(2 * MiB, 1536 * KiB);
  ASSERT_EQ(w.connection, 512 * KiB);
  ASSERT_EQ(w.stream, 256 * KiB);
  ASSERT_EQ(w.initial, 16 * KiB);
  const Clock::time_point t0 = Clock::now();
  struct Case {
    std::string name;
    bool oldest_held;  // its window spent, the update that gives it back not written
    std::size_t younger_sends;
    std::vector<std::int32_t> late;
  };
  for (const Case& c : {
           // The connection's bodies are 9 s behind their rate, but the oldest cannot send.
           Case{"the oldest held, the younger keeping its own rate", true, 8 * KiB, {}},
           // The younger, held, is excused by its own clocks but not by the connection's.
           Case{"the oldest free to send, the younger held", false, 16 * KiB, {1, 3}},
       }) {
    SCOPED_TRACE(c.name);
    Connection conn(w, clocks);
    conn.begin(1, 1536 * KiB, t0);
    conn.write();
    conn.send(1, w.stream, t0);
    if (!c.oldest_held) conn.write();
    conn.begin(3, 1536 * KiB, t0 + 10s);
    ASSERT_EQ(conn.session.announced_window(3), static_cast<std::int64_t>(w.initial));
    conn.send(3, c.younger_sends, t0 + 10s);
    conn.flow.update_holds(t0 + 10s);
    ASSERT_EQ(conn.flow.held(1), c.oldest_held);
    ASSERT_EQ(conn.flow.held(3), c.younger_sends == w.initial);
    std::vector<std::int32_t> late;
    conn.flow.deadlines(t0 + 10s + 500ms, late);
    EXPECT_EQ(late, c.late);
  }
}

TEST(H2ReceiveFlow, AHeldOldestShiftsTheConnectionsBodiesRateByItsHold) {
  const H2ReceiveFlow::Clocks clocks{256 * KiB, 1s, 1h};
  const H2ReceiveWindows w = h2_receive_windows(2 * MiB, 1536 * KiB);
  const Clock::time_point t0 = Clock::now();
  Connection conn(w, clocks);
  conn.begin(1, 1536 * KiB, t0);
  conn.write();
  conn.send(1, w.stream, t0);
  conn.flow.update_holds(t0);
  ASSERT_TRUE(conn.flow.held(1));
  // Held 5 s: the 256 KiB sent at t0 pace the body and the connection's bodies until 1 s + 5 s.
  conn.write();
  conn.flow.update_holds(t0 + 5s);
  ASSERT_FALSE(conn.flow.held(1));
  std::vector<std::int32_t> late;
  EXPECT_EQ(conn.flow.deadlines(t0 + 6s - 1ms, late), t0 + 6s);
  EXPECT_TRUE(late.empty());
  conn.flow.deadlines(t0 + 6s, late);
  EXPECT_EQ(late, std::vector<std::int32_t>{1});
}

TEST(H2ReceiveFlow, ABodyPastItsLimitIsLetGoAndTimedFromThenOn) {
  const H2ReceiveFlow::Clocks clocks{0, 1s, 10s};
  const H2ReceiveWindows w = h2_receive_windows(4 * MiB, 1 * MiB);
  const Clock::time_point t0 = Clock::now();
  Connection conn(w, clocks);
  conn.begin(1, 1 * MiB, t0);
  conn.begin(3, 256 * KiB, t0);
  conn.send(3, w.initial, t0);
  conn.write();
  conn.flow.update_holds(t0 + 1s);
  ASSERT_TRUE(conn.flow.held(3));
  // Past its limit at t0 + 3 s: what it buffered goes, and it is let go, its time-out shifted by
  // the 2 s it was held. It no longer grows, so it is not held again, even before the client
  // learns of its window.
  conn.flow.overflow(3, t0 + 3s);
  EXPECT_EQ(conn.flow.buffered(), 0u);
  EXPECT_FALSE(conn.flow.younger(3));
  EXPECT_EQ(conn.session.announced_window(3), static_cast<std::int64_t>(w.initial));
  conn.flow.update_holds(t0 + 4s);
  EXPECT_FALSE(conn.flow.held(3));
  std::vector<std::int32_t> late;
  conn.flow.deadlines(t0 + 12s - 1ms, late);
  EXPECT_EQ(late, std::vector<std::int32_t>{1});
  late.clear();
  conn.flow.deadlines(t0 + 12s, late);
  EXPECT_EQ(late, (std::vector<std::int32_t>{1, 3}));
  // What more arrives is timed and given back at once; once the request is complete its clocks
  // stop.
  conn.flow.arrived(3, FRAME, t0 + 5s);
  conn.session.receive(3, FRAME);
  conn.flow.discard(3, FRAME);
  EXPECT_EQ(conn.flow.client_window(0), static_cast<std::int64_t>(w.connection - FRAME));
  conn.write();
  EXPECT_EQ(conn.flow.client_window(0), static_cast<std::int64_t>(w.connection));
  late.clear();
  conn.flow.deadlines(t0 + 15s - 1ms, late);
  EXPECT_EQ(late, std::vector<std::int32_t>{1});
  conn.flow.complete(3, t0 + 6s);
  late.clear();
  conn.flow.deadlines(t0 + 1h, late);
  EXPECT_EQ(late, std::vector<std::int32_t>{1});
}

// A client that sends every body as fast as the windows it knows let it, a frame at a time, round
// the streams; what the server is sent it buffers until each body is complete. Returns whether
// every body completed; fails the test if the connection ever buffers past its budget.
bool send_all(Connection& conn, std::size_t budget, bool taken) {
  for (;;) {
    bool sent = false;
    bool left = false;
    for (auto& [id, rest] : conn.left) {
      if (rest == 0) continue;
      left = true;
      const std::size_t n = std::min({FRAME, rest, conn.may_send(id)});
      if (n == 0) continue;
      conn.send(id, n);
      sent = true;
      EXPECT_LE(conn.flow.buffered(), budget);
      if (conn.flow.buffered() > budget) return false;
      if (rest == 0) conn.complete(id, taken);
    }
    if (!left) return true;
    if (!sent) {
      if (conn.session.queued.empty()) return false;
      conn.write();
    }
  }
}

TEST(H2ReceiveFlow, ConcurrentBodiesWithinTheirLimitsAllComplete) {
  // Budgets with room for the largest body beside 128 initial windows of 16 KiB.
  struct Case {
    std::string name;
    std::size_t budget;
    std::size_t largest;
    std::vector<std::size_t> needs;
  };
  std::vector<std::size_t> many;
  for (std::size_t k = 0; k < H2_MAX_CONCURRENT_STREAMS; ++k) {
    many.push_back(k % 3 == 0 ? 1 * MiB : k % 3 == 1 ? 100 * KiB : 5 * KiB);
  }
  for (const Case& c : {
           Case{"a few at the largest limit", 4 * MiB, 1 * MiB, {1 * MiB, 1 * MiB, 1 * MiB}},
           Case{"as many streams as may be open", 8 * MiB, 1 * MiB, many},
           Case{"the least budget the windows are shaped for", 3 * MiB + 512 * KiB, 1 * MiB,
                std::vector<std::size_t>(H2_MAX_CONCURRENT_STREAMS, 1 * MiB)},
       }) {
    SCOPED_TRACE(c.name);
    Connection conn(h2_receive_windows(c.budget, c.largest));
    std::int32_t id = 1;
    for (const std::size_t need : c.needs) {
      conn.begin(id, need);
      id += 2;
    }
    EXPECT_TRUE(send_all(conn, c.budget, true));
    EXPECT_EQ(conn.flow.buffered(), 0u);
  }
}

TEST(H2ReceiveFlow, WhatIsGivenBackToTheConnectionKeepsTheBuffersWithinTheBudget) {
  // No handler takes a body: the complete requests keep theirs. Whatever the bodies, the client
  // can make the connection buffer no more than its budget, and no more of what it buffers is
  // given back than the budget less the connection's window.
  struct Case {
    std::string name;
    std::size_t budget;
    std::size_t largest;
    std::size_t bodies;
    std::size_t need;
  };
  for (const Case& c : {
           Case{"large bodies", 4 * MiB, 1 * MiB, 16, 1 * MiB},
           Case{"many small bodies", 4 * MiB, 1 * MiB, H2_MAX_CONCURRENT_STREAMS, 64 * KiB},
           Case{"a small budget", 256 * KiB, 64 * KiB, 8, 64 * KiB},
       }) {
    SCOPED_TRACE(c.name);
    const H2ReceiveWindows w = h2_receive_windows(c.budget, c.largest);
    Connection conn(w);
    for (std::size_t k = 0; k < c.bodies; ++k)
      conn.begin(static_cast<std::int32_t>(2 * k + 1), c.need);
    // The bodies together pass the budget: the client is kept waiting once it has sent the budget.
    EXPECT_FALSE(send_all(conn, c.budget, false));
    EXPECT_EQ(conn.flow.buffered(), c.budget);
    EXPECT_EQ(conn.session.given_to_connection, w.consumable);

    // The handlers take the bodies: every byte they held goes back to the connection's window.
    for (std::size_t k = 0; k < c.bodies; ++k) {
      conn.flow.release(static_cast<std::int32_t>(2 * k + 1), true, Clock::now());
    }
    EXPECT_EQ(conn.flow.buffered(), 0u);
    conn.write();
    EXPECT_EQ(conn.client[0], static_cast<std::int64_t>(w.connection));
  }
}

}  // namespace
}  // namespace kestrom::api
