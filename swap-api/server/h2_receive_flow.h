#pragma once
// The receive side of an h2c connection: the windows it gives the client for request bodies, and
// the bodies' clocks. The connection owns the nghttp2 session and calls in here; what this needs
// of the session comes through H2ReceiveFlow::Session, so that the rules are tested without one.
//
// Request bodies are held to the connection's budget through flow control: the session sends no
// WINDOW_UPDATE on its own, and a buffered body byte is given back to the connection's window
// only while the bytes given back and still buffered stay within the budget less the connection
// window. The client can never have sent more than the given-back bytes plus one connection
// window, so what the streams buffer never passes the budget. Bytes that are not buffered
// (dropped past a route's limit, or for a stream already answered) are given back at once.
//
// So that the bodies complete, one after another if they must, a stream's window is let grow
// (raised from the initial window to the full one, and given back its buffered bytes) in the
// bodies' order of arrival: the oldest unfinished body's at once, a younger one's only while each
// older body could still reach its need (its route's limit, or its declared length) within the
// room, beside what the bodies younger than it could then hold (their buffered bytes and what
// their windows let the client send) and the initial windows of streams yet to open. A body is
// held, its clocks standing still, only while it has no window left to send into, its own or the
// connection's as the client knows them: whatever keeps the window back (the younger bodies' turn,
// complete requests waiting for a handler and holding the budget, an update not yet written), it
// is the server's doing. One kept from growing that still has window is timed as any other.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "swap-api/server/min_rate.h"

namespace kestrom::api {

// The SETTINGS_MAX_CONCURRENT_STREAMS the server announces.
inline constexpr std::uint32_t H2_MAX_CONCURRENT_STREAMS = 128;

// The receive windows announced at most: larger than the protocol's 64 KiB, so that a body
// crosses a slower link without waiting on every window update.
inline constexpr std::size_t H2_CONNECTION_WINDOW = 1024 * 1024;
inline constexpr std::size_t H2_STREAM_WINDOW = 256 * 1024;
// The window a stream's body may fill before the server lets it grow
// (SETTINGS_INITIAL_WINDOW_SIZE): at most this, at least the floor (one frame).
inline constexpr std::size_t H2_MAX_INITIAL_STREAM_WINDOW = 64 * 1024;
inline constexpr std::size_t H2_MIN_INITIAL_STREAM_WINDOW = 16 * 1024;

// The windows a connection announces for a body budget. `consumable` is how many buffered body
// bytes it may give back to the client's windows (the budget less the connection window): a
// client can then never make the connection buffer more than the budget. Up to half the
// connection window may be given back and not yet announced, so the bodies can only be sure to
// reach `room`, the budget less that margin.
//
// A stream may send `initial` unasked; its window is raised to `stream` only when the server lets
// its body grow, the oldest unfinished body at once. `initial` shares what `room` leaves beside the
// largest route body limit among H2_MAX_CONCURRENT_STREAMS streams, so that the streams' unasked
// windows never keep the oldest body from its limit: any set of concurrent bodies, each within its
// route's limit, completes, one after another if it must. This holds while
// room >= largest + H2_MAX_CONCURRENT_STREAMS x H2_MIN_INITIAL_STREAM_WINDOW (2 MiB); with a
// smaller budget, for the bodies whose limit (or declared length) fits in its place.
struct H2ReceiveWindows {
  std::size_t connection = 0;
  std::size_t initial = 0;
  std::size_t stream = 0;
  std::size_t consumable = 0;
  std::size_t room = 0;
};
H2ReceiveWindows h2_receive_windows(std::size_t body_budget, std::size_t largest_body);

// The request bodies of one connection, from their header section's end until they are released
// (handed to their handler, or dropped with their stream): what each buffers, the windows given
// back for them, and their clocks (the body time-out from the last byte and the minimum rate,
// each body's own and the connection's bodies' together). Stream ids name the bodies, and their
// order is the bodies' order of arrival. Not thread-safe: the connection's strand calls it.
class H2ReceiveFlow {
 public:
  using Clock = std::chrono::steady_clock;

  // The session's receive windows, and the means to give them back. Giving back may queue
  // WINDOW_UPDATE frames (the session decides when); the flow notes what each call queued by the
  // windows before and after it.
  class Session {
   public:
    // What the client may still send on the stream `id` (0: the connection) as the session counts
    // it: the updates it has queued count as given back.
    virtual std::int64_t window(std::int32_t id) const = 0;
    // The stream's window as last announced or set (not less what arrived since).
    virtual std::int64_t announced_window(std::int32_t id) const = 0;
    // `n` received bytes are given back to the connection's window, or to the stream's.
    virtual void consume_connection(std::size_t n) = 0;
    virtual void consume_stream(std::int32_t id, std::size_t n) = 0;
    // Raises the window of the stream `id` (0: the connection) to `size`. False when the session
    // fails.
    virtual bool set_window(std::int32_t id, std::size_t size) = 0;

   protected:
    ~Session() = default;
  };

  // The bodies' clocks: the minimum rate after its grace, and the time-out from the last byte.
  struct Clocks {
    std::size_t min_rate = 0;
    std::chrono::milliseconds grace{0};
    std::chrono::milliseconds timeout{0};
  };

  H2ReceiveFlow(Session& session, const H2ReceiveWindows& windows, const Clocks& clocks)
      : session_(session), windows_(windows), clocks_(clocks) {}
  H2ReceiveFlow(const H2ReceiveFlow&) = delete;
  H2ReceiveFlow& operator=(const H2ReceiveFlow&) = delete;

  const H2ReceiveWindows& windows() const { return windows_; }

  // Raises the connection's window to the one announced. False when the session fails.
  bool open();

  // The stream's header section is in and a body of at most `need` bytes follows (its route's
  // limit, or its declared length when smaller): its clocks start, and it grows at once when it is
  // the oldest, or when there is room.
  void begin(std::int32_t id, std::size_t need, Clock::time_point now);
  // What the body may still need of the connection's budget.
  std::size_t need(std::int32_t id) const;
  // The body still arrives, kept within its limit, behind an older one: the server may keep it
  // without window.
  bool younger(std::int32_t id) const;

  // The client sent on the body's stream: `n` body bytes (counted for its minimum rate, and the
  // connection's bodies' while it grows) or, with none, a trailer field. Its time-out starts again.
  void arrived(std::int32_t id, std::size_t n, Clock::time_point now);
  // The `n` bytes that arrived are buffered: given back as the rules allow.
  void keep(std::int32_t id, std::size_t n);
  // The `n` bytes that arrived on the stream are not buffered: given back to the connection's
  // window and the stream's at once.
  void discard(std::int32_t id, std::size_t n);
  // The body passed its route's limit: what it buffered is released, and what more arrives is
  // discarded; its clocks still run until it ends.
  void overflow(std::int32_t id, Clock::time_point now);
  // The request has arrived whole: the body's clocks stop and the stream's window no longer
  // matters; its bytes stay buffered until released.
  void complete(std::int32_t id, Clock::time_point now);
  // The stream's buffered body leaves the connection's budget and windows: handed to its handler,
  // or dropped (`open` false: the stream has closed, only the connection's window is given back).
  // What the flow kept of the body goes; the bodies left are given back what this makes room for.
  void release(std::int32_t id, bool open, Clock::time_point now);

  // Gives buffered body bytes back to the client's windows: to the connection's window as the
  // budget allows, and lets the streams' windows grow, the oldest unfinished body's at once and the
  // others oldest first while each older body keeps room for its need.
  void give_back();

  // Holds the bodies that the server keeps from sending, and lets go of those it no longer keeps:
  // a body is held while it has no window left to send into, its own or the connection's as the
  // client knows them. A window runs out only while the server keeps buffered bytes back from it
  // (the oldest body's, while the bytes the connection holds, complete requests waiting for a
  // handler among them, leave no room to give), or while the update that gives it back waits to
  // be written. The connection's bodies' rate stands still while the oldest is held. A held body's
  // time-out and minimum rate do not count the time it was held.
  void update_holds(Clock::time_point now);
  // Whether the body is held: its clocks stand still.
  bool held(std::int32_t id) const;

  // Appends to `late`, oldest first, the bodies that are not held and are past their time-out or
  // below their minimum rate at `now`; and, when the connection's bodies together are below the
  // minimum rate while the oldest is not held, every body still growing, held or not (a body kept
  // without window is excused only while the connection's bodies keep the rate). Returns the next
  // of the other deadlines, if any.
  std::optional<Clock::time_point> deadlines(Clock::time_point now,
                                             std::vector<std::int32_t>& late) const;

  // A WINDOW_UPDATE of `increment` for the stream `id` (0: the connection) went into the write
  // buffer, and the write buffer's updates were written: they have reached the client.
  void update_gathered(std::int32_t id, std::size_t increment);
  bool updates_gathered() const { return !gathered_updates_.empty(); }
  void updates_written();

  // The receive window of the stream `id` (0: the connection) as the client knows it: as the
  // session counts it, less the updates not yet written to the socket.
  std::int64_t client_window(std::int32_t id) const;

  // Body bytes buffered, the complete requests' among them.
  std::size_t buffered() const { return buffered_; }

  // Forgets every body: the connection has ended.
  void clear();

 private:
  struct Body {
    Body(std::size_t body_need, const Clocks& clocks, Clock::time_point now)
        : need(body_need),
          deadline(now + clocks.timeout),
          rate(clocks.min_rate, clocks.grace, clocks.timeout, now) {}
    std::size_t need;
    // Buffered bytes, and those of them not yet given back to the stream's own window.
    std::size_t size = 0;
    std::size_t unconsumed = 0;
    // Its clocks run from its header section's end until it is complete; they stand still since
    // when it has had no window left to send into, if so.
    bool arriving = true;
    Clock::time_point deadline;
    MinRate rate;
    std::optional<Clock::time_point> held_since;
  };

  // What give_back weighs for each growing body.
  struct Growth {
    std::int32_t id = 0;
    Body* body = nullptr;
    std::int64_t now = 0;    // what the body could come to hold with its window as it is
    std::int64_t grown = 0;  // and once let grow
    bool wants = false;      // it has bytes to give back, or a window to raise
    std::int64_t slack = 0;
  };

  Body& body(std::int32_t id) { return bodies_.at(id); }
  // The stream's window as last announced or set, 0 when the session knows none.
  std::size_t local_window(std::int32_t id) const;
  // Gives the stream's buffered bytes back to its window and raises the window to the full one.
  void let_grow(std::int32_t id, Body& b);
  // The body no longer grows: complete, dropped, or past its limit.
  void end_growth(std::int32_t id, Clock::time_point now);
  // Releases what the body buffered (see release).
  void release_bytes(std::int32_t id, bool open, Clock::time_point now);
  void hold(Body& b, bool held, Clock::time_point now);
  void hold_bodies_rate(bool held, Clock::time_point now);
  // Runs `queue`, which may queue WINDOW_UPDATE frames for the connection and the stream `id` (0:
  // the connection alone), and notes the increments queued: the session counts a window as given
  // back once its update is queued, the client only once it has been written.
  template <class Queue>
  void queue_window_updates(std::int32_t id, Queue&& queue);

  Session& session_;
  const H2ReceiveWindows windows_;
  const Clocks clocks_;
  // Every body from its header section's end until it is released, and those still arriving
  // within their limit (growing), oldest first.
  std::map<std::int32_t, Body> bodies_;
  std::set<std::int32_t> growing_;
  std::vector<Growth> growth_;
  // Buffered body bytes, and those of them not yet given back to the connection's window.
  std::size_t buffered_ = 0;
  std::size_t unacknowledged_ = 0;
  // The minimum rate of the connection's bodies together, from when one began to grow while none
  // did, until none does; standing still since when the oldest is held, if it is.
  std::optional<MinRate> bodies_rate_;
  std::optional<Clock::time_point> bodies_held_since_;
  // Window increments queued but not yet written, by stream (0: the connection), and those
  // gathered into the write buffer being written.
  std::unordered_map<std::int32_t, std::size_t> unwritten_updates_;
  std::vector<std::pair<std::int32_t, std::size_t>> gathered_updates_;
};

}  // namespace kestrom::api
