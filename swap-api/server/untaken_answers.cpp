#include "swap-api/server/untaken_answers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "swap-api/server/connection_limits.h"

namespace kestrom::api {

namespace {

// Bytes built within this of the last mark join it; a holder keeps at most MAX_MARKS, the last
// then taking in what comes, so that its age is never taken for younger than it is.
constexpr std::chrono::milliseconds MARK_SPAN{50};
constexpr std::size_t MAX_MARKS = 64;

}  // namespace

void UntakenAnswers::Holder::built(std::size_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  built_ += bytes;
  if (marks_.empty() || (now - marks_.back().at >= MARK_SPAN && marks_.size() < MAX_MARKS)) {
    marks_.push_back({now, built_});
  } else {
    marks_.back().upto = built_;
  }
  publish();
}

void UntakenAnswers::Holder::taken(std::size_t bytes) {
  if (bytes == 0) return;
  taken_ += std::min(bytes, built_ - taken_);
  while (!marks_.empty() && marks_.front().upto <= taken_) marks_.pop_front();
  publish();
}

void UntakenAnswers::Holder::publish() {
  const std::size_t untaken = built_ - taken_;
  if (!marks_.empty()) oldest_.store(marks_.front().at.time_since_epoch().count());
  const std::size_t before = bytes_.exchange(untaken, std::memory_order_relaxed);
  if (before == 0 && untaken > 0) {
    registry_.list(*this);
  } else if (before > 0 && untaken == 0) {
    registry_.unlist(*this);
  }
}

void UntakenAnswers::list(Holder& holder) {
  std::lock_guard lock(mutex_);
  if (holder.listed_) return;
  holder.listed_ = true;
  listed_.insert(&holder);
  listed_count_.fetch_add(1);
}

void UntakenAnswers::unlist(Holder& holder) {
  std::lock_guard lock(mutex_);
  if (!holder.listed_) return;
  holder.listed_ = false;
  listed_.erase(&holder);
  listed_count_.fetch_sub(1);
  // Asked to give way and gone (or its client took what it held): no longer on its way.
  on_its_way_.fetch_sub(std::exchange(holder.giving_, 0));
}

std::size_t UntakenAnswers::relieve(std::size_t excess, Clock::time_point now) {
  if (listed_count_.load() == 0 || on_its_way_.load() >= excess ||
      now.time_since_epoch().count() < next_look_.load(std::memory_order_relaxed)) {
    return 0;
  }
  std::lock_guard lock(mutex_);
  struct Candidate {
    Holder* holder;
    double weight;  // bytes untaken times the seconds the oldest of them has waited
  };
  std::vector<Candidate> candidates;
  for (Holder* h : listed_) {
    const std::size_t bytes = h->bytes();
    const Clock::duration age = now - Clock::time_point(Clock::duration(h->oldest_.load()));
    if (h->giving_ > 0 || bytes == 0 || age < GIVE_WAY_MIN_AGE) continue;
    candidates.push_back(
        {h, static_cast<double>(bytes) * std::chrono::duration<double>(age).count()});
  }
  std::ranges::sort(candidates,
                    [](const Candidate& a, const Candidate& b) { return a.weight > b.weight; });
  std::size_t asked = 0;
  for (const Candidate& c : candidates) {
    if (on_its_way_.load() >= excess) break;
    c.holder->giving_ = c.holder->bytes();
    on_its_way_.fetch_add(c.holder->giving_);
    asked += c.holder->giving_;
    c.holder->give_way_();
  }
  // Not enough could be asked: the holders left are looked at again a little later.
  if (on_its_way_.load() < excess) {
    next_look_.store((now + RELIEF_INTERVAL).time_since_epoch().count(),
                     std::memory_order_relaxed);
  }
  return asked;
}

}  // namespace kestrom::api
