/*
 * Sizes the receive windows for a body budget, and keeps the connection's request bodies inside
 * that budget. Every call that may queue a WINDOW_UPDATE goes through queue_window_updates, which
 * compares the session's windows before and after the call and records the increase as unwritten
 * until updates_written. client_window takes those unwritten increments off the session's figure,
 * and update_holds uses it to freeze a body's clocks. give_back first returns connection window up
 * to `consumable`, then lets growing bodies grow oldest first, using per-body slack.
 */
#include "swap-api/server/h2_receive_flow.h"

#include <algorithm>
#include <limits>

#include <nghttp2/nghttp2.h>

namespace kestrom::api {

// Example: budget 4 MiB, largest 1 MiB gives connection 1 MiB, stream 256 KiB, consumable 3 MiB,
// room 3.5 MiB, spare 2.5 MiB, and initial max(16, 2560/128 = 20) = 20 KiB.
H2ReceiveWindows h2_receive_windows(std::size_t body_budget, std::size_t largest_body) {
  H2ReceiveWindows w;
  w.connection =
      std::max<std::size_t>(NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE,
                            std::min<std::size_t>(H2_CONNECTION_WINDOW, body_budget / 4));
  w.stream = std::min(H2_STREAM_WINDOW, w.connection);
  w.consumable = body_budget > w.connection ? body_budget - w.connection : 0;
  const std::size_t margin = w.connection / 2;
  w.room = body_budget > margin ? body_budget - margin : 0;
  const std::size_t spare = w.room > largest_body ? w.room - largest_body : 0;
  w.initial = std::min({w.stream, H2_MAX_INITIAL_STREAM_WINDOW,
                        std::max(H2_MIN_INITIAL_STREAM_WINDOW, spare / H2_MAX_CONCURRENT_STREAMS)});
  return w;
}

template <class Queue>
void H2ReceiveFlow::queue_window_updates(std::int32_t id, Queue&& queue) {
  // Windows are read before `queue` runs, so only a rise caused by this call is counted; a window
  // that falls is noted as nothing.
  const std::int64_t connection = session_.window(0);
  const std::int64_t own = id == 0 ? 0 : session_.window(id);
  queue();
  const auto note = [this](std::int32_t of, std::int64_t before, std::int64_t after) {
    if (after > before) unwritten_updates_[of] += static_cast<std::size_t>(after - before);
  };
  note(0, connection, session_.window(0));
  if (id != 0) note(id, own, session_.window(id));
}

bool H2ReceiveFlow::open() {
  bool raised = false;
  queue_window_updates(0, [&] { raised = session_.set_window(0, windows_.connection); });
  return raised;
}

void H2ReceiveFlow::begin(std::int32_t id, std::size_t need, Clock::time_point now) {
  // The connection's shared rate starts only when the first growing body begins, and end_growth
  // drops it once none grows.
  if (growing_.empty()) bodies_rate_.emplace(clocks_.min_rate, clocks_.grace, clocks_.timeout, now);
  bodies_.try_emplace(id, need, clocks_, now);
  growing_.insert(id);
  // The oldest body's window grows at once, a younger one's if there is room.
  give_back();
}

std::size_t H2ReceiveFlow::need(std::int32_t id) const {
  return bodies_.at(id).need;
}

bool H2ReceiveFlow::younger(std::int32_t id) const {
  return growing_.contains(id) && *growing_.begin() != id;
}

void H2ReceiveFlow::arrived(std::int32_t id, std::size_t n, Clock::time_point now) {
  Body& b = body(id);
  b.deadline = now + clocks_.timeout;
  // A trailer field with no bytes only restarts the time-out; the rate counters are left alone.
  if (n == 0) return;
  b.rate.add(n, now);
  if (growing_.contains(id)) bodies_rate_->add(n, now);
}

void H2ReceiveFlow::keep(std::int32_t id, std::size_t n) {
  Body& b = body(id);
  b.size += n;
  b.unconsumed += n;
  buffered_ += n;
  unacknowledged_ += n;
  // Given back oldest first.
  give_back();
}

void H2ReceiveFlow::discard(std::int32_t id, std::size_t n) {
  queue_window_updates(id, [&] {
    session_.consume_connection(n);
    session_.consume_stream(id, n);
  });
}

void H2ReceiveFlow::overflow(std::int32_t id, Clock::time_point now) {
  release_bytes(id, true, now);
  give_back();
}

void H2ReceiveFlow::complete(std::int32_t id, Clock::time_point now) {
  end_growth(id, now);
  const auto it = bodies_.find(id);
  if (it == bodies_.end()) return;
  Body& b = it->second;
  b.arriving = false;
  // The client sends no more on the stream: its window no longer matters.
  if (b.unconsumed > 0) {
    // Returns the stream's outstanding bytes to its own window only; the connection window stays
    // bound to the budget through give_back and release_bytes.
    queue_window_updates(id, [&] { session_.consume_stream(id, std::exchange(b.unconsumed, 0)); });
  }
}

void H2ReceiveFlow::release(std::int32_t id, bool open, Clock::time_point now) {
  release_bytes(id, open, now);
  bodies_.erase(id);
  // A closed stream never needs its client window again, so its unwritten increments are dropped.
  if (!open) unwritten_updates_.erase(id);
  give_back();
}

void H2ReceiveFlow::release_bytes(std::int32_t id, bool open, Clock::time_point now) {
  end_growth(id, now);
  const auto it = bodies_.find(id);
  if (it == bodies_.end()) return;
  Body& b = it->second;
  buffered_ -= b.size;
  // The connection's window counts bytes, not streams: of those not yet given back, as many as
  // leave go back at once.
  const std::size_t n = std::min(b.size, unacknowledged_);
  // With the stream closed, only the connection window is compared before and after.
  queue_window_updates(open ? id : 0, [&] {
    if (n > 0) session_.consume_connection(n);
    if (open && b.unconsumed > 0) session_.consume_stream(id, b.unconsumed);
  });
  unacknowledged_ -= n;
  b.size = 0;
  b.unconsumed = 0;
}

void H2ReceiveFlow::end_growth(std::int32_t id, Clock::time_point now) {
  // If this body is the oldest, the shared rate is released from any hold before a younger body
  // becomes oldest.
  if (!growing_.empty() && *growing_.begin() == id) hold_bodies_rate(false, now);
  growing_.erase(id);
  const auto it = bodies_.find(id);
  if (it != bodies_.end()) hold(it->second, false, now);
  if (growing_.empty()) bodies_rate_.reset();
}

void H2ReceiveFlow::give_back() {
  // `given` is the buffered bytes already returned to the connection window. They, plus one
  // connection window, bound what the client can make the server buffer.
  const std::size_t given = buffered_ - unacknowledged_;
  if (unacknowledged_ > 0 && given < windows_.consumable) {
    const std::size_t n = std::min(unacknowledged_, windows_.consumable - given);
    queue_window_updates(0, [&] { session_.consume_connection(n); });
    unacknowledged_ -= n;
  }
  if (growing_.empty()) return;
  // What each body could come to hold, now and once let grow; what the complete requests hold.
  growth_.clear();
  // Once the growing bodies' sizes are subtracted, this holds the bytes of bodies that no longer
  // grow, such as complete requests awaiting a handler.
  std::int64_t complete = static_cast<std::int64_t>(buffered_);
  for (const std::int32_t id : growing_) {
    Body& b = body(id);
    const std::size_t window = local_window(id);
    Growth g{id, &b};
    g.now = static_cast<std::int64_t>(
        std::min(b.need, b.size + (window > b.unconsumed ? window - b.unconsumed : 0)));
    g.grown =
        static_cast<std::int64_t>(std::min(b.need, b.size + std::max(window, windows_.stream)));
    g.wants = b.unconsumed > 0 || window < windows_.stream;
    growth_.push_back(g);
    complete -= static_cast<std::int64_t>(b.size);
  }
  // Each body's slack: what the bodies younger than it may still be let grow by while it can
  // reach its need, beside what they could hold and the initial windows of streams yet to open.
  const auto n = static_cast<std::int64_t>(growth_.size());
  const auto most = static_cast<std::int64_t>(H2_MAX_CONCURRENT_STREAMS);
  std::int64_t younger = 0;
  for (std::int64_t k = n - 1; k >= 0; --k) {
    Growth& g = growth_[static_cast<std::size_t>(k)];
    // For the oldest of two bodies, k = 0 and n = 2, so to_open = 126: the younger body's stream
    // is already open and is counted in `younger` instead.
    const std::int64_t to_open = std::max<std::int64_t>(0, most - 1 - (n - 1 - k));
    g.slack = static_cast<std::int64_t>(windows_.room) - complete -
              static_cast<std::int64_t>(g.body->need) - younger -
              to_open * static_cast<std::int64_t>(windows_.initial);
    // Uses what a younger body could hold now, not once grown; the growth loop then charges any
    // growth against older bodies' slack.
    younger += g.now;
  }
  // Oldest first: a body grows when every older one keeps its slack (the oldest always); what it
  // grows by comes off theirs.
  std::int64_t least = std::numeric_limits<std::int64_t>::max();
  for (const Growth& g : growth_) {
    const std::int64_t more = g.grown - g.now;
    // `least` starts at the maximum, so the oldest always grows. Example: 3.5 MiB room, oldest
    // need 808 KiB, younger at 20 KiB now and 256 KiB grown gives slack 3584 − 808 − 20 − 126×20 =
    // 236 KiB, and more = 236 fits. Clamping at 0 still lets a body that needs nothing more have
    // its bytes given back.
    if (g.wants && more <= std::max<std::int64_t>(least, 0)) {
      let_grow(g.id, *g.body);
      least -= more;
    }
    least = std::min(least, g.slack);
  }
}

std::size_t H2ReceiveFlow::local_window(std::int32_t id) const {
  const std::int64_t w = session_.announced_window(id);
  // A negative or unknown window counts as 0.
  return w > 0 ? static_cast<std::size_t>(w) : 0;
}

void H2ReceiveFlow::let_grow(std::int32_t id, Body& b) {
  queue_window_updates(id, [&] {
    if (b.unconsumed > 0) session_.consume_stream(id, std::exchange(b.unconsumed, 0));
    if (local_window(id) < windows_.stream) session_.set_window(id, windows_.stream);
  });
}

void H2ReceiveFlow::update_holds(Clock::time_point now) {
  if (growing_.empty()) return;
  // If the client believes the connection window is spent, every growing body is held.
  const bool connection_spent = client_window(0) <= 0;
  for (const std::int32_t id : growing_) {
    const bool held = connection_spent || client_window(id) <= 0;
    hold(body(id), held, now);
    // Only the oldest body's hold freezes the shared rate.
    if (id == *growing_.begin()) hold_bodies_rate(held, now);
  }
}

bool H2ReceiveFlow::held(std::int32_t id) const {
  const auto it = bodies_.find(id);
  return it != bodies_.end() && it->second.held_since.has_value();
}

void H2ReceiveFlow::hold(Body& b, bool held, Clock::time_point now) {
  if (held && !b.held_since) {
    b.held_since = now;
  } else if (!held && b.held_since) {
    // The held interval is added to both the deadline and the rate, so time spent held never
    // counts against the body.
    const Clock::duration paused = now - *b.held_since;
    b.rate.shift(paused);
    b.deadline += paused;
    b.held_since.reset();
  }
}

void H2ReceiveFlow::hold_bodies_rate(bool held, Clock::time_point now) {
  if (held && !bodies_held_since_) {
    bodies_held_since_ = now;
  } else if (!held && bodies_held_since_) {
    if (bodies_rate_) bodies_rate_->shift(now - *bodies_held_since_);
    bodies_held_since_.reset();
  }
}

std::optional<H2ReceiveFlow::Clock::time_point> H2ReceiveFlow::deadlines(
    Clock::time_point now, std::vector<std::int32_t>& late) const {
  std::optional<Clock::time_point> next;
  const auto consider = [&next](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  // Below the connection's bodies' rate, every body still growing is cut.
  bool all_growing_late = false;
  // The shared rate is checked only while the oldest is not held. When it lapses, every growing
  // body is marked late, held or not, because that check comes before the held_since skip.
  if (bodies_rate_ && !bodies_held_since_) {
    if (now >= bodies_rate_->deadline()) {
      all_growing_late = true;
    } else {
      consider(bodies_rate_->deadline());
    }
  }
  for (const auto& [id, b] : bodies_) {
    // Complete bodies have stopped their clocks, even though they remain until released.
    if (!b.arriving) continue;
    if (all_growing_late && growing_.contains(id)) {
      late.push_back(id);
      continue;
    }
    if (b.held_since) continue;
    const Clock::time_point end = std::min(b.deadline, b.rate.deadline());
    if (now >= end) {
      late.push_back(id);
    } else {
      consider(end);
    }
  }
  return next;
}

void H2ReceiveFlow::update_gathered(std::int32_t id, std::size_t increment) {
  gathered_updates_.emplace_back(id, increment);
}

void H2ReceiveFlow::updates_written() {
  for (const auto& [id, increment] : gathered_updates_) {
    const auto it = unwritten_updates_.find(id);
    if (it == unwritten_updates_.end()) continue;
    // Capped with min so the count cannot wrap below zero; an entry erased by release is skipped.
    it->second -= std::min(it->second, increment);
    if (it->second == 0) unwritten_updates_.erase(it);
  }
  gathered_updates_.clear();
}

std::int64_t H2ReceiveFlow::client_window(std::int32_t id) const {
  const auto it = unwritten_updates_.find(id);
  // Example: the session shows 64 KiB on the connection, with 16 KiB of it in an unwritten update,
  // so the client still believes 48 KiB.
  return session_.window(id) -
         static_cast<std::int64_t>(it == unwritten_updates_.end() ? 0 : it->second);
}

void H2ReceiveFlow::clear() {
  bodies_.clear();
  growing_.clear();
  bodies_rate_.reset();
  bodies_held_since_.reset();
}

}  // namespace kestrom::api
