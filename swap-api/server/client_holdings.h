#pragma once
// What the server holds for clients that are slow on their side, and who among them gives way
// when the memory for clients is pressed.
//
// The server holds memory for a client either because the client is slow (a request body it has
// not finished sending, an answer it has not taken) or because the server is busy (a complete
// request waiting for room, a running handler). Only the first is a Piece here, held by its
// connection, the Holder. A piece ages while its client moves its bytes (sends them, or takes
// them) slower than GIVE_WAY_PACE: a client that keeps that pace on average, in bursts of up to
// GIVE_WAY_BURST, holds young bytes however much it holds, and one that stalls or trickles holds
// old ones.
//
// Under pressure (relieve) the pieces of GIVE_WAY_MIN_AGE or older are what slow clients could
// give back. When together they cannot cover the excess, the pressure is the server's own work,
// which the admission answers (a request waits, then 503), and nobody is asked. Otherwise the
// holders with the most old bytes times their age are asked, one after another, until what they
// hold covers the excess. A holder asked gives up its old pieces (or its connection) and is not
// asked again until it has done so; nothing of it stays counted once it has.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace kestrom::api {

class ClientHoldings {
 public:
  using Clock = std::chrono::steady_clock;
  // While none may be asked (too young, or too little), holders are weighed again at most once per
  // RELIEF_INTERVAL, so that every take under pressure does not walk them all.
  static constexpr std::chrono::milliseconds RELIEF_INTERVAL{10};

  // `excess`, when given, says what the budget holds past its pressure mark now: a holder that
  // gave way (or found nothing old to give) then lets others be asked at once for what is left.
  ClientHoldings() = default;
  explicit ClientHoldings(std::function<std::size_t()> excess) : excess_(std::move(excess)) {}
  ClientHoldings(const ClientHoldings&) = delete;
  ClientHoldings& operator=(const ClientHoldings&) = delete;

  class Holder;

  // One thing a slow client makes its connection hold: a request still arriving, an answer not yet
  // taken, an h2c connection's frames not yet written. Changed on the connection's thread only.
  class Piece {
   public:
    explicit Piece(Holder& holder) : holder_(holder) {}
    ~Piece() { hold(0); }
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;

    // The memory it holds from now on. A piece that held nothing starts young.
    void hold(std::size_t bytes, Clock::time_point now = Clock::now());
    // Its client moved `n` of its bytes (sent them, or took them): its age goes back by the time
    // they take at GIVE_WAY_PACE, to no less than minus what a burst of GIVE_WAY_BURST takes (the
    // credit a client that moves in bursts has until its next one).
    void moved(std::size_t n, Clock::time_point now = Clock::now());
    // The server, not the client, keeps it waiting (an h2c body left without window): an age
    // above zero goes back to zero, so that it does not age meanwhile; credit is kept.
    void excuse(Clock::time_point now = Clock::now());

    std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
    Clock::duration age(Clock::time_point now) const;
    // Whether it holds anything and is GIVE_WAY_MIN_AGE or older: what giving way gives up.
    bool old(Clock::time_point now) const;

   private:
    Holder& holder_;
    std::atomic<std::size_t> bytes_{0};
    std::atomic<Clock::rep> since_{0};
  };

  // A connection: its pieces, and what it does when asked to give way.
  class Holder {
   public:
    // `give_way` is called at most once until gave_way(), under the registry's lock, from
    // whichever thread pressed: it may only hand the news on (post it to the connection's strand).
    Holder(ClientHoldings& registry, std::function<void()> give_way);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // What its pieces of GIVE_WAY_MIN_AGE or older hold, the age of the oldest, and their bytes
    // times their ages (byte-seconds).
    struct Old {
      std::size_t bytes = 0;
      Clock::duration age{};
      double weight = 0;
    };
    Old old(Clock::time_point now) const;

    // It has given up what it was asked for, or found nothing old left to give: from now on it
    // may be asked again, and others are asked for what pressure is left.
    void gave_way();

   private:
    friend class ClientHoldings;
    void link(Piece& piece);
    void unlink(Piece& piece);

    ClientHoldings& registry_;
    std::function<void()> give_way_;
    // The pieces that hold anything; changed on the connection's thread, read by relieve.
    mutable std::mutex mutex_;
    std::vector<Piece*> pieces_;
    // Its old bytes when asked to give way, until it has (or its pieces have gone).
    std::atomic<std::size_t> giving_{0};
  };

  // Asks holders to give way for `excess` bytes, when what old pieces hold can cover it (with
  // what those already asked hold); returns what those asked now hold. Cheap when nobody holds
  // anything or enough is already on its way.
  std::size_t relieve(std::size_t excess, Clock::time_point now = Clock::now());

  // What the holders asked to give way held then, while they have not given it.
  std::size_t on_its_way() const { return on_its_way_.load(std::memory_order_relaxed); }
  // The holders that hold anything.
  std::size_t holding() const { return holding_.load(std::memory_order_relaxed); }

  // What the pieces hold now, what of it is GIVE_WAY_MIN_AGE or older by `now`, and the age of the
  // oldest: what relieve would see, for tests and diagnostics. Walks every holder. `asked` counts
  // the holders asked to give way so far, `answered` those of them that have (gave_way).
  struct Tally {
    std::size_t pieces = 0;
    std::size_t bytes = 0;
    std::size_t old_pieces = 0;
    std::size_t old_bytes = 0;
    Clock::duration oldest{};
    std::size_t asked = 0;
    std::size_t answered = 0;
  };
  Tally tally(Clock::time_point now = Clock::now()) const;

 private:
  void list(Holder& holder);
  void unlist(Holder& holder);
  void settle(Holder& holder);

  const std::function<std::size_t()> excess_;
  mutable std::mutex mutex_;
  // Every holder, listed while it lives: pieces come and go without the registry's lock.
  std::unordered_set<Holder*> listed_;
  std::atomic<std::size_t> holding_{0};
  std::atomic<std::size_t> on_its_way_{0};
  std::atomic<std::size_t> asked_{0};
  std::atomic<std::size_t> answered_{0};
  std::atomic<Clock::rep> next_look_{0};
};

}  // namespace kestrom::api
