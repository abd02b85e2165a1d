#pragma once
// Who may take room in a budget that requests wait their turn for (the handlers' budget): a rule
// over explicit counts, so that it reads and tests on its own. RequestBudget applies it to each
// taker, a newcomer or a waiter in the order of their turns (see RequestBudget::Waiter).
//
// A request takes room only when it fits now (`bytes` within what its class may bring the budget
// to). Then:
// - a small one (SMALL_REQUEST_MEMORY of room at most) always takes it: small requests pass
//   everywhere;
// - with no large waiter ahead of it (whose turn comes before its own), any request takes it;
// - past large waiters, a request takes it only beside them: its room, with the room of those
//   that passed waiting large ones before it and still hold it, leaves the largest large waiter
//   ahead of it room to run once the work that was running before them ends. So a large waiter
//   is never kept from its turn by those that passed it, and those that fit beside it are not held
//   behind it. One that does not fit waits, and those whose turn comes later then have it ahead
//   of them.

#include <cstddef>

#include "swap-api/server/connection_limits.h"

namespace kestrom::api {

struct AdmissionCounts {
  std::size_t held = 0;           // what the budget holds now
  std::size_t limit = 0;          // what this taker may bring the budget to (its class's limit)
  std::size_t large_limit = 0;    // what a large taker may bring it to (the budget less reserve)
  std::size_t passed = 0;         // the room held by those that passed waiting large ones
  std::size_t largest_ahead = 0;  // the largest room a large waiter ahead of it needs; 0: none
};

enum class Admission {
  Wait,    // waits its turn
  Take,    // takes its room
  Pass,    // takes its room past waiting large ones, and counts among those that passed them
};

constexpr bool is_small_room(std::size_t bytes) { return bytes <= SMALL_REQUEST_MEMORY; }

constexpr Admission admit(const AdmissionCounts& c, std::size_t bytes) {
  if (c.held > c.limit || bytes > c.limit - c.held) return Admission::Wait;
  if (is_small_room(bytes) || c.largest_ahead == 0) return Admission::Take;
  const std::size_t beside = c.passed + c.largest_ahead;
  return beside <= c.large_limit && bytes <= c.large_limit - beside ? Admission::Pass
                                                                     : Admission::Wait;
}

}  // namespace kestrom::api
