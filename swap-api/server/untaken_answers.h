#pragma once
// The connections that hold answers their clients have not taken yet, and who among them gives
// way when the memory they hold presses on the budget it is counted in. Each connection is a
// Holder told, on its own strand, the answer bytes it builds and those its client takes, oldest
// first. Under pressure (relieve) those holding the most for the longest, bytes untaken times the
// age of the oldest of them, are asked to give way until what they hold covers the excess. A
// client that takes its answers as they come holds young bytes however many answers it has had;
// one that does not read, or reads a trickle, holds old ones. A holder whose oldest untaken byte
// is younger than GIVE_WAY_MIN_AGE is never asked. Nothing stays marked once they have gone: what
// they held counts as on its way back only until they leave.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_set>

namespace kestrom::api {

class UntakenAnswers {
 public:
  using Clock = std::chrono::steady_clock;
  // Holders are weighed at most once per RELIEF_INTERVAL while none may give way yet (all too
  // young), so that every take under pressure does not walk them all.
  static constexpr std::chrono::milliseconds RELIEF_INTERVAL{10};

  UntakenAnswers() = default;
  UntakenAnswers(const UntakenAnswers&) = delete;
  UntakenAnswers& operator=(const UntakenAnswers&) = delete;

  class Holder {
   public:
    // `give_way` ends the holder's connection; it is called at most once while the holder holds
    // anything, under the registry's lock, from whichever thread pressed: it may only hand the
    // news on (post it to the connection's strand, say).
    Holder(UntakenAnswers& registry, std::function<void()> give_way)
        : registry_(registry), give_way_(std::move(give_way)) {}
    ~Holder() { taken_all(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Answer bytes built, and bytes of them its client took (or that were dropped), oldest first.
    // Called from one thread at a time (the connection's).
    void built(std::size_t bytes, Clock::time_point now = Clock::now());
    void taken(std::size_t bytes);
    void taken_all() { taken(built_ - taken_); }

    std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

   private:
    friend class UntakenAnswers;
    void publish();

    UntakenAnswers& registry_;
    std::function<void()> give_way_;
    // When bytes were built: each mark stands for those built up to `upto` (counted since the
    // holder began) not in an earlier mark. Marks close together are merged.
    struct Mark {
      Clock::time_point at;
      std::size_t upto;
    };
    std::deque<Mark> marks_;
    std::size_t built_ = 0;
    std::size_t taken_ = 0;
    // What relieve reads: the bytes untaken and when the oldest of them was built.
    std::atomic<std::size_t> bytes_{0};
    std::atomic<Clock::rep> oldest_{0};
    // Under the registry's lock: listed while it holds any, and what it held when asked to give
    // way.
    bool listed_ = false;
    std::size_t giving_ = 0;
  };

  // Asks holders to give way until what those asked hold covers `excess` bytes, counting those
  // already on their way; returns what those asked now hold. Cheap when nobody holds anything or
  // enough is already on its way.
  std::size_t relieve(std::size_t excess, Clock::time_point now = Clock::now());

  // What the holders asked to give way held then, while they have not left.
  std::size_t on_its_way() const { return on_its_way_.load(std::memory_order_relaxed); }
  std::size_t holders() const { return listed_count_.load(std::memory_order_relaxed); }

 private:
  void list(Holder& holder);
  void unlist(Holder& holder);

  std::mutex mutex_;
  std::unordered_set<Holder*> listed_;
  std::atomic<std::size_t> listed_count_{0};
  std::atomic<std::size_t> on_its_way_{0};
  std::atomic<Clock::rep> next_look_{0};
};

}  // namespace kestrom::api
