/*
 * Tracks the memory each connection holds for a slow client and, under pressure, asks the
 * connections with the most aged bytes to give way. A piece's age is kept as a "since" tick that
 * moves forward as its client moves bytes. A holder keeps a list of its pieces that hold anything,
 * and the registry walks its listed holders under its lock to weigh them. on_its_way_ sums the
 * bytes of holders asked and not yet settled. settle takes back exactly what a holder's giving_
 * recorded, whether it gave way, emptied or was destroyed.
 */
#include "swap-api/server/client_holdings.h"

#include <algorithm>
#include <utility>

#include "swap-api/server/connection_limits.h"

namespace kestrom::api {

namespace {

using Clock = ClientHoldings::Clock;

Clock::rep ticks(Clock::time_point t) {
  return t.time_since_epoch().count();
}
Clock::time_point at(Clock::rep ticks) {
  return Clock::time_point(Clock::duration(ticks));
}

}  // namespace

void ClientHoldings::Piece::hold(std::size_t bytes, Clock::time_point now) {
  const std::size_t before = bytes_.load(std::memory_order_relaxed);
  // Only a change from nothing or to nothing touches the holder's list, so a piece is in pieces_
  // just while it holds bytes. A change between two nonzero sizes keeps its age.
  if (before == 0 && bytes > 0) {
    since_.store(ticks(now), std::memory_order_relaxed);
    bytes_.store(bytes, std::memory_order_relaxed);
    holder_.link(*this);
  } else if (before > 0 && bytes == 0) {
    holder_.unlink(*this);
    bytes_.store(0, std::memory_order_relaxed);
  } else {
    bytes_.store(bytes, std::memory_order_relaxed);
  }
}

namespace {

// The time `n` bytes take at GIVE_WAY_PACE.
Clock::duration at_pace(std::size_t n) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(GIVE_WAY_PACE)));
}

const Clock::duration BURST_CREDIT = at_pace(GIVE_WAY_BURST);

}  // namespace

void ClientHoldings::Piece::moved(std::size_t n, Clock::time_point now) {
  if (n == 0) return;
  const Clock::time_point since = at(since_.load(std::memory_order_relaxed));
  // Moving n bytes advances since by their time at the pace, but never past now plus one burst's
  // time. So moving twice a burst at once leaves since at now plus one burst's time, not two.
  since_.store(ticks(std::min(now + BURST_CREDIT, since + at_pace(n))),
               std::memory_order_relaxed);
}

void ClientHoldings::Piece::excuse(Clock::time_point now) {
  // Since is only moved forward to now, so a piece whose since lies in the future keeps that
  // credit.
  if (since_.load(std::memory_order_relaxed) < ticks(now)) {
    since_.store(ticks(now), std::memory_order_relaxed);
  }
}

Clock::duration ClientHoldings::Piece::age(Clock::time_point now) const {
  return std::max(Clock::duration::zero(), now - at(since_.load(std::memory_order_relaxed)));
}

bool ClientHoldings::Piece::old(Clock::time_point now) const {
  return bytes() > 0 && age(now) >= GIVE_WAY_MIN_AGE;
}

ClientHoldings::Holder::Holder(ClientHoldings& registry, std::function<void()> give_way)
    : registry_(registry), give_way_(std::move(give_way)) {
  registry_.list(*this);
}

ClientHoldings::Holder::~Holder() {
  registry_.unlist(*this);
}

void ClientHoldings::Holder::link(Piece& piece) {
  std::lock_guard lock(mutex_);
  pieces_.push_back(&piece);
  // Counted when its first piece links and uncounted when its last unlinks, so holding_ counts
  // holders, not pieces.
  if (pieces_.size() == 1) registry_.holding_.fetch_add(1);
}

void ClientHoldings::Holder::unlink(Piece& piece) {
  std::lock_guard lock(mutex_);
  std::erase(pieces_, &piece);
  if (!pieces_.empty()) return;
  registry_.holding_.fetch_sub(1);
  // Asked to give way and holding nothing now: no longer on its way.
  registry_.settle(*this);
}

ClientHoldings::Holder::Old ClientHoldings::Holder::old(Clock::time_point now) const {
  Old old;
  std::lock_guard lock(mutex_);
  for (const Piece* piece : pieces_) {
    if (!piece->old(now)) continue;
    const Clock::duration age = piece->age(now);
    const std::size_t bytes = piece->bytes();
    old.bytes += bytes;
    old.age = std::max(old.age, age);
    old.weight += static_cast<double>(bytes) * std::chrono::duration<double>(age).count();
  }
  return old;
}

void ClientHoldings::Holder::gave_way() {
  registry_.settle(*this);
  registry_.answered_.fetch_add(1, std::memory_order_relaxed);
  // Without an excess function nothing more is asked here. Otherwise next_look_ is cleared so the
  // following relieve is not held back by RELIEF_INTERVAL.
  if (!registry_.excess_) return;
  if (const std::size_t excess = registry_.excess_(); excess > 0) {
    registry_.next_look_.store(0, std::memory_order_relaxed);
    registry_.relieve(excess);
  }
}

ClientHoldings::Tally ClientHoldings::tally(Clock::time_point now) const {
  Tally tally;
  tally.asked = asked_.load(std::memory_order_relaxed);
  tally.answered = answered_.load(std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  for (const Holder* h : listed_) {
    std::lock_guard pieces(h->mutex_);
    for (const Piece* piece : h->pieces_) {
      const std::size_t bytes = piece->bytes();
      ++tally.pieces;
      tally.bytes += bytes;
      tally.oldest = std::max(tally.oldest, piece->age(now));
      if (piece->old(now)) {
        ++tally.old_pieces;
        tally.old_bytes += bytes;
      }
    }
  }
  return tally;
}

void ClientHoldings::list(Holder& holder) {
  std::lock_guard lock(mutex_);
  listed_.insert(&holder);
}

void ClientHoldings::unlist(Holder& holder) {
  std::lock_guard lock(mutex_);
  listed_.erase(&holder);
  // Asked to give way and gone: no longer on its way.
  settle(holder);
}

void ClientHoldings::settle(Holder& holder) {
  on_its_way_.fetch_sub(holder.giving_.exchange(0));
}

std::size_t ClientHoldings::relieve(std::size_t excess, Clock::time_point now) {
  // Early exits, taken before the registry's lock: nobody holds anything, what was already asked
  // for covers the excess, or a recent walk found too little and the interval has not yet passed.
  if (holding_.load() == 0 || on_its_way_.load() >= excess ||
      ticks(now) < next_look_.load(std::memory_order_relaxed)) {
    return 0;
  }
  std::lock_guard lock(mutex_);
  struct Candidate {
    Holder* holder;
    Holder::Old old;
  };
  std::vector<Candidate> candidates;
  std::size_t old_bytes = 0;
  for (Holder* h : listed_) {
    if (h->giving_.load() > 0) continue;
    const Holder::Old old = h->old(now);
    if (old.bytes == 0) continue;
    candidates.push_back({h, old});
    old_bytes += old.bytes;
  }
  // What slow clients hold cannot bring the budget back under its mark: the pressure is the
  // server's own work, and closing them would relieve nothing.
  if (on_its_way_.load() + old_bytes < excess) {
    next_look_.store(ticks(now + RELIEF_INTERVAL), std::memory_order_relaxed);
    return 0;
  }
  // Heaviest first: 3 MB held 60 s (180 MB·s) comes before 4 MB held 30 s (120 MB·s).
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    return a.old.weight > b.old.weight;
  });
  std::size_t asked = 0;
  for (const Candidate& c : candidates) {
    // The loop stops once what is on its way covers the excess, so the last one asked may
    // overshoot it: 3 MB then 4 MB asked for a 5 MB excess gives 7 MB.
    if (on_its_way_.load() >= excess) break;
    // Counted on its way before it is marked, so that a holder whose pieces go meanwhile settles
    // only what was counted.
    on_its_way_.fetch_add(c.old.bytes);
    c.holder->giving_.store(c.old.bytes);
    asked += c.old.bytes;
    asked_.fetch_add(1, std::memory_order_relaxed);
    c.holder->give_way_();
  }
  return asked;
}

}  // namespace kestrom::api
